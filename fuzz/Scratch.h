#pragma once

#include <filesystem>

namespace pelora::fuzz {

// A folder of this process's own under the system's temporary folder, made on first use
// and removed with everything in it when the process ends. Targets that need files reset
// what they put there on every input.
const std::filesystem::path& scratchFolder();

// Removes everything inside `folder`, leaving the folder itself.
void emptyFolder(const std::filesystem::path& folder);

}  // namespace pelora::fuzz
