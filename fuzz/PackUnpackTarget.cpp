// A resource pack comes from the network; unpacked, it lands whole inside its folder or
// not at all. Nothing changes outside the staging folder: not beside it, not in the
// scratch root above it, not in any folder above that. A seed unpacks to exactly what the
// seed maker's manifest (fuzz/manifests/pack_unpack.json) says, byte for byte, or is
// refused when the manifest says so.

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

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

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0x0F];
    }
    return out;
}

std::string fnv1a64(std::span<const uint8_t> input) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (uint8_t b : input)
        hash = (hash ^ b) * 0x100000001b3ULL;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// What each seed must unpack to: its files and their bytes in hex, or nothing for a seed
// that must be refused.
using Files = std::map<std::string, std::string>;
const std::map<std::string, std::optional<Files>>& manifest() {
    static const auto table = [] {
        std::map<std::string, std::optional<Files>> out;
        std::ifstream in(fs::path(PELORA_SOURCE_DIR) / "fuzz/manifests/pack_unpack.json");
        const nlohmann::json parsed = nlohmann::json::parse(in, nullptr, false);
        if (!parsed.is_object())
            fuzzFailure("the pack manifest cannot be read");
        for (const auto& [hash, entry] : parsed.items()) {
            if (entry["files"].is_null()) {
                out[hash] = std::nullopt;
                continue;
            }
            Files files;
            for (const auto& [path, bytes] : entry["files"].items())
                files[path] = bytes.get<std::string>();
            out[hash] = files;
        }
        return out;
    }();
    return table;
}

// Everything below `folder` (not following links), each with its kind and, for a file,
// its size and time of change; the staging folder's own content is left out.
std::map<std::string, std::string> snapshot(const fs::path& folder, const fs::path& skip) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code ignored;
        const fs::file_status status = it->symlink_status(ignored);
        std::string what = std::to_string(static_cast<int>(status.type()));
        if (fs::is_regular_file(status)) {
            what += " " + std::to_string(it->file_size(ignored)) + " " +
                    std::to_string(it->last_write_time(ignored).time_since_epoch().count());
        }
        out[it->path().string()] = what;
    }
    return out;
}

// The names in a folder outside our own: other programs come and go there, so only a new
// name that the pack itself carries counts as the pack's.
std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        out.insert(it->path().filename().string());
    return out;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

void packUnpack(std::span<const uint8_t> input) {
    const fs::path root = scratchFolder();
    const fs::path sandbox = root / "pack";
    fs::create_directories(sandbox);
    emptyFolder(sandbox);
    const fs::path archive = sandbox / "pack.zip";
    const fs::path staging = sandbox / "staging";
    std::ofstream(archive, std::ios::binary) << asText(input);

    // The scratch root is ours: nothing in it may change. Above it, every folder up to the
    // file system's root may gain no name the pack carries.
    const std::map<std::string, std::string> before = snapshot(root, staging);
    std::map<fs::path, std::set<std::string>> above;
    for (fs::path at = root.parent_path(); !at.empty(); at = at.parent_path()) {
        above[at] = names(at);
        if (at == at.root_path())
            break;
    }

    const UnpackLimits limits = fuzzLimits();
    const auto failure = ZipExtractor(limits, "assetUpdate").extract(archive, staging);

    const std::map<std::string, std::string> after = snapshot(root, staging);
    for (const auto& [path, what] : after) {
        const auto was = before.find(path);
        if (was == before.end() || was->second != what)
            fuzzFailure("a pack wrote " + path + " outside its staging folder");
    }
    for (const auto& [path, what] : before) {
        if (after.count(path) == 0)
            fuzzFailure("a pack removed " + path + " outside its staging folder");
    }
    const std::string_view carried = asText(input);
    for (const auto& [folder, had] : above) {
        for (const std::string& name : names(folder)) {
            if (had.count(name) == 0 && carried.find(name) != std::string_view::npos)
                fuzzFailure("a pack wrote " + (folder / name).string() +
                            " outside the scratch folder");
        }
    }

    const auto& seeds = manifest();
    const auto seed = seeds.find(fnv1a64(input));
    if (failure) {
        if (failure->message.empty()) {
            fuzzFailure("a refused pack says nothing about why");
        }
        if (fs::exists(fs::symlink_status(staging))) {
            fuzzFailure("a refused pack left its staging folder behind");
        }
        if (seed != seeds.end() && seed->second)
            fuzzFailure("a seed the manifest unpacks was refused: " + failure->message);
        return;
    }
    if (seed != seeds.end() && !seed->second)
        fuzzFailure("a seed the manifest refuses was unpacked");
    Files unpacked;
    uint64_t total = 0;
    for (auto it = fs::recursive_directory_iterator(staging);
         it != fs::recursive_directory_iterator(); ++it) {
        const fs::path relative = fs::relative(it->path(), staging);
        if (*relative.begin() != "assetUpdate") {
            fuzzFailure("an unpacked entry lies outside the pack's folder: " + relative.string());
        }
        const fs::file_status status = it->symlink_status();
        if (fs::is_regular_file(status)) {
            const std::string bytes = readAll(it->path());
            if (bytes.size() > limits.maxEntrySize) {
                fuzzFailure("an unpacked file is larger than the limit: " + relative.string());
            }
            total += bytes.size();
            unpacked[relative.generic_string()] = hex(bytes);
        } else if (!fs::is_directory(status)) {
            fuzzFailure("an unpacked entry is neither a file nor a folder: " + relative.string());
        }
    }
    if (unpacked.size() > limits.maxEntries || total > limits.maxTotalSize) {
        fuzzFailure("an unpacked pack is larger than the limits allow");
    }
    if (seed != seeds.end() && unpacked != *seed->second) {
        std::string names;
        for (const auto& [path, bytes] : unpacked)
            names += " " + path + "(" + std::to_string(bytes.size() / 2) + ")";
        fuzzFailure("a seed did not unpack to its manifest; it gave" + names);
    }
}

}  // namespace pelora::fuzz
