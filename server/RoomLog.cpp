/*
 * Keeps a bounded run of consecutively numbered messages, some meant for one reader only.
 * Appending drops the oldest entry once the limit is passed. Reading and polling share one span
 * test, so they agree on when a reader's position is lost.
 */
#include "server/RoomLog.h"

namespace pelora::server {

int64_t RoomLog::append(nlohmann::json message, std::optional<int64_t> to) {
    entries_.push_back({++head_, to, std::move(message)});
    if (entries_.size() > kKept) {
        entries_.pop_front();
    }
    return head_;
}

bool RoomLog::inSpan(int64_t after) const {
    const int64_t oldest = entries_.empty() ? head_ + 1 : entries_.front().seq;
    // With 5 to 9 kept, 4 to 9 pass: 4 still gets 5 next.
    return after >= oldest - 1 && after <= head_;
}

RoomLog::Read RoomLog::read(int64_t after, int64_t reader, size_t max) const {
    Read out;
    out.head = head_;
    out.truncated = !inSpan(after);
    auto it = entries_.begin();
    if (!out.truncated) {
        // Numbers are consecutive, so the first entry after `after` is found by position.
        const int64_t oldest = entries_.empty() ? head_ + 1 : entries_.front().seq;
        it += static_cast<std::ptrdiff_t>(after + 1 - oldest);
    }
    for (; it != entries_.end(); ++it) {
        if (it->to && *it->to != reader) {
            continue;
        }
        if (out.entries.size() == max) {
            // Resuming from the last entry returned keeps the rest for the next read.
            out.head = out.entries.back()->seq;
            break;
        }
        // Points into the log, so use it before an append drops the entry.
        out.entries.push_back(&*it);
    }
    return out;
}

bool RoomLog::hasFor(int64_t after, int64_t reader) const {
    if (!inSpan(after)) {
        // A lost position counts as news, letting read report the truncation.
        return true;
    }
    for (auto it = entries_.rbegin(); it != entries_.rend() && it->seq > after; ++it) {
        if (!it->to || *it->to == reader) {
            return true;
        }
    }
    return false;
}

}  // namespace pelora::server
