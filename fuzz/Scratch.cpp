/*
 * Gives the process one uniquely named temporary folder, made on the first call to scratchFolder()
 * and removed by a static object's destructor at normal exit. Emptying a folder is best effort:
 * errors are swallowed, not thrown.
 */
#include "fuzz/Scratch.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>
#include <system_error>

namespace pelora::fuzz {

namespace {

struct Folder {
    Folder() {
        // mkdtemp replaces the X's in place, so afterwards the same string holds the real folder
        // name.
        std::string pattern = (std::filesystem::temp_directory_path() / "pelora-fuzz-XXXXXX");
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
};

}  // namespace

const std::filesystem::path& scratchFolder() {
    static const Folder folder;
    return folder.path;
}

void emptyFolder(const std::filesystem::path& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
}

}  // namespace pelora::fuzz
