#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pelora {

// Replaces `file` with `content` so that a crash or a full disk at any moment leaves either
// the old or the new content: a temporary file in the same folder is written, synced and
// renamed over the target, then the folder itself is synced so the rename survives a power
// cut. The file is readable by its owner only. Missing parent folders are created.
// On failure the old file is untouched, the temporary file is gone, and `error` says why.
bool writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                         std::string& error);

// The calls whose order makes the replacement last: the temporary file's data is synced
// before the rename makes it the file, and the folder after it. They are apart so that a
// test can see them happen in that order, and make one fail. Each answers as the system
// call of its name does; one left empty is the system call itself.
struct DurableSteps {
    std::function<int(int fd)> fsync;
    std::function<int(const char* from, const char* to)> rename;
};
bool writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                         std::string& error, const DurableSteps& steps);

// The prefix of the temporary files writeFileAtomically() leaves behind when the process
// dies mid-write; such leftovers may be deleted by whoever owns `file`.
std::string atomicTempPrefix(const std::filesystem::path& file);

}  // namespace pelora
