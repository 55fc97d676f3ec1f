/*
 * Creates a uniquely named folder on construction and deletes the whole tree on destruction, so
 * the object must outlive whatever a test opens inside it.
 */
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace pelora::test {

// A fresh folder under the system's temporary folder, removed with everything in it when
// the test ends.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so path_ is taken from the buffer
        // afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "pelora-test-XXXXXX");
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // A test may have made the folder read-only, which would block deletion. The error codes
        // keep the destructor from throwing.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return path_ / child;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace pelora::test
