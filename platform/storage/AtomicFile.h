#pragma once

#include <filesystem>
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

// The prefix of the temporary files writeFileAtomically() leaves behind when the process
// dies mid-write; such leftovers may be deleted by whoever owns `file`.
std::string atomicTempPrefix(const std::filesystem::path& file);

}  // namespace pelora
