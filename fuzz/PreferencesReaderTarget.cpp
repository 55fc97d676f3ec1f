// The preferences file is read at every start; whatever a crash, a full disk or another
// program left in it, the app must start with exactly the values the file holds (or
// none, the file set aside, when it holds something else), and they survive its next write.

#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json.hpp>

#include "fuzz/FuzzTargets.h"
#include "fuzz/JsonNesting.h"
#include "fuzz/Scratch.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"

namespace pelora::fuzz {

namespace {

namespace fs = std::filesystem;

// What the store must read from `text`, worked out from its rules alone: a JSON object
// whose members are all texts, booleans or whole numbers within 64 bits gives exactly
// those values; anything else gives none, and the file is set aside.
std::optional<std::map<std::string, Preferences::Value>> expectedValues(std::string_view text) {
    // JSON never holds a raw NUL (the library would read only what comes before one), and
    // members are never nested, so a deeper text is no store of ours (and is not built).
    if (text.find('\0') != std::string_view::npos || jsonNesting(text) > 1) {
        return std::nullopt;
    }
    const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    std::map<std::string, Preferences::Value> out;
    for (const auto& [key, value] : parsed.items()) {
        if (value.is_string()) {
            out.emplace(key, value.get<std::string>());
        } else if (value.is_boolean()) {
            out.emplace(key, value.get<bool>());
        } else if (value.is_number_integer() && !value.is_number_unsigned()) {
            out.emplace(key, value.get<int64_t>());
        } else if (value.is_number_unsigned() &&
                   value.get<uint64_t>() <= uint64_t{std::numeric_limits<int64_t>::max()}) {
            out.emplace(key, static_cast<int64_t>(value.get<uint64_t>()));
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::string describe(const Preferences::Value& value) {
    return std::visit(
        [](const auto& v) {
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
                return "\"" + v.substr(0, 40) + "\"";
            else
                return std::to_string(v);
        },
        value);
}

// Every key the input names holds exactly the input's value, and no other.
void expectValues(const Preferences& prefs,
                  const std::map<std::string, Preferences::Value>& expected, const char* when) {
    for (const auto& [key, value] : expected) {
        const std::optional<Preferences::Value> got = prefs.get(key);
        if (!got) {
            fuzzFailure(std::string(when) + ": the member \"" + key + "\" was lost");
        }
        if (*got != value) {
            fuzzFailure(std::string(when) + ": the member \"" + key + "\" reads " + describe(*got) +
                        ", the file says " + describe(value));
        }
    }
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

    const auto expected = expectedValues(asText(input));
    std::unique_ptr<Preferences> prefs = Preferences::open(file);
    if (!expected) {
        // Set aside as damaged: the store starts empty and the damage is kept beside it.
        if (fs::exists(file)) {
            fuzzFailure("a file the store cannot read was kept as it is");
        }
        bool kept = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            kept =
                kept || entry.path().filename().string().starts_with("preferences.json.corrupt-");
        }
        if (!kept) {
            fuzzFailure("a damaged file was thrown away instead of set aside");
        }
        if (!prefs->getString("userId").empty() || prefs->contains("crystal")) {
            fuzzFailure("a file set aside as damaged still gave values");
        }
    } else {
        if (!fs::exists(file)) {
            fuzzFailure("a file of texts, booleans and integers was set aside");
        }
        expectValues(*prefs, *expected, "read");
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
    if (expected) {
        auto kept = *expected;
        kept.erase("fuzzProbe");
        expectValues(*reopened, kept, "after a write and a restart");
    }
}

}  // namespace pelora::fuzz
