#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pelora {

// Why a resource update failed.
enum class UpdateError {
    Network,      // the pack could not be downloaded (no answer, time-out, HTTP error status)
    CreateFile,   // a file or folder could not be written
    Uncompress,   // the pack is not a readable zip: truncated, bad checksum, encrypted ...
    UnsafeEntry,  // an entry would land outside the update folder, or is a link or device
    TooLarge,     // the pack breaks a size or count limit
};

std::string_view toString(UpdateError error);

struct UpdateFailure {
    UpdateError code;
    std::string message;
};

// Bounds on what a pack may unpack to, checked against the bytes actually written.
struct UnpackLimits {
    uint64_t maxEntries = 20'000;
    uint64_t maxEntrySize = 64ull << 20;
    uint64_t maxTotalSize = 512ull << 20;
};

}  // namespace pelora
