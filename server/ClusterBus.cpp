/*
 * Wraps one NATS connection with publishing, subscriptions and requests answered through
 * callbacks. Replies to requests come back on a single wildcard inbox subscription, and the number
 * at the end of the subject picks the waiting entry in `pending_`. A timer thread ends requests
 * whose deadline has passed, while library threads deliver messages to the handlers. One mutex
 * guards the subscription and request tables and the count of running handlers, which the
 * destructor waits on before it tears the connection down. Whoever removes a pending entry under
 * that mutex is the one who calls its callback, so a late reply and a timeout cannot both answer
 * it.
 */
#include "server/ClusterBus.h"

#include <nats/nats.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

namespace pelora::server {

namespace {

// Every subscription's messages are handed out by a few shared threads instead of a thread
// each: a server subscribes to a subject per watched room.
constexpr int kDeliveryThreads = 4;

void check(natsStatus status, const char* what) {
    if (status != NATS_OK) {
        throw std::runtime_error(std::string(what) + ": " + natsStatus_GetText(status));
    }
}

// The view points into the message and is valid only until natsMsg_Destroy(); a handler that needs
// the bytes later has to copy them.
std::string_view dataOf(natsMsg* msg) {
    const char* data = natsMsg_GetData(msg);
    return data == nullptr
               ? std::string_view()
               : std::string_view(data, static_cast<size_t>(natsMsg_GetDataLength(msg)));
}

// A message sent without a reply subject gives null here, which handlers see as an empty view.
std::string_view textOf(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

}  // namespace

// The library calls back with a plain pointer; it names the subscription by its id, so a
// message racing an unsubscribe finds nothing instead of a freed handler.
struct ClusterBus::Subscription {
    ClusterBus* bus = nullptr;
    int64_t id = 0;
    natsSubscription* sub = nullptr;
    // Shared so that a delivery can hold its own reference: unsubscribe() may erase this entry
    // while the handler is still running.
    std::shared_ptr<Handler> handler;
};

struct ClusterBus::Closure {
    ClusterBus* bus = nullptr;
    int64_t id = 0;
};

ClusterBus::ClusterBus(const std::string& url, const std::string& name) {
    // This sets the size of a pool shared by the whole library; the connection joins it through
    // the global delivery option below.
    check(nats_SetMessageDeliveryPoolSize(kDeliveryThreads), "NATS");
    natsOptions* options = nullptr;
    check(natsOptions_Create(&options), "NATS");
    // Frees the options on every way out, including the throws below; the connection works on its
    // own copy.
    std::unique_ptr<natsOptions, void (*)(natsOptions*)> owned(options, natsOptions_Destroy);
    check(natsOptions_SetURL(options, url.c_str()), "NATS address");
    check(natsOptions_SetName(options, name.c_str()), "NATS");
    check(natsOptions_UseGlobalMessageDelivery(options, true), "NATS");
    // A NATS server that restarts is waited for, not given up on: rooms resume when it is back.
    check(natsOptions_SetMaxReconnect(options, -1), "NATS");
    check(natsOptions_SetReconnectWait(options, 250), "NATS");
    check(natsOptions_SetTimeout(options, 5000), "NATS");
    // Written at once rather than by the client's flusher thread a moment later: a
    // forwarded call waits for two of these, its request and its reply.
    check(natsOptions_SetSendAsap(options, true), "NATS");
    natsStatus status = natsConnection_Connect(&conn_, options);
    if (status != NATS_OK) {
        throw std::runtime_error("cannot connect to NATS at " + url + ": " +
                                 natsStatus_GetText(status));
    }
    natsInbox* inbox = nullptr;
    check(natsInbox_Create(&inbox), "NATS");
    inbox_ = std::string(reinterpret_cast<const char*>(inbox)) + ".";
    natsInbox_Destroy(inbox);
    // One subscription serves all requests: the request with token 17 is answered on the inbox
    // prefix followed by "17", which the "*" matches.
    inboxId_ = subscribe(inbox_ + "*", [this](std::string_view subject, std::string_view data,
                                              std::string_view) { replied(subject, data, false); });
    // Started last, because a constructor that throws while the thread is joinable would end the
    // process.
    timer_ = std::thread([this] { expire(); });
}

// Must not run inside a handler of this bus, as it would wait for that handler to finish. The
// tables are emptied under the lock, so a message that still arrives finds no entry.
ClusterBus::~ClusterBus() {
    std::map<int64_t, std::unique_ptr<Subscription>> subscriptions;
    std::map<int64_t, Pending> pending;
    {
        std::unique_lock lock(mutex_);
        stopping_ = true;
        subscriptions.swap(subscriptions_);
        pending.swap(pending_);
        wake_.notify_all();
        // No handler starts from now on; the ones running may still use what owns the bus.
        wake_.wait(lock, [this] { return active_ == 0; });
    }
    // Joined without the mutex, which the timer needs to see `stopping_` and leave its loop.
    timer_.join();
    for (auto& [id, s] : subscriptions) {
        natsSubscription_Unsubscribe(s->sub);
    }
    natsConnection_Close(conn_);
    for (auto& [id, s] : subscriptions) {
        natsSubscription_Destroy(s->sub);
    }
    natsConnection_Destroy(conn_);
    // Requests still open end with none, so their callers are not left waiting.
    for (auto& [token, p] : pending) {
        p.reply(std::nullopt);
    }
}

void ClusterBus::publish(const std::string& subject, std::string_view data) {
    check(
        natsConnection_Publish(conn_, subject.c_str(), data.data(), static_cast<int>(data.size())),
        "NATS publish");
}

// The receiver gets `reply` as the third argument of its handler and can publish its answer there.
void ClusterBus::publish(const std::string& subject, std::string_view data,
                         const std::string& reply) {
    check(natsConnection_PublishRequest(conn_, subject.c_str(), reply.c_str(), data.data(),
                                        static_cast<int>(data.size())),
          "NATS publish");
}

void ClusterBus::request(const std::string& subject, std::string_view data,
                         std::chrono::milliseconds timeout, Reply reply,
                         std::function<void()> unheard) {
    int64_t token = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            reply(std::nullopt);
            return;
        }
        token = nextId_++;
        // Entered before publishing, since the reply can arrive on another thread before the
        // publish call returns.
        pending_.emplace(token,
                         Pending{std::move(reply), std::chrono::steady_clock::now() + timeout,
                                 std::move(unheard)});
    }
    // The timer may be sleeping towards a later deadline than this one, so it has to work out its
    // wait again.
    wake_.notify_all();
    const natsStatus status = natsConnection_PublishRequest(
        conn_, subject.c_str(), (inbox_ + std::to_string(token)).c_str(), data.data(),
        static_cast<int>(data.size()));
    if (status != NATS_OK) {
        std::unique_lock lock(mutex_);
        // Looked up again because the timer or the destructor may have taken and answered the
        // entry meanwhile. A failed publish counts as no reply; `unheard` is not called.
        auto it = pending_.find(token);
        if (it != pending_.end()) {
            Reply failed = std::move(it->second.reply);
            pending_.erase(it);
            lock.unlock();
            failed(std::nullopt);
        }
    }
}

void ClusterBus::replied(std::string_view subject, std::string_view data, bool noResponders) {
    // Cuts the inbox prefix off, leaving for example "42"; the min() keeps substr() from throwing
    // on a shorter subject.
    const std::string_view token = subject.substr(std::min(subject.size(), inbox_.size()));
    const int64_t id = std::strtoll(std::string(token).c_str(), nullptr, 10);
    Reply reply;
    std::function<void()> unheard;
    {
        std::lock_guard lock(mutex_);
        auto it = pending_.find(id);
        if (it == pending_.end()) {
            return;  // too late: it was answered as timed out
        }
        reply = std::move(it->second.reply);
        unheard = std::move(it->second.unheard);
        pending_.erase(it);
    }
    // With nobody subscribed to the subject, `unheard` is called in place of `reply`; a request
    // made without it gets none. This lets a caller tell "not delivered" from "no answer in time".
    if (noResponders && unheard) {
        unheard();
    } else if (noResponders) {
        reply(std::nullopt);
    } else {
        reply(std::string(data));
    }
}

// Sleeps until the nearest deadline, but for a second at most: with deadlines 300 ms and 2 s away
// it wakes after 300 ms. A timeout calls `reply` with none and never `unheard`, as the request may
// have been received.
void ClusterBus::expire() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<Reply> late;
        auto next = now + std::chrono::seconds(1);
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second.deadline <= now) {
                late.push_back(std::move(it->second.reply));
                it = pending_.erase(it);
            } else {
                next = std::min(next, it->second.deadline);
                ++it;
            }
        }
        if (!late.empty()) {
            lock.unlock();
            for (Reply& r : late) {
                r(std::nullopt);
            }
            lock.lock();
            // The table and `stopping_` may have changed while the lock was released, so both are
            // read again before sleeping.
            continue;
        }
        wake_.wait_until(lock, next);
    }
}

int64_t ClusterBus::subscribe(const std::string& subject, Handler handler) {
    auto s = std::make_unique<Subscription>();
    s->bus = this;
    s->handler = std::make_shared<Handler>(std::move(handler));
    {
        std::lock_guard lock(mutex_);
        // Subscription ids and request tokens come from the same counter.
        s->id = nextId_++;
    }
    const int64_t id = s->id;
    // The closure outlives every callback: it is freed with the bus.
    auto owned = std::make_unique<Closure>(Closure{this, id});
    Closure* closure = owned.get();
    // Runs on a library thread. The handler is called without the mutex, so it can use the bus,
    // and must not let an exception escape into the C library.
    natsMsgHandler onMessage = [](natsConnection*, natsSubscription*, natsMsg* msg, void* data) {
        auto* c = static_cast<Closure*>(data);
        ClusterBus* bus = c->bus;
        std::shared_ptr<Handler> h;
        bool inbox = false;
        {
            std::lock_guard lock(bus->mutex_);
            auto it = bus->subscriptions_.find(c->id);
            if (it != bus->subscriptions_.end()) {
                h = it->second->handler;
                inbox = c->id == bus->inboxId_;
                // Counted under the same lock as the lookup, so the destructor either sees this
                // handler running or has already removed its entry.
                ++bus->active_;
            }
        }
        if (h) {
            // NATS answers a request nobody is subscribed to with an empty status message, which
            // must not pass for an empty reply.
            if (inbox && natsMsg_IsNoResponders(msg)) {
                bus->replied(textOf(natsMsg_GetSubject(msg)), {}, true);
            } else {
                (*h)(textOf(natsMsg_GetSubject(msg)), dataOf(msg), textOf(natsMsg_GetReply(msg)));
            }
            std::lock_guard lock(bus->mutex_);
            if (--bus->active_ == 0) {
                bus->wake_.notify_all();
            }
        }
        natsMsg_Destroy(msg);
    };
    {
        // Registered before the library may call back for it.
        std::lock_guard lock(mutex_);
        subscriptions_.emplace(id, std::move(s));
        closures_.push_back(std::move(owned));
    }
    natsSubscription* sub = nullptr;
    const natsStatus status =
        natsConnection_Subscribe(&sub, conn_, subject.c_str(), onMessage, closure);
    std::lock_guard lock(mutex_);
    if (status != NATS_OK) {
        subscriptions_.erase(id);
        throw std::runtime_error(std::string("NATS subscribe: ") + natsStatus_GetText(status));
    }
    // No limit on what may wait for a slow handler: a room's messages never drop.
    natsSubscription_SetPendingLimits(sub, -1, -1);
    subscriptions_.at(id)->sub = sub;
    return id;
}

// An unknown id is ignored. The entry goes first, so no later message reaches the handler, but a
// call already under way may still be running when this returns.
void ClusterBus::unsubscribe(int64_t id) {
    natsSubscription* sub = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) {
            return;
        }
        sub = it->second->sub;
        subscriptions_.erase(it);
    }
    natsSubscription_Unsubscribe(sub);
    natsSubscription_Destroy(sub);
}

// Waits until the NATS server has processed what was sent before, and throws when that takes
// longer than `timeout`.
void ClusterBus::flush(std::chrono::milliseconds timeout) {
    check(natsConnection_FlushTimeout(conn_, timeout.count()), "NATS flush");
}

}  // namespace pelora::server
