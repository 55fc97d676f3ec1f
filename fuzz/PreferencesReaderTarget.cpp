// The preferences file is read at every start; whatever a crash, a full disk or another
// program left in it, the app must start, and what it read must survive its next write.

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"

namespace pelora::fuzz {

namespace {

namespace fs = std::filesystem;

// The keys the file names, so the store can be asked for each without knowing its inside.
std::set<std::string> keysOf(std::string_view text) {
    std::set<std::string> keys;
    const nlohmann::json parsed = readJson(text);
    if (parsed.is_object()) {
        for (const auto& [key, unused] : parsed.items()) {
            keys.insert(key);
        }
    }
    return keys;
}

std::map<std::string, Preferences::Value> valuesOf(const Preferences& prefs,
                                                   const std::set<std::string>& keys) {
    std::map<std::string, Preferences::Value> out;
    for (const std::string& key : keys) {
        if (auto value = prefs.get(key)) {
            out.emplace(key, *value);
        }
    }
    return out;
}

}  // namespace

void preferencesReader(std::span<const uint8_t> input) {
    static const bool quiet = [] {
        setLogSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const fs::path folder = scratchFolder() / "preferences";
    fs::create_directories(folder);
    emptyFolder(folder);
    const fs::path file = folder / "preferences.json";
    std::ofstream(file, std::ios::binary) << asText(input);

    const std::set<std::string> keys = keysOf(asText(input));
    std::unique_ptr<Preferences> prefs = Preferences::open(file);
    const auto read = valuesOf(*prefs, keys);
    if (!fs::exists(file)) {
        // Set aside as damaged: the store starts empty and the damage is kept beside it.
        if (!read.empty()) {
            fuzzFailure("a file set aside as damaged still gave values");
        }
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            kept =
                kept || entry.path().filename().string().starts_with("preferences.json.corrupt-");
        }
        if (!kept) {
            fuzzFailure("a damaged file was thrown away instead of set aside");
        }
    } else if (read.size() != keys.size()) {
        fuzzFailure("the store kept a file but not every member of it");
    }

    // What was read survives the next write and the next start.
    prefs->setString("fuzzProbe", "written");
    if (!prefs->flush()) {
        fuzzFailure("the store could not write to a folder of its own");
    }
    prefs.reset();
    std::unique_ptr<Preferences> reopened = Preferences::open(file);
    if (reopened->getString("fuzzProbe") != "written") {
        fuzzFailure("the probe written after reading did not survive a restart");
    }
    std::set<std::string> keysAfter = keys;
    keysAfter.erase("fuzzProbe");
    auto before = read;
    before.erase("fuzzProbe");
    if (valuesOf(*reopened, keysAfter) != before) {
        fuzzFailure("values read from the file changed across a write and a restart");
    }
}

}  // namespace pelora::fuzz
