#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct __natsConnection;
struct __natsSubscription;

namespace pelora::server {

// The servers' one connection to NATS: publish, subscribe, and requests whose replies come
// back without holding a thread while they wait (a long poll forwarded to another server
// waits up to half a minute). Handlers run on the client library's delivery threads, one
// subscription's messages in order.
class ClusterBus {
  public:
    // `subject`, the message's bytes and where to reply ("" when no reply is wanted).
    using Handler = std::function<void(std::string_view subject, std::string_view data,
                                       std::string_view reply)>;
    // The reply's bytes; none when nobody answered in time or nobody listens there.
    using Reply = std::function<void(std::optional<std::string>)>;

    // Connects to `url` (nats://HOST:PORT); throws with the client's reason when it cannot.
    // `name` shows in the NATS server's connection list.
    ClusterBus(const std::string& url, const std::string& name);
    ~ClusterBus();
    ClusterBus(const ClusterBus&) = delete;
    ClusterBus& operator=(const ClusterBus&) = delete;

    // Throws when the connection is closed for good; while it reconnects, the client buffers.
    void publish(const std::string& subject, std::string_view data);
    void publish(const std::string& subject, std::string_view data, const std::string& reply);
    // `reply` is called once, from a delivery thread or the bus's own timer thread. With
    // `unheard`, that is called instead when nobody listens on `subject`: the request
    // reached no one, so it may be sent again elsewhere.
    void request(const std::string& subject, std::string_view data,
                 std::chrono::milliseconds timeout, Reply reply,
                 std::function<void()> unheard = {});
    // Returns the id for unsubscribe().
    int64_t subscribe(const std::string& subject, Handler handler);
    void unsubscribe(int64_t id);
    // Waits until the NATS server has every subscription and message sent so far.
    void flush(std::chrono::milliseconds timeout);

  private:
    struct Subscription;
    struct Closure;
    struct Pending {
        Reply reply;
        std::chrono::steady_clock::time_point deadline;
        std::function<void()> unheard;
    };

    __natsConnection* conn_ = nullptr;
    std::string inbox_;  // the prefix of this bus's reply subjects
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int active_ = 0;  // handlers running now; the bus is not closed under them
    int64_t nextId_ = 1;
    std::map<int64_t, std::unique_ptr<Subscription>> subscriptions_;
    std::map<int64_t, Pending> pending_;  // requests by the token ending their reply subject
    std::vector<std::unique_ptr<Closure>> closures_;
    int64_t inboxId_ = 0;
    std::thread timer_;

    void replied(std::string_view subject, std::string_view data, bool noResponders);
    void expire();
};

}  // namespace pelora::server
