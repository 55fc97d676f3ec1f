#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelora {

// The persistent key-value store of texts, booleans and integers shared by every screen.
// Every change is written to disk at once (atomically: the file on disk always holds
// either the old or the new content); flush() exists for callers that want to be sure.
class Preferences {
  public:
    using Value = std::variant<std::string, bool, int64_t>;

    // Backed by `file` (created on first write). A file that does not parse is set aside
    // as a backup and the store starts empty.
    static std::unique_ptr<Preferences> open(std::filesystem::path file);
    // Not backed by any file: for tests.
    static std::unique_ptr<Preferences> inMemory();

    virtual ~Preferences();

    std::string getString(std::string_view key, std::string_view fallback = "") const;
    bool getBool(std::string_view key, bool fallback = false) const;
    int64_t getInt(std::string_view key, int64_t fallback = 0) const;
    bool contains(std::string_view key) const;
    // The stored value of any kind, or nothing when the key was never written.
    std::optional<Value> get(std::string_view key) const;

    void setString(std::string_view key, std::string_view value);
    void setBool(std::string_view key, bool value);
    void setInt(std::string_view key, int64_t value);
    void remove(std::string_view key);
    // Writes the current content if a write is outstanding (e.g. an earlier one failed).
    // False while the content could not be written; nothing in memory is lost either way.
    bool flush();

    // Groups several changes into one disk write, made when the outermost batch ends, so a
    // burst of related values costs one write and lands on disk together:
    //     { Preferences::Batch batch(prefs); prefs.setString(a, x); prefs.setString(b, y); }
    class Batch {
      public:
        explicit Batch(Preferences& prefs) : prefs_(prefs) { ++prefs_.batchDepth_; }
        ~Batch() { prefs_.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

      private:
        Preferences& prefs_;
    };

  protected:
    Preferences() = default;
    std::map<std::string, Value, std::less<>> values_;
    // Called after every change of values_.
    virtual void changed() {}
    // Writes what changed() could not; true when nothing is outstanding.
    virtual bool writeOutstanding() { return true; }

  private:
    void store(std::string_view key, Value value);
    void notifyChanged();
    void endBatch();

    int batchDepth_ = 0;
    bool changedInBatch_ = false;
};

}  // namespace pelora
