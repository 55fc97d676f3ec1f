#include "native/desktop/RoomChannel.h"

#include <algorithm>
#include <cmath>

#include "platform/net/HttpSession.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"

namespace pelora {

namespace {

using nlohmann::json;

float unitMember(const json& object, const char* key, float fallback) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) {
        return fallback;
    }
    const double value = it->get<double>();
    if (!std::isfinite(value)) {
        return fallback;
    }
    return static_cast<float>(std::clamp(value, 0.0, 1.0));
}

// A sequence number: a whole number that is not negative, however the server wrote it.
std::optional<long long> sequenceNumber(const json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const long long n = value.get<long long>();
        return n >= 0 ? std::optional<long long>(n) : std::nullopt;
    }
    return std::nullopt;
}

class Backoff {
  public:
    explicit Backoff(const RoomTiming& timing) : timing_(timing) {}
    std::chrono::milliseconds next() {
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

std::string whyFailed(const HttpResponse& response, const json& reply) {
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

}  // namespace

RoomTiming RoomTiming::scaledBy(double scale) const {
    auto faster = [scale](std::chrono::milliseconds span) {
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

std::optional<ClawState> ClawState::fromReply(const json& reply) {
    if (!roomReplySucceeded(reply, nullptr)) {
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
        state.secondsLeft =
            std::isfinite(seconds) ? static_cast<int>(std::clamp(seconds, 0.0, 3600.0)) : 0;
    }
    return state;
}

// --- The worker ------------------------------------------------------------------------------

RoomWorker::RoomWorker() : http_(std::make_unique<HttpSession>()), aliveWatch_(alive_.watch()) {}

RoomWorker::~RoomWorker() {
    stop();
}

void RoomWorker::start() {
    thread_ = std::thread([this] { run(); });
}

void RoomWorker::stop() {
    // First on the main thread, so that deliveries already queued there end too.
    alive_.expire();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    http_->cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool RoomWorker::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !wake_.wait_for(lock, duration, [this] { return stopping_; });
}

bool RoomWorker::stopping() const {
    std::lock_guard lock(mutex_);
    return stopping_;
}

void RoomWorker::deliver(const MainThreadPoster& post, std::function<void()> task) const {
    post([alive = aliveWatch_, task = std::move(task)] {
        if (!alive.expired()) {
            task();
        }
    });
}

// --- Messages --------------------------------------------------------------------------------

RoomMessageReader::RoomMessageReader(Options options) : options_(std::move(options)) {
    start();
}

RoomMessageReader::~RoomMessageReader() {
    stop();
}

void RoomMessageReader::run() {
    const RoomTiming& timing = options_.timing;
    const std::string url = options_.serverUrl + "/room/messages";
    const std::string fixedFields = "machineId=" + formEscape(options_.machineId) +
                                    "&userToken=" + formEscape(options_.userToken) +
                                    "&wait=" + std::to_string(timing.pollWaitSeconds);
    const auto timeout = std::chrono::seconds(timing.pollWaitSeconds) + timing.pollGrace;
    long long after = options_.after;
    Backoff backoff(timing);
    while (!stopping()) {
        const HttpResponse response =
            http().postForm(url, fixedFields + "&after=" + std::to_string(after), timeout);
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
        const auto wait = backoff.next();
        if (backoff.failures() == 1) {
            logLine("room messages: " + whyFailed(response, readJson(response.body)) +
                    "; trying again from seq " + std::to_string(after));
        }
        if (!pause(wait)) {
            break;
        }
    }
}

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
    const long long head =
        headMember == reply.end() ? -1 : sequenceNumber(*headMember).value_or(-1);

    // Check the whole reply before taking any of it: one that is half read would be asked
    // for again from its middle.
    std::vector<std::pair<long long, std::string>> fresh;  // seq, message text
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
        after = head;
    }
    // One task each, so that a message whose handler leaves the room ends the rest too.
    for (auto& entry : fresh) {
        deliver(options_.post, [onMessage = options_.onMessage, text = std::move(entry.second)] {
            onMessage(text);
        });
    }
    return true;
}

// --- State -----------------------------------------------------------------------------------

RoomStatePoller::RoomStatePoller(Options options) : options_(std::move(options)) {
    start();
}

RoomStatePoller::~RoomStatePoller() {
    stop();
}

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
        const json reply = response.completed && response.status == 200
                               ? readJson(response.body)
                               : json(nlohmann::json::value_t::discarded);
        std::optional<ClawState> state = ClawState::fromReply(reply);
        if (!state) {
            const auto wait = backoff.next();
            if (backoff.failures() == 1) {
                std::string why = whyFailed(response, reply);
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
            last = state;
            deliver(options_.post,
                    [onState = options_.onState, state = std::move(*state)] { onState(state); });
        }
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began);
        if (spent < timing.statePeriod && !pause(timing.statePeriod - spent)) {
            break;
        }
    }
}

}  // namespace pelora
