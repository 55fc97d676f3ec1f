/*
 * Runs the operator's pack commands given as the words of a command line. PackAdmin::run checks
 * the data folder, opens a PackStore on it and hands over to publish or list, which print results
 * to out and complaints to err and return the exit status. publish turns the words into arguments
 * for PackStore::publish; a PackError from there ends as status 1, a wrong command line as 2.
 * Nothing is kept between calls.
 */
#include "server/PackAdmin.h"

#include <filesystem>

#include "server/PackStore.h"

namespace pelora::server {

namespace {

std::string platformList(const std::vector<std::string>& platforms) {
    std::string text;
    for (const std::string& platform : platforms) {
        // The comma depends on text still being empty at the first name: {"android", "ios"} gives
        // "android, ios".
        text += (text.empty() ? "" : ", ") + platform;
    }
    return text;
}

// args[0] is the command itself, so reading starts at 1. Options and folder may come in any order,
// and the whole line is judged before the store is asked to publish, so status 2 from here means
// nothing was written.
int publish(PackStore& packs, const std::vector<std::string>& args, const std::string& now,
            std::ostream& out, std::ostream& err) {
    std::string source;
    std::string version;
    std::string platform = "all";
    bool deleteOld = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--delete-old") {
            deleteOld = true;
        } else if (args[i] == "--version" || args[i] == "--platform") {
            // The next word is taken as the value whatever it looks like: "--version --delete-old"
            // makes "--delete-old" the version, which PackStore::publish then refuses for its
            // leading dash. A repeated option keeps its last value.
            if (i + 1 >= args.size()) {
                err << args[i] << " needs a value\n" << PackAdmin::usage();
                return 2;
            }
            (args[i] == "--version" ? version : platform) = args[i + 1];
            // Steps over the value, which would otherwise be read as the source folder on the next
            // pass.
            ++i;
        } else if (source.empty() && !args[i].starts_with("--")) {
            // A second folder finds source filled and falls through to the error below.
            source = args[i];
        } else {
            err << "publish-pack does not take \"" << args[i] << "\"\n" << PackAdmin::usage();
            return 2;
        }
    }
    if (source.empty() || version.empty()) {
        err << "publish-pack needs a SOURCE_DIR and --version V\n" << PackAdmin::usage();
        return 2;
    }
    std::vector<std::string> platforms;
    // "all" is spelled out here because PackStore::publish takes a list of platform names.
    if (platform == "all") {
        platforms.assign(std::begin(PackStore::kPlatforms), std::end(PackStore::kPlatforms));
    } else if (PackStore::knowsPlatform(platform)) {
        platforms = {platform};
    } else {
        err << "--platform is android, ios or all, got \"" << platform << "\"\n";
        return 2;
    }
    try {
        const PackStore::Pack pack = packs.publish(source, version, platforms, deleteOld, now);
        out << "published version " << pack.version << " for " << platformList(platforms)
            << (pack.deleteOld ? " (phones delete their old update first)" : "") << ": "
            << pack.files << " files, " << pack.unpackedBytes << " bytes unpacked, "
            << pack.packBytes << " bytes packed (" << (packs.folder() / pack.file).string()
            << ")\n";
        return 0;
    } catch (const PackError& e) {
        // Other exceptions, such as the runtime_error for a damaged pack list, pass through to the
        // caller.
        err << "publish-pack: nothing published: " << e.what() << "\n";
        return 1;
    }
}

int list(const PackStore& packs, std::ostream& out) {
    for (std::string_view platform : PackStore::kPlatforms) {
        const std::optional<PackStore::Pack> pack = packs.current(platform);
        out << platform << ": ";
        if (!pack) {
            out << "no pack published\n";
            // A platform without a pack is an ordinary answer, so the status stays 0.
            continue;
        }
        out << "version " << pack->version << ", isDeleteOld "
            << (pack->deleteOld ? "true" : "false") << ", " << pack->files << " files, "
            << pack->unpackedBytes << " bytes unpacked, " << pack->packBytes
            << " bytes packed, published " << pack->publishedAt << ", sha256 " << pack->sha256
            << ", " << (packs.folder() / pack->file).string() << "\n";
    }
    return 0;
}

}  // namespace

bool PackAdmin::handles(const std::vector<std::string>& args) {
    return !args.empty() && (args[0] == "publish-pack" || args[0] == "list-packs");
}

int PackAdmin::run(const std::string& dataDir, const std::vector<std::string>& args,
                   const std::string& now, std::ostream& out, std::ostream& err) {
    // A mistyped folder must not gather packs that no server ever serves.
    if (!std::filesystem::is_directory(dataDir)) {
        err << "pelora-server: no data folder at " << dataDir
            << " (start the server once with --data-dir " << dataDir << ")\n";
        return 1;
    }
    PackStore packs(dataDir);
    if (!args.empty() && args[0] == "publish-pack") {
        return publish(packs, args, now, out, err);
    }
    // list-packs takes no further words: with one added, handles still says yes but run prints the
    // usage and returns 2.
    if (args.size() == 1 && args[0] == "list-packs") {
        return list(packs, out);
    }
    err << usage();
    return 2;
}

std::string PackAdmin::usage() {
    // The limits quoted here are plain text, not read from PackLimits, so a change to those has to
    // be repeated here.
    return R"(  publish-pack SOURCE_DIR --version V [--platform android|ios|all] [--delete-old]
      packs SOURCE_DIR (its src/ and res/ folders, laid out as the app's own)
      as the resource pack V and makes it the one the update addresses offer,
      for both platforms unless --platform names one; --delete-old tells
      phones to delete their previous update first. A pack the app would
      refuse (a link, a name it does not take, a file over 64 MiB, more than
      512 MiB unpacked or 20000 entries) is refused, naming the file, and
      nothing is published
  list-packs
      the pack each platform offers now
)";
}

}  // namespace pelora::server
