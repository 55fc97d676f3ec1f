/*
 * Brings a machine's room to the main thread from worker threads: its logged messages and the
 * state of its claw. One reader holds a WebSocket open for both; when the server offers no socket
 * or too many openings fail in a row, it ends and hands its position to a fallback callback. Two
 * other workers do the same over HTTP, one with long polls for messages, one with regular requests
 * for the claw. A sequence number, `after`, is the thread that joins them: it moves forward only
 * over messages taken, so any reader can go on where another left off. Results reach the callbacks
 * through deliver(), which drops them once the worker was stopped.
 */
#include "native/desktop/RoomChannel.h"

#include <algorithm>
#include <cmath>

// The desktop speaks WebSocket itself; in the browser the page's own WebSocket does.
#ifndef __EMSCRIPTEN__
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#else
#include "platform/net/BrowserSocket.h"
#include "platform/net/WebSocketUrl.h"
#endif

#include "platform/net/HttpSession.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"

namespace pelora {

namespace {

using nlohmann::json;

// A missing member, one that is not a number and one that is not finite all give `fallback` as it
// stands; other numbers are clamped, so 1.7 becomes 1 and -0.2 becomes 0.
float unitMember(const json& object, const char* key, float fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return fallback;
    }
    const double value = it->get<double>();
    // Checked before the clamp, whose comparisons are all false for NaN and would let it through
    // into the picture.
    if (!std::isfinite(value)) {
        return fallback;
    }
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// A sequence number: a whole number that is not negative, however the server wrote it.
std::optional<long long> sequenceNumber(const json& value) {
    // Only JSON integers pass: 7 is taken, 7.0 and "7" are not. An unsigned value too large for
    // long long turns negative in the conversion and is refused by the check below.
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const long long n = value.get<long long>();
        return n >= 0 ? std::optional<long long>(n) : std::nullopt;
    }
    return std::nullopt;
}

// The growing wait between failed attempts of one worker. With a first retry of 500 ms and a
// maximum of 3000 ms the waits are 500, 1000, 2000, 3000, 3000 and so on until reset(). It keeps a
// reference to the timing, which therefore has to outlive it; the run() methods pass the one in
// their own options.
class Backoff {
  public:
    explicit Backoff(const RoomTiming& timing) : timing_(timing) {}
    std::chrono::milliseconds next() {
        // A wait of zero marks a fresh streak, so the first failure gets firstRetry and later ones
        // double the wait before. The maximum is applied to the doubled values only.
        next_ = next_.count() == 0 ? timing_.firstRetry : std::min(next_ * 2, timing_.maxRetry);
        ++failures_;
        return next_;
    }
    // How many failures the streak that ended had.
    int reset() {
        const int failures = failures_;
        next_ = std::chrono::milliseconds(0);
        failures_ = 0;
        return failures;
    }
    int failures() const { return failures_; }

  private:
    const RoomTiming& timing_;
    std::chrono::milliseconds next_{0};
    int failures_ = 0;
};

}  // namespace

// Shortens the waits by `scale`, which has to be above zero: at 4, a period of 1000 ms becomes 250
// ms. Members not assigned here, such as pollWaitSeconds, socketOpen and socketSilence, keep their
// values from the copy.
RoomTiming RoomTiming::scaledBy(double scale) const {
    auto faster = [scale](std::chrono::milliseconds span) {
        // At least 1 ms is kept, since a span rounded down to zero would make a loop run without a
        // pause, and a zero firstRetry could not grow by doubling.
        return std::chrono::milliseconds(
            std::max<long long>(1, std::llround(static_cast<double>(span.count()) / scale)));
    };
    RoomTiming out = *this;
    out.pollGrace = faster(pollGrace);
    out.statePeriod = faster(statePeriod);
    out.stateTimeout = faster(stateTimeout);
    out.firstRetry = faster(firstRetry);
    out.maxRetry = faster(maxRetry);
    return out;
}

// Looks from the outside in: a request that did not complete has no status worth telling, and a
// status other than 200 has no reply worth reading. The text is empty when the reply itself
// reports success, which the state poller uses to tell a reply without a claw from a refused one.
std::string roomRequestFailure(const HttpResponse& response, const json& reply) {
    if (!response.completed) {
        return response.error;
    }
    if (response.status != 200) {
        return "HTTP " + std::to_string(response.status);
    }
    std::string why;
    roomReplySucceeded(reply, &why);
    return why;
}

// `why` may be null, and is written only on failure; on success it keeps what it held, so callers
// start with an empty string.
bool roomReplySucceeded(const json& reply, std::string* why) {
    auto fail = [why](std::string text) {
        if (why) {
            *why = std::move(text);
        }
        return false;
    };
    if (!reply.is_object()) {
        return fail("the reply is not a JSON object");
    }
    const auto success = reply.find("success");
    // The flag has to be a real boolean: 1 or "true" counts as no flag at all, not as success.
    if (success == reply.end() || !success->is_boolean()) {
        return fail("the reply has no success flag");
    }
    if (!success->get<bool>()) {
        const auto desc = reply.find("resultDesc");
        return fail(desc != reply.end() && desc->is_string() ? desc->get<std::string>()
                                                             : std::string("refused"));
    }
    return true;
}

// For replies to a request, which carry the success flag beside the state. The socket's state
// frames have no such flag and go to fromState() directly.
std::optional<ClawState> ClawState::fromReply(const json& reply) {
    if (!roomReplySucceeded(reply, nullptr)) {
        return std::nullopt;
    }
    return fromState(reply);
}

// Only the claw object is required. Other members that are missing or of the wrong type leave a
// default in place, so a reply with less in it still gives a state to draw.
std::optional<ClawState> ClawState::fromState(const json& reply) {
    if (!reply.is_object()) {
        return std::nullopt;
    }
    const auto claw = reply.find("claw");
    if (claw == reply.end() || !claw->is_object()) {
        return std::nullopt;
    }
    ClawState state;
    if (const auto phase = reply.find("phase"); phase != reply.end() && phase->is_string()) {
        state.phase = phase->get<std::string>();
    }
    state.x = unitMember(*claw, "x", 0.5f);
    state.y = unitMember(*claw, "y", 0.5f);
    state.z = unitMember(*claw, "z", 0.0f);
    if (const auto holding = reply.find("holding");
        holding != reply.end() && holding->is_boolean()) {
        state.holding = holding->get<bool>();
    }
    if (const auto prizes = reply.find("prizes"); prizes != reply.end() && prizes->is_array()) {
        for (const json& prize : *prizes) {
            // Bounds what one reply can make the case hold. Entries that are not objects are
            // skipped without counting towards the limit, and so the entries behind them move up
            // in the list.
            if (state.prizes.size() >= kMaxPrizes) {
                break;
            }
            if (prize.is_object()) {
                state.prizes.push_back(
                    {unitMember(prize, "x", 0.5f), unitMember(prize, "y", 0.5f)});
            }
        }
    }
    if (const auto left = reply.find("secondsLeft"); left != reply.end() && left->is_number()) {
        const double seconds = left->get<double>();
        // Clamped before the conversion, because turning a double outside int's range into an int
        // is undefined. The fraction is cut off: 12.9 gives 12.
        state.secondsLeft =
            std::isfinite(seconds) ? static_cast<int>(std::clamp(seconds, 0.0, 3600.0)) : 0;
    }
    return state;
}

// --- The worker ------------------------------------------------------------------------------

RoomWorker::RoomWorker() : http_(std::make_unique<HttpSession>()), aliveWatch_(alive_.watch()) {}

// The readers stop in their own destructors already; a second stop() finds the thread joined and
// has nothing left to wait for.
RoomWorker::~RoomWorker() {
    stop();
}

// Called from the constructors of the derived readers and not from this class's own, because the
// thread enters run() at once and that reads the options the derived object holds.
void RoomWorker::start() {
    thread_ = std::thread([this] { run(); });
}

// Ends the thread and returns only when it is gone. The flag is set before the request is
// cancelled, so that a loop whose request comes back early sees it and leaves instead of asking
// again.
void RoomWorker::stop() {
    // First on the main thread, so that deliveries already queued there end too.
    alive_.expire();
    {
        // The lock is held only for the flag. Setting it under the mutex keeps pause() from
        // missing the wake-up between its check and its sleep; holding it through the join would
        // block the worker in stopping() or pause() for good.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    http_->cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// True when the whole duration passed, false when the worker is to stop. The condition is tested
// before sleeping as well, so a stop that came earlier ends the pause at once, and a spurious
// wake-up does not cut it short.
bool RoomWorker::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

bool RoomWorker::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

// Runs on the worker, but the check inside the posted task runs on the main thread, where stop()
// expires the token. A task therefore either runs before the stop or not at all, even if it was
// queued long before.
void RoomWorker::deliver(const MainThreadPoster& post, std::function<void()> task) const {
    post([alive = aliveWatch_, task = std::move(task)] {
        if (!alive.expired()) {
            task();
        }
    });
}

// --- Messages --------------------------------------------------------------------------------

RoomMessageReader::RoomMessageReader(Options options) : options_(std::move(options)) {
    // In the body, once options_ has been filled, since the new thread reads it straight away.
    start();
}

RoomMessageReader::~RoomMessageReader() {
    // The thread has to end here: by the time the base destructor runs, options_ is destroyed and
    // run() would still be using it.
    stop();
}

// A long poll in a loop: each request names the last sequence number had and may be held open by
// the server for the wait it is given. A good reply is followed by the next request without a
// pause; a failed one leaves `after` as it was, so the same stretch of the log is asked for again
// after the backoff.
void RoomMessageReader::run() {
    const RoomTiming& timing = options_.timing;
    const std::string url = options_.serverUrl + "/room/messages";
    const std::string fixedFields = "machineId=" + formEscape(options_.machineId) +
                                    "&userToken=" + formEscape(options_.userToken) +
                                    "&wait=" + std::to_string(timing.pollWaitSeconds);
    // The client has to wait longer than the server may hold the request, or quiet rooms would
    // look like failures: a wait of 25 s with a grace of 5000 ms gives 30 s.
    const auto timeout = std::chrono::seconds(timing.pollWaitSeconds) + timing.pollGrace;
    long long after = options_.after;
    Backoff backoff(timing);
    while (!stopping()) {
        const HttpResponse response =
            http().postForm(url, fixedFields + "&after=" + std::to_string(after), timeout);
        // Looked at before the response, so that a request cut off by stop() is not logged as a
        // failed poll.
        if (stopping()) {
            break;
        }
        if (take(response, after)) {
            if (const int failures = backoff.reset(); failures > 0) {
                logLine("room messages: reading again after " + std::to_string(failures) +
                        " failed " + (failures == 1 ? "poll" : "polls") + ", from seq " +
                        std::to_string(after));
            }
            continue;
        }
        // next() also counts the failure, so it has to come before the test below. Only the first
        // failure of a streak is logged; the recovery tells how many there were.
        const auto wait = backoff.next();
        if (backoff.failures() == 1) {
            logLine("room messages: " + roomRequestFailure(response, readJson(response.body)) +
                    "; trying again from seq " + std::to_string(after));
        }
        if (!pause(wait)) {
            break;
        }
    }
}

// Takes the reply as a whole or not at all. False means that nothing was delivered and `after` did
// not move, so the caller can repeat the same request.
bool RoomMessageReader::take(const HttpResponse& response, long long& after) {
    if (!response.completed || response.status != 200) {
        return false;
    }
    const json reply = readJson(response.body);
    if (!roomReplySucceeded(reply, nullptr)) {
        return false;
    }
    const auto messages = reply.find("messages");
    if (messages == reply.end() || !messages->is_array()) {
        return false;
    }
    const auto headMember = reply.find("head");
    // A head that is missing or malformed does not spoil the reply: -1 is below any sequence
    // number and so cannot move the position further down.
    const long long head =
        headMember == reply.end() ? -1 : sequenceNumber(*headMember).value_or(-1);

    // Check the whole reply before taking any of it: one that is half read would be asked
    // for again from its middle.
    std::vector<std::pair<long long, std::string>> fresh;  // seq, message text
    // Runs ahead of `after` while the entries are checked. From 7, entries 8, 8 and 10 give two
    // messages and a new position of 10; if entry 10 had no message object, the reply would be
    // refused and the position would stay 7.
    long long last = after;
    for (const json& entry : *messages) {
        if (!entry.is_object()) {
            return false;
        }
        const auto seqMember = entry.find("seq");
        const std::optional<long long> seq =
            seqMember == entry.end() ? std::nullopt : sequenceNumber(*seqMember);
        const auto message = entry.find("message");
        if (!seq || message == entry.end() || !message->is_object()) {
            return false;
        }
        // A message at or before the last one had was delivered already (a reply repeated
        // after a lost answer, or one out of order): it is never delivered twice.
        if (*seq <= last) {
            continue;
        }
        last = *seq;
        fresh.emplace_back(*seq, message->dump());
    }
    if (reply.value("truncated", false)) {
        logLine("room messages: the room's log no longer holds what followed seq " +
                std::to_string(after) + "; reading on from its oldest kept message");
    }
    after = last;
    // Messages for other players are in the log but not in this reader's replies; a reply
    // with nothing in it may still have moved the head past them, and reading on from there
    // keeps the next poll from being answered at once for them again.
    if (fresh.empty() && messages->empty() && head > after) {
        // From 10, an empty reply with a head of 14 makes the next poll ask for what follows 14. A
        // reply that held only repeated messages does not jump, as its list was not empty.
        after = head;
    }
    // One task each, so that a message whose handler leaves the room ends the rest too.
    for (auto& entry : fresh) {
        // The task holds its own copy of the callback and the text, so both outlast a handler that
        // destroys this reader while it runs.
        deliver(options_.post, [onMessage = options_.onMessage, text = std::move(entry.second)] {
            onMessage(text);
        });
    }
    return true;
}

// --- The room socket -------------------------------------------------------------------------

#ifndef __EMSCRIPTEN__
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// How often a wait on the socket looks up to see whether the reader is stopping.
constexpr std::chrono::milliseconds kStopCheck{50};
// The server sends only small frames.
constexpr size_t kMaxFrameBytes = 256 * 1024;

// The parts of the server's address the socket needs. The prefix is empty or begins with a slash
// and has none at its end, so "/room/socket" can be appended directly: a path of "/api/" is kept
// as "/api".
struct SocketAddress {
    std::string host;
    std::string port;
    std::string pathPrefix;
};

// Only plain http:// servers have a socket to speak to here.
std::optional<SocketAddress> socketAddressOf(const std::string& serverUrl) {
    const std::string scheme = "http://";
    if (serverUrl.rfind(scheme, 0) != 0) {
        // An https address ends here too, which stream() reports as NotOffered and run() answers
        // by going to polls without a retry.
        return std::nullopt;
    }
    const std::string rest = serverUrl.substr(scheme.size());
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    SocketAddress address;
    address.pathPrefix = slash == std::string::npos ? std::string() : rest.substr(slash);
    while (!address.pathPrefix.empty() && address.pathPrefix.back() == '/') {
        address.pathPrefix.pop_back();
    }
    const size_t colon = authority.rfind(':');
    // Without a colon the position is npos and substr gives the whole authority, to go with the
    // default port 80. A colon with nothing behind it leaves the port empty, and the address is
    // refused below.
    address.host = authority.substr(0, colon);
    address.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
    if (address.host.empty() || address.port.empty()) {
        return std::nullopt;
    }
    return address;
}

}  // namespace

#endif

// As with the other readers, the thread starts when the options are in place and is joined by the
// destructor before they go.
RoomSocketReader::RoomSocketReader(Options options) : options_(std::move(options)) {
    start();
}

RoomSocketReader::~RoomSocketReader() {
    stop();
}

// Opens one stream after another and chooses by how the last one ended. Streamed means frames had
// come: open again at once. Failed counts towards the fallback and waits in between. NotOffered
// goes to the fallback directly. The position in `after` is kept across streams, so a new one
// resumes behind the last message taken.
void RoomSocketReader::run() {
    long long after = options_.after;
    Backoff backoff(options_.timing);
    int failedOpens = 0;
    while (!stopping()) {
        std::string why;
        const Outcome outcome = stream(after, why);
        if (outcome == Outcome::Stopped || stopping()) {
            break;
        }
        if (outcome == Outcome::Streamed) {
            // It worked, then dropped: open again at once, from the last message had.
            failedOpens = 0;
            backoff.reset();
            logLine("room socket: " + why + "; opening again from seq " + std::to_string(after));
            continue;
        }
        // Counts failures in a row, as a stream that worked sets the number back to zero. With a
        // limit of 3, the first two failures are followed by a pause and the third gives up.
        if (outcome == Outcome::NotOffered || ++failedOpens >= kOpensBeforeFallback) {
            logLine("room socket: " + why + "; reading the room by polls from seq " +
                    std::to_string(after));
            // Posted behind the messages already delivered, with the position they led to, so
            // polls started from it neither repeat nor skip one. The thread ends after this; the
            // reader does not try the socket again.
            deliver(options_.post,
                    [onFallback = options_.onFallback, after] { onFallback(after); });
            return;
        }
        if (failedOpens == 1) {
            logLine("room socket: " + why + "; trying again");
        }
        if (!pause(backoff.next())) {
            break;
        }
    }
}

#ifndef __EMSCRIPTEN__
// One connection from opening to end, on an event loop that runs only inside runUntil(). `after`
// is advanced as messages arrive, so the caller has the right position however the stream ends;
// `why` is filled for every outcome but Stopped.
RoomSocketReader::Outcome RoomSocketReader::stream(long long& after, std::string& why) {
    const std::optional<SocketAddress> address = socketAddressOf(options_.serverUrl);
    if (!address) {
        why = "the server address is not plain http";
        return Outcome::NotOffered;
    }
    // Declared before the stream built on it, so that it is destroyed after it.
    net::io_context loop;
    beast::websocket::stream<beast::tcp_stream> ws(loop);
    // Runs the loop until `done`, the reader stops or `limit` passes; an operation still
    // going then is cancelled and run to its end, so nothing it writes to outlives it.
    enum class Ran { Done, Stopped, TimedOut };
    // `done` is a reference to a flag that a handler sets while the loop runs here. Any result but
    // Done has closed the socket, so the callers must leave the stream or expect its next
    // operation to fail.
    auto runUntil = [&](const bool& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        Ran ran = Ran::Done;
        while (!done) {
            if (stopping()) {
                ran = Ran::Stopped;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ran = Ran::TimedOut;
                break;
            }
            // A loop that ran out of work stays stopped, and run_for() would return at once
            // without doing anything unless it is restarted.
            loop.restart();
            loop.run_for(kStopCheck);
        }
        if (!done) {
            beast::error_code ignored;
            // Closing makes pending reads and writes end with an error. The run after it lets
            // their handlers finish while the local flags, buffers and error codes they write to
            // still exist.
            beast::get_lowest_layer(ws).socket().close(ignored);
            loop.restart();
            loop.run();
        }
        return ran;
    };

    // Opening: the address, the connection and the upgrade, within one limit.
    bool opened = false;
    // `opened` only says that the opening is over; whether it succeeded is told by this error.
    // Each way out of the handlers below has to set the flag, or the wait would last to its limit.
    beast::error_code openError;
    beast::websocket::response_type refusal;
    tcp::resolver resolver(loop);
    // The position goes along in the address, so the server can begin with what followed it.
    const std::string target =
        address->pathPrefix + "/room/socket?machineId=" + formEscape(options_.machineId) +
        "&userToken=" + formEscape(options_.userToken) + "&after=" + std::to_string(after);
    resolver.async_resolve(
        address->host, address->port,
        [&](beast::error_code ec, const tcp::resolver::results_type& results) {
            if (ec) {
                openError = ec;
                opened = true;
                return;
            }
            beast::get_lowest_layer(ws).async_connect(
                results, [&](beast::error_code ec, const tcp::endpoint&) {
                    if (ec) {
                        openError = ec;
                        opened = true;
                        return;
                    }
                    // A failure to set the option lands in this handler's own `ec` and is passed
                    // over: the connection works without it, small frames may just leave later.
                    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
                    ws.async_handshake(refusal, address->host + ":" + address->port, target,
                                       [&](beast::error_code ec) {
                                           openError = ec;
                                           opened = true;
                                       });
                });
        });
    const Ran open = runUntil(opened, options_.timing.socketOpen);
    if (open == Ran::Stopped) {
        return Outcome::Stopped;
    }
    if (open == Ran::TimedOut) {
        why = "the socket did not open within " +
              std::to_string(options_.timing.socketOpen.count()) + " ms";
        return Outcome::Failed;
    }
    if (openError) {
        // Here the server did answer, with an HTTP response in place of the upgrade. Status 400 is
        // tried again like other failures, while a 404, say, sends the reader to polls at once.
        if (openError == beast::websocket::error::upgrade_declined) {
            const int status = static_cast<int>(refusal.result_int());
            std::string reason;
            roomReplySucceeded(readJson(refusal.body()), &reason);
            why = "the server refused the socket (HTTP " + std::to_string(status) +
                  (reason.empty() ? std::string() : ": " + reason) + ")";
            // A server that answers the upgrade with anything but a refusal of its fields
            // has no socket at all.
            return status == 400 ? Outcome::Failed : Outcome::NotOffered;
        }
        why = "the socket could not be opened: " + openError.message();
        return Outcome::Failed;
    }
    // The stream's limits are the reader's own from here on.
    beast::get_lowest_layer(ws).expires_never();
    ws.read_message_max(kMaxFrameBytes);

    // Set by the first frame that take() accepts. It separates a stream that worked and dropped
    // from one that opened but gave nothing; the latter counts as a failed opening, or a server
    // that upgrades and hangs up would be called again without a pause forever.
    bool streamed = false;
    beast::flat_buffer buffer;
    while (true) {
        bool read = false;
        beast::error_code readError;
        ws.async_read(buffer, [&](beast::error_code ec, size_t) {
            readError = ec;
            read = true;
        });
        // The limit starts anew with each frame read. Pings of the protocol do not complete a
        // read, so only data frames, such as the server's heartbeats, keep the socket from
        // counting as silent.
        const Ran ran = runUntil(read, options_.timing.socketSilence);
        if (ran == Ran::Stopped) {
            return Outcome::Stopped;
        }
        if (ran == Ran::TimedOut) {
            why = "the socket was silent for " +
                  std::to_string(options_.timing.socketSilence.count()) + " ms";
            return streamed ? Outcome::Streamed : Outcome::Failed;
        }
        if (readError) {
            why = readError == beast::websocket::error::closed
                      ? "the server closed the socket (" + std::string(ws.reason().reason.c_str()) +
                            ")"
                      : "the socket failed: " + readError.message();
            return streamed ? Outcome::Streamed : Outcome::Failed;
        }
        bool gotMessage = false;
        const std::string text = beast::buffers_to_string(buffer.data());
        // The buffer is used for the next read too, which appends to what is in it; left full, the
        // next text would begin with this frame.
        buffer.consume(buffer.size());
        if (!take(text, after, gotMessage)) {
            why = "the server sent a frame that is not the room's";
            return streamed ? Outcome::Streamed : Outcome::Failed;
        }
        streamed = true;
        if (gotMessage) {
            // The server counts a player's result as delivered only once told it was had.
            bool written = false;
            // take() has just moved `after` to this message's number, so the ack names exactly
            // that message.
            const std::string ack = json{{"type", "ack"}, {"seq", after}}.dump();
            ws.async_write(net::buffer(ack), [&](beast::error_code, size_t) { written = true; });
            // The write does not copy the text, so `ack` has to live until it ends, which this
            // wait ensures. A failed or timed-out write is not handled here: the next read finds
            // the broken or closed socket and ends the stream.
            if (runUntil(written, options_.timing.socketOpen) == Ran::Stopped) {
                return Outcome::Stopped;
            }
        }
    }
}
#else
namespace {

// How often a wait on the socket looks up to see whether the reader is stopping.
constexpr std::chrono::milliseconds kStopCheck{50};
// The server sends only small frames; a reader that has this much unread is closed.
constexpr size_t kMaxFrameBytes = 256 * 1024;
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;

}  // namespace

// The page's WebSocket: the same stream as the desktop's, but a browser does not say why an
// opening failed (a refused upgrade and a server without the socket look alike), so every
// failed opening counts towards the fallback to polls.
RoomSocketReader::Outcome RoomSocketReader::stream(long long& after, std::string& why) {
    using Kind = BlockingBrowserSocket::Event::Kind;
    // Unlike the desktop's stream, https servers are reached too; only an address of neither kind
    // is answered with NotOffered.
    const std::optional<std::string> url = webSocketUrl(
        options_.serverUrl, "/room/socket?machineId=" + formEscape(options_.machineId) +
                                "&userToken=" + formEscape(options_.userToken) +
                                "&after=" + std::to_string(after));
    if (!url) {
        why = "the server address is neither http nor https";
        return Outcome::NotOffered;
    }
    BlockingBrowserSocket ws(*url, kMaxFrameBytes, kMaxQueuedBytes);
    // Waits for the socket's next event within `limit`, looking up for a stop in between.
    enum class Heard { Event, Stopped, TimedOut };
    std::optional<BlockingBrowserSocket::Event> event;
    // `event` holds a value only when this returned Event, so the callers look at the other
    // results first.
    auto listen = [&](std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (stopping()) {
                return Heard::Stopped;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return Heard::TimedOut;
            }
            // Waits in slices so that a stop is seen soon: with 120 ms left the waits are 50, 50
            // and 20 ms.
            event = ws.next(std::min(left, kStopCheck));
            if (event) {
                return Heard::Event;
            }
        }
    };

    const Heard open = listen(options_.timing.socketOpen);
    if (open == Heard::Stopped) {
        return Outcome::Stopped;
    }
    if (open == Heard::TimedOut) {
        why = "the socket did not open within " +
              std::to_string(options_.timing.socketOpen.count()) + " ms";
        return Outcome::Failed;
    }
    // Anything but an opened socket as the first event is a failed opening. It is tried again, and
    // run() goes to polls once enough of them came in a row.
    if (event->kind != Kind::Opened) {
        why = "the socket could not be opened (close code " + std::to_string(event->code) +
              (event->reason.empty() ? std::string() : ": " + event->reason) + ")";
        return Outcome::Failed;
    }

    bool streamed = false;
    while (true) {
        const Heard heard = listen(options_.timing.socketSilence);
        if (heard == Heard::Stopped) {
            return Outcome::Stopped;
        }
        if (heard == Heard::TimedOut) {
            why = "the socket was silent for " +
                  std::to_string(options_.timing.socketSilence.count()) + " ms";
            return streamed ? Outcome::Streamed : Outcome::Failed;
        }
        if (event->kind == Kind::Closed) {
            why = "the socket closed (code " + std::to_string(event->code) +
                  (event->reason.empty() ? std::string() : ": " + event->reason) + ")";
            return streamed ? Outcome::Streamed : Outcome::Failed;
        }
        // Other events carry nothing for the room, but the silence limit starts over after them.
        if (event->kind != Kind::Text) {
            continue;
        }
        bool gotMessage = false;
        if (!take(event->text, after, gotMessage)) {
            why = "the server sent a frame that is not the room's";
            return streamed ? Outcome::Streamed : Outcome::Failed;
        }
        streamed = true;
        if (gotMessage) {
            // The server counts a player's result as delivered only once told it was had.
            ws.send(json{{"type", "ack"}, {"seq", after}}.dump());
        }
    }
}
#endif

// Handles one frame, shared by both kinds of socket. False means the frame breaks the room's
// format and ends the stream. `gotMessage` is set only for a message that was new, which is what
// the caller acknowledges; a repeated one is accepted without a second delivery.
bool RoomSocketReader::take(const std::string& text, long long& after, bool& gotMessage) {
    const json frame = readJson(text);
    if (!frame.is_object()) {
        return false;
    }
    const std::string type = frame.value("type", std::string());
    if (type == "welcome") {
        if (frame.value("truncated", false)) {
            logLine("room socket: the room's log no longer holds what followed seq " +
                    std::to_string(after) + "; reading on from its oldest kept message");
        }
        return true;
    }
    if (type == "message") {
        const auto seqMember = frame.find("seq");
        const std::optional<long long> seq =
            seqMember == frame.end() ? std::nullopt : sequenceNumber(*seqMember);
        const auto message = frame.find("message");
        if (!seq || message == frame.end() || !message->is_object()) {
            return false;
        }
        // Never delivered twice, whatever the server repeats.
        if (*seq > after) {
            // Moved before the ack and any reopening, both of which read the position from here.
            after = *seq;
            gotMessage = true;
            deliver(options_.post,
                    [onMessage = options_.onMessage, text = message->dump()] { onMessage(text); });
        }
        return true;
    }
    if (type == "state") {
        const auto state = frame.find("state");
        std::optional<ClawState> claw =
            state == frame.end() ? std::nullopt : ClawState::fromState(*state);
        if (!claw) {
            return false;
        }
        // A claw that stands still costs the main thread nothing.
        if (claw != lastState_ && options_.onState) {
            // Copied before the state is moved into the task below. As a member it outlasts a
            // single stream, so a reopened socket that reports the same claw causes no new
            // delivery.
            lastState_ = claw;
            deliver(options_.post,
                    [onState = options_.onState, claw = std::move(*claw)] { onState(claw); });
        }
        return true;
    }
    // Heartbeats, and frames a newer server may add.
    return true;
}

// --- State -----------------------------------------------------------------------------------

RoomStatePoller::RoomStatePoller(Options options) : options_(std::move(options)) {
    start();
}

RoomStatePoller::~RoomStatePoller() {
    stop();
}

// Asks for the claw at a steady pace, and delivers a state only when it differs from the last one
// delivered. `last` survives failures, so a claw that did not change during an outage is not sent
// again.
void RoomStatePoller::run() {
    const RoomTiming& timing = options_.timing;
    const std::string url = options_.serverUrl + "/room/state";
    const std::string body = "machineId=" + formEscape(options_.machineId);
    Backoff backoff(timing);
    std::optional<ClawState> last;
    while (!stopping()) {
        const auto began = std::chrono::steady_clock::now();
        const HttpResponse response = http().postForm(url, body, timing.stateTimeout);
        if (stopping()) {
            break;
        }
        // A failed request becomes a discarded value, which is not an object, so fromReply() gives
        // nothing and one branch below handles failures of the connection, the status and the
        // content alike.
        const json reply = response.completed && response.status == 200
                               ? readJson(response.body)
                               : json(nlohmann::json::value_t::discarded);
        std::optional<ClawState> state = ClawState::fromReply(reply);
        if (!state) {
            const auto wait = backoff.next();
            if (backoff.failures() == 1) {
                std::string why = roomRequestFailure(response, reply);
                logLine("room state: " + (why.empty() ? "the reply has no claw" : why));
            }
            if (!pause(wait)) {
                break;
            }
            continue;
        }
        if (const int failures = backoff.reset(); failures > 0) {
            logLine("room state: answered again after " + std::to_string(failures) +
                    " failed requests");
        }
        // A claw that stands still costs the main thread nothing.
        if (state != last) {
            // Kept before the delivery moves the state away; the other order would store an
            // emptied one and spoil the next comparison.
            last = state;
            deliver(options_.post,
                    [onState = options_.onState, state = std::move(*state)] { onState(state); });
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        // The period runs from the start of one request to the start of the next: with 200 ms, a
        // request that took 60 ms is followed by a pause of 140 ms, and one that took 250 ms by
        // the next request at once.
        if (spent < timing.statePeriod && !pause(timing.statePeriod - spent)) {
            break;
        }
    }
}

}  // namespace pelora
