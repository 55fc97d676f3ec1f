#include "platform/storage/Preferences.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/storage/AtomicFile.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"

namespace pelora {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The file is one JSON object whose members keep their kind: a text is a JSON string,
// a boolean a JSON boolean, an integer a JSON integer. Anything else means the file is
// not ours (or was damaged), and it is set aside rather than half-read.
std::string serialize(const std::map<std::string, Preferences::Value, std::less<>>& values) {
    json object = json::object();
    for (const auto& entry : values) {
        std::visit([&](const auto& v) { object[entry.first] = v; }, entry.second);
    }
    // Texts come from the network and may hold broken UTF-8; replacing the bad bytes
    // keeps every other value writable instead of failing the whole store.
    return object.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool fitsInt64(const json& number) {
    return !number.is_number_unsigned() ||
           number.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
}

bool parse(const std::string& text, std::map<std::string, Preferences::Value, std::less<>>& out,
           std::string& why) {
    // JSON never holds a raw NUL, but the library's reader takes one for the end of its
    // input: a file with anything after one would read as the part before it.
    if (const size_t at = text.find('\0'); at != std::string::npos) {
        why = "a NUL byte at offset " + std::to_string(at);
        return false;
    }
    std::string unreadable;
    const json object = readJson(text, &unreadable);
    if (object.is_discarded()) {
        why = "not JSON: " + unreadable;
        return false;
    }
    if (!object.is_object()) {
        why = "not a JSON object";
        return false;
    }
    for (const auto& [key, value] : object.items()) {
        if (value.is_string()) {
            out.emplace(key, value.get<std::string>());
        } else if (value.is_boolean()) {
            out.emplace(key, value.get<bool>());
        } else if (value.is_number_integer() && fitsInt64(value)) {
            out.emplace(key, value.get<int64_t>());
        } else {
            why = "member \"" + key + "\" is neither a text, a boolean nor an integer";
            return false;
        }
    }
    return true;
}

// A name beside `file` that no earlier backup has taken.
fs::path backupName(const fs::path& file) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string base = file.string() + ".corrupt-" + std::to_string(seconds);
    fs::path candidate = base;
    std::error_code ec;
    for (int n = 1; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
        candidate = base + "-" + std::to_string(n);
    }
    return candidate;
}

class FilePreferences final : public Preferences {
  public:
    explicit FilePreferences(fs::path file) : file_(std::move(file)) {
        removeLeftoverTempFiles();
        load();
    }

  protected:
    void changed() override {
        dirty_ = true;
        write();
    }

    bool writeOutstanding() override { return !dirty_ || write(); }

  private:
    void load() {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            const int err = errno;
            std::error_code ec;
            if (!fs::exists(fs::symlink_status(file_, ec))) {
                return;  // First start: nothing stored yet.
            }
            setAside(std::string("unreadable: ") + std::strerror(err));
            return;
        }
        std::ostringstream content;
        content << in.rdbuf();
        if (in.bad()) {
            setAside("read failed");
            return;
        }
        std::string why;
        if (!parse(content.str(), values_, why)) {
            values_.clear();
            setAside(why);
        }
    }

    // Keeps the damaged file for whoever wants to look at it, and starts empty; the next
    // write then creates a fresh file instead of failing on the old one forever.
    void setAside(const std::string& why) {
        const fs::path backup = backupName(file_);
        std::error_code ec;
        fs::rename(file_, backup, ec);
        if (ec) {
            logLine("preferences: " + file_.string() + " does not parse (" + why +
                    ") and could not be set aside (" + ec.message() + "); starting empty");
            return;
        }
        logLine("preferences: " + file_.string() + " does not parse (" + why + "); set aside as " +
                backup.string() + ", starting empty");
    }

    // A process killed mid-write leaves its temporary file behind; the real file is intact.
    void removeLeftoverTempFiles() {
        const fs::path folder = file_.parent_path().empty() ? fs::path(".") : file_.parent_path();
        const std::string prefix = atomicTempPrefix(file_);
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->path().filename().string().starts_with(prefix)) {
                std::error_code ignored;
                fs::remove(it->path(), ignored);
            }
        }
    }

    bool write() {
        std::string error;
        if (!writeFileAtomically(file_, serialize(values_), error)) {
            // One line per failing stretch, not one per change, so a full disk does not
            // flood the log.
            if (!failing_) {
                logLine("preferences: cannot write " + file_.string() + " (" + error +
                        "); values are kept in memory and written on the next change or flush");
            }
            failing_ = true;
            return false;
        }
        dirty_ = false;
        failing_ = false;
        return true;
    }

    fs::path file_;
    bool dirty_ = false;
    bool failing_ = false;
};

class MemoryPreferences final : public Preferences {};

}  // namespace

std::unique_ptr<Preferences> Preferences::open(fs::path file) {
    return std::make_unique<FilePreferences>(std::move(file));
}

std::unique_ptr<Preferences> Preferences::inMemory() {
    return std::make_unique<MemoryPreferences>();
}

Preferences::~Preferences() = default;

std::optional<Preferences::Value> Preferences::get(std::string_view key) const {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

bool Preferences::contains(std::string_view key) const {
    return values_.find(key) != values_.end();
}

std::string Preferences::getString(std::string_view key, std::string_view fallback) const {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::string(fallback);
    }
    const auto* text = std::get_if<std::string>(&it->second);
    return text ? *text : std::string(fallback);
}

bool Preferences::getBool(std::string_view key, bool fallback) const {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return fallback;
    }
    const auto* flag = std::get_if<bool>(&it->second);
    return flag ? *flag : fallback;
}

int64_t Preferences::getInt(std::string_view key, int64_t fallback) const {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return fallback;
    }
    const auto* number = std::get_if<int64_t>(&it->second);
    return number ? *number : fallback;
}

void Preferences::setString(std::string_view key, std::string_view value) {
    store(key, std::string(value));
}

void Preferences::setBool(std::string_view key, bool value) {
    store(key, value);
}

void Preferences::setInt(std::string_view key, int64_t value) {
    store(key, value);
}

void Preferences::remove(std::string_view key) {
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return;
    }
    values_.erase(it);
    notifyChanged();
}

bool Preferences::flush() {
    return writeOutstanding();
}

void Preferences::store(std::string_view key, Value value) {
    const auto it = values_.find(key);
    if (it != values_.end()) {
        if (it->second == value) {
            return;  // Unchanged: no disk write.
        }
        it->second = std::move(value);
    } else {
        values_.emplace(std::string(key), std::move(value));
    }
    notifyChanged();
}

void Preferences::notifyChanged() {
    if (batchDepth_ > 0) {
        changedInBatch_ = true;
        return;
    }
    changed();
}

void Preferences::endBatch() {
    if (--batchDepth_ > 0 || !changedInBatch_) {
        return;
    }
    changedInBatch_ = false;
    changed();
}

}  // namespace pelora
