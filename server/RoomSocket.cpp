// The room socket: one WebSocket per room visit, pushing the room's stream (see
// RoomService::Watcher for its frames) and taking the reader's acknowledgements.
#include <unistd.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "server/RoomLog.h"
#include "server/Transport.h"

namespace pelora::server {

namespace {

using Clock = std::chrono::steady_clock;

// Messages never drop, so a reader gets its whole backlog at once (a resume from the start
// of the kept log) and some room to fall behind; one that falls further is closed and
// resumes by seq.
constexpr size_t kMaxQueuedMessages = RoomLog::kKept + 256;
// A reader sends only acknowledgements.
constexpr size_t kMaxReaderFrame = 1024;
// With no frame or pong from the reader for half of this, a ping goes; for all of it, the
// socket closes.
constexpr std::chrono::seconds kReaderSilence{30};

class RoomSocket final : public Connection,
                         public RoomService::Watcher,
                         public std::enable_shared_from_this<RoomSocket> {
  public:
    RoomSocket(HttpServer::Impl& server, beast::tcp_stream stream,
               RequestHandler::RoomSocketRequest room)
        : server_(server),
          ws_(std::move(stream)),
          executor_(server.roomStrand(room.machineId)),
          room_(room) {}
    ~RoomSocket() override { server_.remove(this); }

    void start(http::request<http::string_body> request) {
        if (server_.stopping) {
            return drop();
        }
        server_.add(this, weak_from_this());
        request_ = std::move(request);
        // The WebSocket stream keeps its own time limits; the TCP stream's would cut a
        // socket that is quiet on purpose.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout limits;
        limits.handshake_timeout = server_.settings.limits.request;
        limits.idle_timeout = kReaderSilence;
        limits.keep_alive_pings = true;
        ws_.set_option(limits);
        ws_.read_message_max(kMaxReaderFrame);
        ws_.text(true);
        ws_.async_accept(request_,
                         [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    void stop() override {
        net::post(executor_, [weak = weak_from_this()] {
            if (std::shared_ptr<RoomSocket> self = weak.lock()) {
                self->close(websocket::close_code::going_away, "the server is stopping");
            }
        });
    }

    void push(Kind kind, const std::shared_ptr<const std::string>& frame) override {
        if (queue(kind, frame)) {
            // A state tick runs on this room's strand: the write starts here and now.
            if (executor_.running_in_this_thread()) {
                writeNext();
            } else {
                net::post(executor_, [self = shared_from_this()] { self->writeNext(); });
            }
        }
    }

    // The room is run by another server now: the reader reconnects (through the balancer)
    // and resumes by seq there.
    void lost() override {
        net::post(executor_, [weak = weak_from_this()] {
            if (std::shared_ptr<RoomSocket> self = weak.lock()) {
                self->close(websocket::close_code::try_again_later,
                            "the room moved to another server; resume from the last seq");
            }
        });
    }

  private:
    HttpServer::Impl& server_;
    websocket::stream<beast::tcp_stream> ws_;
    const HttpServer::Impl::Strand executor_;
    const RequestHandler::RoomSocketRequest room_;
    http::request<http::string_body> request_;
    beast::flat_buffer readBuffer_;
    int64_t watchId_ = 0;
    bool accepted_ = false;
    bool closing_ = false;

    std::mutex queueMutex_;
    std::deque<std::shared_ptr<const std::string>> messages_;
    std::shared_ptr<const std::string> state_;
    std::shared_ptr<const std::string> heartbeat_;
    bool kicked_ = false;  // a write is going or about to start
    bool tooSlow_ = false;
    bool gone_ = false;
    std::atomic<Clock::rep> writeStarted_{0};
    // The newest acknowledgement, and whether a job to hand it on is waiting for the route
    // pool: an ack covers every seq before it, so a reader's run of them is one job.
    std::atomic<int64_t> acked_{0};
    std::atomic<bool> ackPosted_{false};

    // Queues the frame; true when a write is to be started for it.
    bool queue(Kind kind, const std::shared_ptr<const std::string>& frame) {
        std::lock_guard lock(queueMutex_);
        if (gone_) {
            return false;
        }
        switch (kind) {
            case Kind::Welcome:
            case Kind::Message:
                if (messages_.size() >= kMaxQueuedMessages) {
                    tooSlow_ = true;
                } else {
                    messages_.push_back(frame);
                }
                break;
            case Kind::State:
                state_ = frame;  // only the newest claw matters
                break;
            case Kind::Heartbeat:
                heartbeat_ = frame;
                break;
        }
        const Clock::rep since = writeStarted_.load();
        if (since != 0 &&
            Clock::now().time_since_epoch().count() - since >
                std::chrono::duration_cast<Clock::duration>(server_.settings.limits.write)
                    .count()) {
            // A write that has not gone for this long will not: the reader is gone or
            // reads nothing.
            tooSlow_ = true;
            net::post(executor_, [self = shared_from_this()] { self->drop(); });
            return false;
        }
        return !std::exchange(kicked_, true);
    }

    void onAccept(beast::error_code ec) {
        if (ec) {
            return drop();
        }
        accepted_ = true;
        request_ = {};
        read();
        {
            // Frames queued before the handshake was done wait for this.
            std::lock_guard lock(queueMutex_);
            if (std::exchange(kicked_, true)) {
                return watch();
            }
        }
        writeNext();
        watch();
    }

    void watch() {
        net::post(server_.routePool, [self = shared_from_this()] {
            const int64_t id = self->server_.handler.watchRoom(self->room_, self->weak_from_this());
            net::post(self->executor_, [self, id] {
                self->watchId_ = id;
                if (id == 0) {
                    return self->close(websocket::close_code::policy_error, "no such machine");
                }
                if (self->closing_) {
                    self->unwatch();
                }
            });
        });
    }

    void writeNext() {
        std::shared_ptr<const std::string> frame;
        {
            std::lock_guard lock(queueMutex_);
            if (!accepted_ || closing_) {
                kicked_ = false;
                return;
            }
            if (tooSlow_) {
                kicked_ = false;
                frame = nullptr;
            } else if (!messages_.empty()) {
                frame = std::move(messages_.front());
                messages_.pop_front();
            } else if (state_) {
                frame = std::exchange(state_, nullptr);
            } else if (heartbeat_) {
                frame = std::exchange(heartbeat_, nullptr);
            } else {
                kicked_ = false;
                return;
            }
        }
        if (!frame) {
            return close(websocket::close_code::policy_error,
                         "the reader fell too far behind; resume from the last seq");
        }
        writeStarted_ = Clock::now().time_since_epoch().count();
        ws_.async_write(net::buffer(*frame),
                        [self = shared_from_this(), frame](beast::error_code ec, size_t) {
                            self->writeStarted_ = 0;
                            if (ec) {
                                return self->drop();
                            }
                            self->writeNext();
                        });
    }

    void read() {
        ws_.async_read(readBuffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) {
                return self->drop();
            }
            self->received();
            self->read();
        });
    }

    // {"type":"ack","seq":N}: the reader has everything up to N. Anything else is ignored.
    void received() {
        const nlohmann::json frame =
            nlohmann::json::parse(beast::buffers_to_string(readBuffer_.data()), nullptr, false);
        readBuffer_.consume(readBuffer_.size());
        if (!frame.is_object() || frame.value("type", "") != "ack" || !frame.contains("seq") ||
            !frame["seq"].is_number_integer()) {
            return;
        }
        const int64_t seq = frame["seq"].get<int64_t>();
        if (seq <= acked_.load()) {
            return;
        }
        acked_.store(seq);
        if (ackPosted_.exchange(true)) {
            return;  // the waiting job hands this one on
        }
        net::post(server_.routePool, [self = shared_from_this()] {
            self->ackPosted_.store(false);
            self->server_.handler.acknowledgeRoom(self->room_, self->acked_.load());
        });
    }

    // A clean close: the reader is told why.
    void close(websocket::close_code code, const char* why) {
        if (closing_) {
            return;
        }
        if (!accepted_ || writeStarted_ != 0) {
            return drop();
        }
        closing_ = true;
        forget();
        ws_.async_close(websocket::close_reason(code, why),
                        [self = shared_from_this()](beast::error_code) { self->drop(); });
    }

    // The end, however it came.
    void drop() {
        closing_ = true;
        forget();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    void forget() {
        {
            std::lock_guard lock(queueMutex_);
            if (gone_) {
                return;
            }
            gone_ = true;
            messages_.clear();
            state_.reset();
            heartbeat_.reset();
        }
        unwatch();
    }

    void unwatch() {
        if (watchId_ == 0) {
            return;
        }
        const int64_t id = std::exchange(watchId_, 0);
        net::post(server_.routePool, [self = shared_from_this(), id] {
            self->server_.handler.unwatchRoom(self->room_.machineId, id);
        });
    }
};

}  // namespace

void openRoomSocket(HttpServer::Impl& server, beast::tcp_stream stream,
                    http::request<http::string_body> request,
                    RequestHandler::RoomSocketRequest room) {
    // The connection moves to its room's strand.
    beast::error_code ec;
    const tcp::endpoint local = stream.socket().local_endpoint(ec);
    const tcp::socket::native_handle_type handle = stream.socket().release(ec);
    if (ec) {
        return;
    }
    beast::tcp_stream moved(server.roomStrand(room.machineId));
    moved.socket().assign(local.protocol(), handle, ec);
    if (ec) {
        ::close(handle);
        return;
    }
    auto socket = std::make_shared<RoomSocket>(server, std::move(moved), room);
    // Everything a socket does happens on its room's strand, its start too.
    net::dispatch(
        server.roomStrand(room.machineId),
        [socket, request = std::move(request)]() mutable { socket->start(std::move(request)); });
}

}  // namespace pelora::server
