/*
 * Simulates many room viewers over websockets and measures what reached them. The fleet starts the
 * threads of one event loop, creates the viewers and opens them; from then on each viewer drives
 * itself through connect, handshake and a read loop, and any failure leads to a timed reconnect
 * that asks for messages after its last seq. A viewer's counters are touched on its own strand
 * without locks, so the report may be built only after stop() has joined the threads. What the
 * viewers share lives in the fleet: atomics for sockets, stopping and the kill time, and an error
 * table behind a mutex.
 */
#include "server/load/Viewers.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace pelora::load {

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using nlohmann::json;

// The same pause precedes each reconnect; it does not grow with repeated failures.
constexpr std::chrono::milliseconds kReopenAfter{200};
// A viewer's silence past three heartbeats is a dead socket.
constexpr std::chrono::seconds kSilence{15};

// Wall time, because it is compared with a stamp written by the server: a steady clock's epoch
// means nothing to another process.
int64_t wallMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// One simulated viewer. Its socket and timer are built on strand_, so their handlers run one at a
// time even though several threads run the loop. Each pending handler holds a shared_ptr to the
// viewer, which keeps it alive until that handler has run; a Viewer must therefore be owned by a
// shared_ptr.
class ViewerFleet::Viewer : public std::enable_shared_from_this<Viewer> {
  public:
    Viewer(ViewerFleet& fleet, int64_t machine, std::string token)
        : fleet_(fleet),
          strand_(net::make_strand(fleet.loop_)),
          machine_(machine),
          token_(std::move(token)),
          retry_(strand_) {}

    // Separate from the constructor because shared_from_this() works only once a shared_ptr owns
    // the object.
    void openFirst() {
        net::dispatch(strand_, [self = shared_from_this()] { self->connect(); });
    }

    // Called from outside the strand, so the work is posted onto it rather than racing with the
    // handlers. Closing the raw socket makes the pending operation complete with an error, which
    // ends in failed(); no websocket close handshake is made.
    void close() {
        net::post(strand_, [self = shared_from_this()] {
            self->retry_.cancel();
            if (self->ws_) {
                beast::error_code ignored;
                beast::get_lowest_layer(*self->ws_).socket().close(ignored);
            }
        });
    }

    // These plain fields are written on the strand and read by report() from another thread, which
    // is sound only after the threads have been joined.
    int64_t frames = 0;
    int64_t states = 0;
    int64_t messages = 0;
    int64_t heartbeats = 0;
    int64_t missed = 0;
    int64_t reopened = 0;
    bool everOpened = false;
    std::vector<float> delays;
    std::vector<int64_t> seqs;  // every message's, as it came
    int64_t doubled = 0;
    Report::Recovery recovery;

  private:
    ViewerFleet& fleet_;
    net::strand<net::io_context::executor_type> strand_;
    const int64_t machine_;
    const std::string token_;
    std::optional<websocket::stream<beast::tcp_stream>> ws_;
    beast::flat_buffer buffer_;
    net::steady_timer retry_;
    // Highest seq seen, sent with each handshake as the point to resume from; 0 until a welcome or
    // a message sets it.
    int64_t after_ = 0;
    // Highest state number seen on the current socket; -1 means there is none to compare with yet.
    int64_t lastTick_ = -1;
    bool counting_ = false;  // counts toward the fleet's sockets being opened

    void connect() {
        // Also catches a retry whose timer had already fired when close() cancelled it: its
        // handler still runs without an error and would otherwise open a new socket during the
        // stop.
        if (fleet_.stopping_) {
            return;
        }
        // A websocket stream is not reused after a failure, so each attempt builds a new one.
        // Destroying the old one here is fine because failed() runs from the completion of its
        // only outstanding operation.
        ws_.emplace(strand_);
        counting_ = true;
        // One deadline spans both the TCP connect and the websocket handshake, as nothing resets
        // it until opened().
        beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(10));
        // make_address takes a numeric address only and throws on a host name; no lookup is done.
        const tcp::endpoint at(net::ip::make_address(fleet_.settings_.host),
                               static_cast<unsigned short>(fleet_.settings_.port));
        beast::get_lowest_layer(*ws_).async_connect(at, [self = shared_from_this()](
                                                            beast::error_code ec) {
            if (ec) {
                return self->failed("connect", ec);
            }
            beast::error_code ignored;
            beast::get_lowest_layer(*self->ws_).socket().set_option(tcp::no_delay(true), ignored);
            self->ws_->async_handshake(self->fleet_.settings_.host,
                                       "/room/socket?machineId=" + std::to_string(self->machine_) +
                                           "&userToken=" + self->token_ +
                                           "&after=" + std::to_string(self->after_),
                                       [self](beast::error_code ec) {
                                           if (ec) {
                                               return self->failed("handshake", ec);
                                           }
                                           self->opened();
                                       });
        });
    }

    // Seconds since the kill, or nothing before one.
    std::optional<double> sinceKill() const {
        const int64_t at = fleet_.killedAt_;
        const int64_t now = std::chrono::steady_clock::now().time_since_epoch().count();
        // A kill time still ahead of now counts as no kill yet, so the result is never negative
        // and cannot be confused with the -1 that marks an unset recovery time.
        if (at == 0 || now < at) {
            return std::nullopt;
        }
        return static_cast<double>(now - at) / 1e9;
    }

    void opened() {
        // Set once, and only after a drop was noted: a viewer whose socket outlived the kill keeps
        // back at -1.
        if (const std::optional<double> t = sinceKill();
            t && recovery.dropped >= 0 && recovery.back < 0) {
            recovery.back = *t;
        }
        doneOpening();
        everOpened = true;
        ++fleet_.open_;
        // The TCP deadline from connect() would otherwise cut a healthy socket after ten seconds.
        // The websocket layer's own idle timeout takes over, with pings off so that a silent
        // server is noticed rather than probed.
        beast::get_lowest_layer(*ws_).expires_never();
        websocket::stream_base::timeout limits;
        limits.handshake_timeout = std::chrono::seconds(5);
        limits.idle_timeout = kSilence;
        limits.keep_alive_pings = false;
        ws_->set_option(limits);
        read();
    }

    void read() {
        ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                // Balances the increment in opened(): reading starts only there, and a read loop
                // ends with exactly one error.
                --self->fleet_.open_;
                return self->failed("read", ec);
            }
            // The frame must be taken out before the next read, which appends to the same buffer.
            // One read is outstanding at a time, so frames are handled in order of arrival.
            self->take();
            self->read();
        });
    }

    void take() {
        const std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        ++frames;
        // Ten thousand viewers read a hundred thousand states a second: the frames this
        // server writes are read by their fixed start, so the reader is not what lags.
        if (std::optional<std::pair<int64_t, int64_t>> state = stateNumbers(text)) {
            return tookState(state->first, state->second);
        }
        if (text.starts_with(R"({"type":"heartbeat",)")) {
            ++heartbeats;
            return;
        }
        if (const std::optional<double> t = sinceKill(); t && recovery.firstFrame < 0) {
            recovery.firstFrame = *t;
        }
        // With exceptions off, bad text yields a discarded value, which is not an object and is
        // caught by the next check.
        const json frame = json::parse(text, nullptr, false);
        if (!frame.is_object()) {
            return fleet_.error("frame: not JSON");
        }
        const std::string type = frame.value("type", "");
        if (type == "state") {
            tookState(frame.value("n", int64_t{0}), frame.value("at", int64_t{0}));
        } else if (type == "message") {
            ++messages;
            const int64_t seq = frame.value("seq", int64_t{0});
            if (seq <= after_) {
                fleet_.error("frame: a message at or before the last seq");
            }
            // Only a seq at or before the last can be one already had.
            if (seq <= after_ && std::find(seqs.begin(), seqs.end(), seq) != seqs.end()) {
                ++doubled;
            }
            seqs.push_back(seq);
            // A late seq never moves the resume point back: with after_ at 9, a 7 is recorded and
            // reported as an error, and after_ stays 9.
            after_ = std::max(after_, seq);
        } else if (type == "heartbeat") {
            ++heartbeats;
        } else if (type == "welcome") {
            // A new viewer starts from the room's head, so a drop before its first message still
            // resumes from there. On a reconnect after_ is already set and must stay, or the
            // messages sent meanwhile would be skipped.
            if (after_ == 0) {
                after_ = frame.value("head", int64_t{0});
            }
        } else {
            fleet_.error("frame: unknown type " + type.substr(0, 20));
        }
    }

    void tookState(int64_t n, int64_t at) {
        ++states;
        // Counts the numbers skipped: after 7, a 10 adds 10 - 7 - 1 = 2. The first state on a
        // socket has nothing to be compared with and adds none.
        if (lastTick_ >= 0 && n > lastTick_ + 1) {
            missed += n - lastTick_ - 1;
        }
        lastTick_ = std::max(lastTick_, n);
        // Arrival minus the server's stamp, in milliseconds; it includes any difference between
        // the two machines' clocks.
        delays.push_back(static_cast<float>(wallMilliseconds() - at));
    }

    // `n` and `at` of a state frame as the server writes it: {"type":"state","n":N,"at":MS,
    static std::optional<std::pair<int64_t, int64_t>> stateNumbers(std::string_view text) {
        constexpr std::string_view head = R"({"type":"state","n":)";
        constexpr std::string_view between = R"(,"at":)";
        if (!text.starts_with(head)) {
            return std::nullopt;
        }
        int64_t n = 0;
        int64_t at = 0;
        const char* end = text.data() + text.size();
        auto [afterN, nError] = std::from_chars(text.data() + head.size(), end, n);
        if (nError != std::errc() ||
            std::string_view(afterN, static_cast<size_t>(end - afterN)).rfind(between, 0) != 0) {
            return std::nullopt;
        }
        auto [afterAt, atError] = std::from_chars(afterN + between.size(), end, at);
        // The comma proves that the number ended inside the text.
        if (atError != std::errc() || afterAt == end || *afterAt != ',') {
            return std::nullopt;
        }
        return std::pair{n, at};
    }

    void doneOpening() {
        if (counting_) {
            counting_ = false;
            --fleet_.opening_;
        }
    }

    // The common end of connect, handshake and read errors: it records the cause and schedules the
    // next attempt. During a stop it returns early, so closed sockets are neither counted as
    // errors nor reopened.
    void failed(const char* step, beast::error_code ec) {
        doneOpening();
        if (fleet_.stopping_) {
            return;
        }
        // The first break after a kill is what the kill does to the sockets it held.
        const std::optional<double> t = sinceKill();
        const bool byTheKill = t && recovery.dropped < 0;
        if (byTheKill) {
            recovery.dropped = *t;
        }
        std::string why = ec.message();
        // For a close frame the error code says only that the stream closed; the server's reason
        // has to be read from the stream, before connect() replaces it.
        if (ec == websocket::error::closed && ws_) {
            why = "closed by the server: " + std::string(ws_->reason().reason.c_str());
        }
        // A server closes the sockets of a room whose machine another server took over, and
        // the reader resumes by seq elsewhere: the protocol at work, counted apart.
        const bool moved = why.find("the room moved to another server") != std::string::npos;
        fleet_.error((byTheKill ? "broken by the kill: "
                      : moved   ? "room moved: "
                                : "") +
                     std::string(step) + ": " + why);
        // Resumed from the last seq, with the state frame numbers starting over as well.
        ++reopened;
        // Without this reset, the jump in numbers across the outage would be counted as missed
        // states.
        lastTick_ = -1;
        retry_.expires_after(kReopenAfter);
        retry_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->connect();
            }
        });
    }
};

ViewerFleet::ViewerFleet(Settings settings) : settings_(std::move(settings)) {}

void ViewerFleet::killed(std::chrono::steady_clock::time_point at) {
    // Stored as a raw tick count so the viewers' threads can read it atomically; sinceKill() takes
    // the ticks as nanoseconds.
    killedAt_ = at.time_since_epoch().count();
}

ViewerFleet::~ViewerFleet() {
    stop();
}

// Called from any viewer's strand, hence the lock. Equal texts share one count.
void ViewerFleet::error(const std::string& kind) {
    std::lock_guard lock(errorsMutex_);
    ++errors_[kind];
}

void ViewerFleet::start() {
    // Keeps run() from returning while the loop has nothing to do yet, since the threads start
    // before any viewer exists.
    work_.emplace(loop_.get_executor());
    for (int i = 0; i < std::max(1, settings_.threads); ++i) {
        threads_.emplace_back([this] { loop_.run(); });
    }
    for (int i = 0; i < settings_.viewers; ++i) {
        // Deals rooms out in turn: with three machines, viewer 5 gets index 5 % 3 = 2. Both lists
        // must be non-empty when there are viewers, as the remainder divides by their size.
        const int64_t machine =
            settings_.machines[static_cast<size_t>(i) % settings_.machines.size()];
        const std::string& token =
            settings_.tokens[static_cast<size_t>(i) % settings_.tokens.size()];
        viewers_.push_back(std::make_shared<Viewer>(*this, machine, token));
        viewers_.back()->recovery.machine = machine;
    }
    for (const std::shared_ptr<Viewer>& viewer : viewers_) {
        while (opening_ >= settings_.openingAtOnce && !stopping_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ++opening_;
        viewer->openFirst();
    }
}

void ViewerFleet::stop() {
    // Makes a second call, such as the destructor's after an explicit stop(), return at once. The
    // flag is raised before any socket closes, so the resulting errors do not start reconnects.
    if (stopping_.exchange(true)) {
        return;
    }
    for (const std::shared_ptr<Viewer>& viewer : viewers_) {
        viewer->close();
    }
    // Released after the closes are posted; run() then returns once the remaining handlers have
    // finished, and the joins can complete.
    work_.reset();
    for (std::thread& thread : threads_) {
        thread.join();
    }
}

ViewerFleet::Report ViewerFleet::report() {
    Report r;
    r.viewers = static_cast<int64_t>(viewers_.size());
    for (const std::shared_ptr<Viewer>& v : viewers_) {
        r.opened += v->everOpened ? 1 : 0;
        r.frames += v->frames;
        r.stateFrames += v->states;
        r.messageFrames += v->messages;
        r.heartbeats += v->heartbeats;
        r.missedStates += v->missed;
        r.viewersMissing += v->missed > 0 ? 1 : 0;
        r.reopened += v->reopened;
        r.framesPerViewer.push_back(v->frames);
        r.stateDelays.insert(r.stateDelays.end(), v->delays.begin(), v->delays.end());
        r.doubledMessages += v->doubled;
        if (killedAt_ != 0) {
            r.recoveries.push_back(v->recovery);
        }
    }
    // Every viewer of a room reads the same log, so a message one of them got is one each
    // of the others had to get, once it got anything later.
    std::map<int64_t, std::set<int64_t>> rooms;
    for (const std::shared_ptr<Viewer>& v : viewers_) {
        // The union of what a room's viewers received stands in for its log; a message that none
        // of them got cannot show up as lost.
        rooms[v->recovery.machine].insert(v->seqs.begin(), v->seqs.end());
    }
    for (const std::shared_ptr<Viewer>& v : viewers_) {
        if (v->seqs.empty()) {
            continue;
        }
        const auto [low, high] = std::minmax_element(v->seqs.begin(), v->seqs.end());
        const std::set<int64_t> got(v->seqs.begin(), v->seqs.end());
        const std::set<int64_t>& room = rooms[v->recovery.machine];
        int64_t lost = 0;
        // Only the span between the viewer's own lowest and highest seq is checked. If the room
        // has 4, 5, 6, 7, 8 and the viewer got 5 and 8, then 6 and 7 are lost, while 4 may predate
        // its joining and is not counted.
        for (auto it = room.lower_bound(*low); it != room.end() && *it <= *high; ++it) {
            lost += got.count(*it) == 0 ? 1 : 0;
        }
        r.lostMessages += lost;
        r.viewersLosing += lost > 0 ? 1 : 0;
    }
    std::lock_guard lock(errorsMutex_);
    r.errors = errors_;
    return r;
}

}  // namespace pelora::load
