#include "server/RoomLog.h"

namespace pelora::server {

int64_t RoomLog::append(nlohmann::json message, std::optional<int64_t> to) {
    entries_.push_back({++head_, to, std::move(message)});
    if (entries_.size() > kKept) {
        if (entries_.front().to) {
            setAside_.push_back(std::move(entries_.front()));
            if (setAside_.size() > kKeptPrivate) {
                setAside_.pop_front();
            }
        }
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
    // What was set aside is older than anything kept, so it comes first; a reader still in
    // the kept span has read past all of it.
    for (const Entry& entry : setAside_) {
        if (entry.seq > after && *entry.to == reader && out.entries.size() < max) {
            out.entries.push_back(&entry);
        }
    }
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
            out.head = out.entries.back()->seq;
            break;
        }
        out.entries.push_back(&*it);
    }
    return out;
}

void RoomLog::release(int64_t reader, int64_t after) {
    std::erase_if(setAside_,
                  [&](const Entry& entry) { return *entry.to == reader && entry.seq <= after; });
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
