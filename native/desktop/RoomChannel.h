#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Lifetime.h"
#include "platform/net/HttpClient.h"

namespace pelora {

class HttpSession;

// Where the machine's claw is, as the room's state reply says: every coordinate 0..1 of
// the case (x left to right seen from the front, y front to back, z 0 at the top and 1 at
// the bottom).
struct ClawState {
    struct Prize {
        float x = 0;
        float y = 0;
        bool operator==(const Prize&) const = default;
    };
    std::string phase;
    float x = 0.5f;
    float y = 0.5f;
    float z = 0;
    bool holding = false;
    std::vector<Prize> prizes;
    int secondsLeft = 0;

    bool operator==(const ClawState&) const = default;

    // The most prizes drawn; a reply naming more keeps the first ones.
    static constexpr size_t kMaxPrizes = 60;
    // A state reply read; nothing when it is not a successful one. Coordinates outside
    // 0..1 are brought inside the case.
    static std::optional<ClawState> fromReply(const nlohmann::json& reply);
    // The state object itself, as the room socket's state frame carries it.
    static std::optional<ClawState> fromState(const nlohmann::json& state);
};

// How the room's readers pace themselves; tests shorten every figure.
struct RoomTiming {
    // How long the server may hold a message poll open (the protocol allows 0..25 s).
    int pollWaitSeconds = 20;
    // Added to a poll's own wait before the request is given up as lost.
    std::chrono::milliseconds pollGrace{10'000};
    // Between two state requests.
    std::chrono::milliseconds statePeriod{100};
    std::chrono::milliseconds stateTimeout{5'000};
    // After a failed request the reader waits this long, twice as long after each further
    // failure, up to the cap.
    std::chrono::milliseconds firstRetry{500};
    std::chrono::milliseconds maxRetry{10'000};
    // The room socket: the longest wait for its opening, and the longest silence (the
    // server's heartbeat comes every 5 s) before it is given up and opened again.
    std::chrono::milliseconds socketOpen{5'000};
    std::chrono::milliseconds socketSilence{15'000};

    // The same pace `scale` times faster, for an app whose clock runs that much faster
    // against a server that does too. The poll's own wait is the server's to count, on its
    // clock, so it stays as it is, and so do the socket's: the server's heartbeat keeps
    // them fed at any scale.
    RoomTiming scaledBy(double scale) const;
};

// A thread of its own that repeats one kind of request until stopped. Stopping cancels the
// request in flight and any wait between requests at once, and ends every delivery not yet
// run on the main thread, so nothing arrives after stop() has returned.
class RoomWorker {
  public:
    RoomWorker();
    virtual ~RoomWorker();
    RoomWorker(const RoomWorker&) = delete;
    RoomWorker& operator=(const RoomWorker&) = delete;

    // Main thread; idempotent. Returns once the thread has ended.
    void stop();
    bool isRunning() const { return thread_.joinable(); }

  protected:
    // Starts run() on the worker thread.
    void start();
    virtual void run() = 0;
    // Worker thread: waits `duration` or until stopped; false once stopped.
    bool pause(std::chrono::milliseconds duration);
    bool stopping() const;
    // Worker thread: hands `task` to the main thread, where it runs unless stop() came first.
    void deliver(const MainThreadPoster& post, std::function<void()> task) const;

    HttpSession& http() { return *http_; }

  private:
    std::unique_ptr<HttpSession> http_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    LifetimeToken alive_;
    std::weak_ptr<const void> aliveWatch_;
    std::thread thread_;
};

// The room's messages: long polls from the sequence number after which the player's
// stream starts, each message once and in log order, resumed from the last one seen after
// any failure.
class RoomMessageReader final : public RoomWorker {
  public:
    struct Options {
        std::string serverUrl;
        std::string machineId;
        std::string userToken;
        // The last sequence number already had (the join's head).
        long long after = 0;
        MainThreadPoster post;
        // Main thread: one room message's JSON text.
        std::function<void(const std::string& message)> onMessage;
        RoomTiming timing;
    };

    explicit RoomMessageReader(Options options);
    ~RoomMessageReader() override;

    // The protocol's most messages in one reply.
    static constexpr size_t kMaxPerReply = 200;

  private:
    void run() override;
    // Reads one reply; false when it is not a usable one (nothing taken from it then).
    bool take(const HttpResponse& response, long long& after);

    const Options options_;
};

// The room over one socket: the server pushes its messages (each once and in log order,
// resumed from the last one seen after any drop) and the claw's state. A server that offers
// no socket, or one that cannot be opened a few times running, hands the room back
// (onFallback, with the last sequence number had) to the long poll and the state poller.
class RoomSocketReader final : public RoomWorker {
  public:
    struct Options {
        std::string serverUrl;
        std::string machineId;
        std::string userToken;
        // The last sequence number already had (the join's head).
        long long after = 0;
        MainThreadPoster post;
        // Main thread: one room message's JSON text.
        std::function<void(const std::string& message)> onMessage;
        // Main thread: each change of the claw.
        std::function<void(const ClawState&)> onState;
        // Main thread, at most once, and the reader ends: read on another way from `after`.
        std::function<void(long long after)> onFallback;
        RoomTiming timing;
    };

    static constexpr int kOpensBeforeFallback = 3;

    explicit RoomSocketReader(Options options);
    ~RoomSocketReader() override;

  private:
    enum class Outcome { Streamed, Failed, NotOffered, Stopped };

    void run() override;
    // One socket, from opening to its end.
    Outcome stream(long long& after, std::string& why);
    // Reads one frame's text; false when it is not one of ours (nothing taken from it).
    bool take(const std::string& text, long long& after, bool& gotMessage);

    const Options options_;
    std::optional<ClawState> lastState_;
};

// The claw's place, asked for several times a second.
class RoomStatePoller final : public RoomWorker {
  public:
    struct Options {
        std::string serverUrl;
        std::string machineId;
        MainThreadPoster post;
        // Main thread: each state read.
        std::function<void(const ClawState&)> onState;
        RoomTiming timing;
    };

    explicit RoomStatePoller(Options options);
    ~RoomStatePoller() override;

  private:
    void run() override;

    const Options options_;
};

// The reply's `success` is true and it says nothing else went wrong; `why` otherwise.
bool roomReplySucceeded(const nlohmann::json& reply, std::string* why);
// Why a request of the room channel failed: the transport's error, an HTTP status other
// than 200, or what the reply (`response`'s body, read) says; empty when it succeeded.
std::string roomRequestFailure(const HttpResponse& response, const nlohmann::json& reply);

}  // namespace pelora
