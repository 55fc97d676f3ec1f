#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora::server {

// One machine's room messages in order, each with a sequence number one above the last.
// Only the newest kKept stay. A message may be addressed to one user: it keeps its place
// (and its number) for everyone, but only that user reads it. Such a message (a round's
// result) is not pushed out by what the room says after it: when it leaves the kept span
// it is set aside until its reader has read past it (release()), up to kKeptPrivate.
class RoomLog {
  public:
    static constexpr size_t kKept = 1000;
    static constexpr size_t kMaxPerRead = 200;
    static constexpr size_t kKeptPrivate = 200;

    struct Entry {
        int64_t seq = 0;
        std::optional<int64_t> to;  // none: the whole room
        nlohmann::json message;
    };

    struct Read {
        std::vector<const Entry*> entries;
        // What the reader passes as `after` next: the log's head, or the last entry
        // returned when the read stopped at kMaxPerRead.
        int64_t head = 0;
        bool truncated = false;  // `after` was not in the kept span; the read starts at the oldest
    };

    // `base` is the number before the first message: a server started later begins
    // higher, so a reader still holding a number from an earlier run is told it was
    // truncated instead of waiting for numbers that will not come.
    explicit RoomLog(int64_t base = 0) : head_(base) {}

    int64_t append(nlohmann::json message, std::optional<int64_t> to = std::nullopt);
    int64_t head() const { return head_; }

    Read read(int64_t after, int64_t reader, size_t max = kMaxPerRead) const;
    bool hasFor(int64_t after, int64_t reader) const;
    // The reader has everything up to `after` (all: everything) addressed to them.
    void release(int64_t reader, int64_t after);

  private:
    std::deque<Entry> entries_;
    std::deque<Entry> setAside_;  // addressed messages older than the kept span, in order
    int64_t head_;

    bool inSpan(int64_t after) const;
};

}  // namespace pelora::server
