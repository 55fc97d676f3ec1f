#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "server/FileReply.h"

namespace pelora::server {

// What the app's start-up accepts from a resource pack, and so what a pack may hold: more
// would be refused on every phone, after the download.
struct PackLimits {
    uint64_t maxEntries = 20'000;  // the archive's entries, its one folder entry included
    uint64_t maxFileBytes = 64ull << 20;
    uint64_t maxUnpackedBytes = 512ull << 20;
    uint64_t maxPackBytes = 512ull << 20;  // the zip as downloaded
};

// A publish that was refused; nothing was published. The message names the file.
class PackError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The resource packs the update server's side offers, kept in the data folder's "packs"
// folder: one zip per published pack and a list of what each platform offers now.
//
// Publishing builds the zip from a folder laid out as the app's update folder ("src/",
// "res/"), checks it against the app's rules, and makes it current with one rename of the
// list, so a reader sees the old pack or the new one, never a mix. A download reads the zip
// it opened, so one in flight finishes with the pack it began even when a newer one
// replaces it meanwhile.
class PackStore {
  public:
    static constexpr std::string_view kPlatforms[] = {"android", "ios"};
    // Where a pack puts its files on the phone, inside the app's writable folder.
    static constexpr const char* kUpdateFolder = "assetUpdate";
    static constexpr size_t kMaxVersionChars = 64;

    struct Pack {
        std::string version;
        bool deleteOld = false;
        std::string file;  // the zip's name in the packs folder
        uint64_t packBytes = 0;
        uint64_t files = 0;
        uint64_t unpackedBytes = 0;
        std::string sha256;
        std::string publishedAt;
    };

    explicit PackStore(std::filesystem::path dataDir, PackLimits limits = {});

    // Publishes `source` as `version` for `platforms` (names of kPlatforms). Throws
    // PackError when the folder, the version or the pack is refused; then nothing changed.
    Pack publish(const std::filesystem::path& source, const std::string& version,
                 const std::vector<std::string>& platforms, bool deleteOld, const std::string& now);

    // What `platform` offers now, if anything.
    std::optional<Pack> current(std::string_view platform) const;

    // The version file of `platform`: {"version", "isDeleteOld"}; 404 while none is
    // published, which the app takes as "no update" and goes on at once.
    FileReply versionReply(std::string_view platform) const;
    // The current zip of `platform`, opened for this reply.
    FileReply packReply(std::string_view platform, std::string_view ifNoneMatch) const;

    // Why a file's path inside the pack is refused, as the app's unpacker would refuse it.
    static std::optional<std::string> nameProblem(std::string_view name);
    static bool knowsPlatform(std::string_view platform);

    const std::filesystem::path& folder() const { return folder_; }
    const PackLimits& limits() const { return limits_; }

  private:
    struct Listing;
    Listing readListing() const;

    std::filesystem::path folder_;
    PackLimits limits_;
};

}  // namespace pelora::server
