// A resource pack comes from the network; unpacked, it lands whole inside its folder or
// not at all.

#include <fstream>
#include <string>

#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"
#include "platform/net/ZipExtractor.h"

namespace pelora::fuzz {

namespace {

namespace fs = std::filesystem;

// Small limits, so that the size and count rules are within a fuzzer's reach.
UnpackLimits fuzzLimits() {
    // Four files of the full 8 KiB reach the 32 KiB total, so a fifth breaks that rule long before
    // the count of 16 does.
    UnpackLimits limits;
    limits.maxEntries = 16;
    limits.maxEntrySize = 8 * 1024;
    limits.maxTotalSize = 32 * 1024;
    return limits;
}

}  // namespace

void packUnpack(std::span<const uint8_t> input) {
    const fs::path sandbox = scratchFolder() / "pack";
    fs::create_directories(sandbox);
    // Clears what the previous input left, or its files would be blamed on this one. It has to run
    // before the archive is written, as it would delete that too.
    emptyFolder(sandbox);
    const fs::path archive = sandbox / "pack.zip";
    const fs::path staging = sandbox / "staging";
    // The temporary stream closes at the end of this statement, so the archive is complete on disk
    // before the extractor opens it.
    std::ofstream(archive, std::ios::binary) << asText(input);

    const UnpackLimits limits = fuzzLimits();
    const auto failure = ZipExtractor(limits, "assetUpdate").extract(archive, staging);

    // Nothing may appear beside the archive and the staging folder, whatever the pack said.
    for (const auto& entry : fs::directory_iterator(sandbox)) {
        if (entry.path() != archive && entry.path() != staging) {
            fuzzFailure("a pack wrote " + entry.path().string() + " outside its staging folder");
        }
    }
    if (failure) {
        if (failure->message.empty()) {
            fuzzFailure("a refused pack says nothing about why");
        }
        // symlink_status does not follow links, so even a link to nowhere left under the staging
        // name counts as existing.
        if (fs::exists(fs::symlink_status(staging))) {
            fuzzFailure("a refused pack left its staging folder behind");
        }
        return;
    }
    uint64_t entries = 0;
    uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(staging);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), staging);
        // relative() resolves links first: assetUpdate/a.png starts with "assetUpdate" and passes,
        // while a link to a place outside staging gives a path starting with ".." and fails.
        if (*relative.begin() != "assetUpdate") {
            fuzzFailure("an unpacked entry lies outside the pack's folder: " + relative.string());
        }
        // Asked of the entry itself, so a link is neither file nor folder and ends in the last
        // branch, whatever it points to.
        const fs::file_status status = it->symlink_status();
        if (fs::is_regular_file(status)) {
            ++entries;
            const uint64_t size = fs::file_size(it->path());
            if (size > limits.maxEntrySize) {
                fuzzFailure("an unpacked file is larger than the limit: " + relative.string());
            }
            total += size;
        } else if (!fs::is_directory(status)) {
            fuzzFailure("an unpacked entry is neither a file nor a folder: " + relative.string());
        }
    }
    // Folders are not counted here, only regular files.
    if (entries > limits.maxEntries || total > limits.maxTotalSize) {
        fuzzFailure("an unpacked pack is larger than the limits allow");
    }
}

}  // namespace pelora::fuzz
