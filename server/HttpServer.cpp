#include "server/HttpServer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "server/FileRoutes.h"
#include "server/FormBody.h"
#include "server/Reply.h"
#include "server/Transport.h"

namespace pelora::server {

namespace {

constexpr size_t kReadChunk = 4096;
// A large body goes out this much at a time, each piece with the write limit of its own.
constexpr size_t kBodyPiece = 128 * 1024;
constexpr std::chrono::seconds kLinger{1};
// How often a stopping server looks whether its connections have all closed.
constexpr std::chrono::milliseconds kDrainCheck{10};

RequestHandler::Response failure(int status, const std::string& description) {
    return {status,
            Reply::text(Reply::failure(description, std::to_string(status), std::time(nullptr)))};
}

size_t loopThreadsFor(size_t asked) {
    if (asked > 0) {
        return asked;
    }
    return std::clamp<size_t>(std::thread::hardware_concurrency() / 2, 2, 8);
}

// One HTTP connection, from its first byte to its close. Everything it does runs on its
// own strand; the route it asks for runs on the route pool and hands its reply back.
class HttpSession final : public Connection, public std::enable_shared_from_this<HttpSession> {
  public:
    HttpSession(tcp::socket socket, HttpServer::Impl& server)
        : stream_(std::move(socket)),
          server_(server),
          lag_(stream_.get_executor()),
          watch_(stream_.get_executor()) {}
    ~HttpSession() override { server_.remove(this); }

    void start() {
        // The peer never changes, so it is asked for once, not with every request.
        beast::error_code unknown;
        const tcp::endpoint peer = stream_.socket().remote_endpoint(unknown);
        if (!unknown) {
            peer_ = peer.address().to_string();
        }
        server_.add(this, weak_from_this());
        net::dispatch(stream_.get_executor(),
                      [self = shared_from_this()] { self->awaitRequest(); });
    }

    void stop() override {
        net::post(stream_.get_executor(), [weak = weak_from_this()] {
            if (std::shared_ptr<HttpSession> self = weak.lock()) {
                self->stopNow();
            }
        });
    }

  private:
    using Response = RouteTable::Response;

    beast::tcp_stream stream_;
    HttpServer::Impl& server_;
    net::steady_timer lag_;
    // The limit of whatever the connection waits for now (the next request, the rest of this
    // one, a reply's write). Moving it is a store; the timer wakes once per limit at most
    // and looks, instead of being set and cancelled around every read and write.
    using Deadline = std::chrono::steady_clock::time_point;
    static constexpr Deadline kNever = Deadline::max();
    net::steady_timer watch_;
    Deadline deadline_ = kNever;
    Deadline watching_ = kNever;  // when the timer wakes next; kNever when it does not wait
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::empty_body> goOn_;
    http::response<http::string_body> reply_;
    // A reply whose body goes out a piece at a time, from `shared_` or `file_`.
    http::response<http::empty_body> head_;
    std::shared_ptr<const std::string> shared_;
    std::shared_ptr<const OpenFile> file_;
    uint64_t sent_ = 0;
    uint64_t size_ = 0;
    std::vector<char> piece_;
    bool headOnly_ = false;  // a HEAD request: the header fields alone
    std::string peer_;       // the client's address, or empty when the socket could not say
    size_t served_ = 0;
    unsigned version_ = 11;
    bool keepAlive_ = true;
    bool busy_ = false;  // from a whole request to its reply's last byte
    bool closed_ = false;
    std::chrono::milliseconds lagAfter_{0};

    const ConnectionLimits& limits() const { return server_.settings.limits; }

    void awaitRequest() {
        busy_ = false;
        if (closed_ || server_.stopping) {
            return close();
        }
        // The next request may have come with the last one.
        if (buffer_.size() > 0) {
            return readRequest();
        }
        // The wait for a first byte has a limit of its own: a connection that never says
        // anything costs a socket until then, and nothing else.
        expireAfter(served_ == 0 ? limits().firstByte : limits().idle);
        stream_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec) {
                                        return self->close();
                                    }
                                    self->buffer_.commit(n);
                                    self->readRequest();
                                });
    }

    void readRequest() {
        parser_.emplace();
        parser_->header_limit(HttpServer::kHeaderLimit);
        parser_->body_limit(HttpServer::kHardBodyLimit);
        // One limit from the first byte to the body's last, however steadily a client
        // trickles.
        expireAfter(limits().request);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec) {
            return refuse(ec);
        }
        const auto& request = parser_->get();
        if (!parser_->is_done() && beast::iequals(request[http::field::expect], "100-continue")) {
            goOn_ = http::response<http::empty_body>(http::status::continue_, request.version());
            http::async_write(stream_, goOn_,
                              [self = shared_from_this()](beast::error_code ec, size_t) {
                                  if (ec) {
                                      return self->close();
                                  }
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, size_t) { self->onRequest(ec); });
    }

    // A request that could not be read whole: where the next one would start is anyone's
    // guess, so the connection ends after the answer.
    void refuse(beast::error_code ec) {
        keepAlive_ = false;
        version_ = 11;
        if (ec == http::error::body_limit) {
            busy_ = true;
            return write(failure(413, "the request body is larger than " +
                                          std::to_string(HttpServer::kHardBodyLimit) + " bytes"));
        }
        if (ec == http::error::header_limit) {
            busy_ = true;
            return write(failure(431, "the request's header fields are larger than " +
                                          std::to_string(HttpServer::kHeaderLimit) + " bytes"));
        }
        if (ec == beast::error::timeout || ec == http::error::end_of_stream ||
            ec == net::error::operation_aborted || ec == net::error::eof ||
            ec == net::error::connection_reset || ec == http::error::partial_message) {
            return close();
        }
        busy_ = true;
        write(failure(400, "the request could not be read (HTTP 400)"));
    }

    void onRequest(beast::error_code ec) {
        if (ec) {
            return refuse(ec);
        }
        ++served_;
        busy_ = true;
        // A route may take its time (a long poll does): no limit until its reply is written.
        deadline_ = kNever;
        server_.touch();
        http::request<http::string_body>& request = parser_->get();
        version_ = request.version();
        headOnly_ = request.method() == http::verb::head;
        keepAlive_ = request.keep_alive() && served_ < limits().requestsPerConnection;

        HttpRequest in;
        in.method = std::string(request.method_string());
        const std::string_view target(request.target().data(), request.target().size());
        const size_t question = target.find('?');
        in.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos) {
            in.query = std::string(target.substr(question + 1));
        }
        if (websocket::is_upgrade(request)) {
            if (in.path == "/room/socket" && request.method() == http::verb::get) {
                return upgrade(std::move(in.query));
            }
            keepAlive_ = false;
            return write(failure(404, "no WebSocket at " + in.path + " on this server"));
        }
        in.contentType = std::string(request[http::field::content_type]);
        in.acceptEncoding = std::string(request[http::field::accept_encoding]);
        in.ifNoneMatch = std::string(request[http::field::if_none_match]);
        in.remoteAddress = peer_;
        // One byte past the handler's cap is kept, so the handler sees the body is too large
        // and says so in a reply the app can show.
        in.body = std::move(request.body());
        if (in.body.size() > FormBody::kMaxBodyBytes + 1) {
            in.body.resize(FormBody::kMaxBodyBytes + 1);
        }

        RouteTable::Found found = server_.routes.find(in.method, in.path);
        if (found.handler == nullptr) {
            return write(failure(404, "no " + in.method + " " + in.path + " on this server"));
        }
        // The endpoints, the room channel and the sandbox (every POST) answer as if over a
        // slow network when asked to.
        const std::chrono::milliseconds lag =
            in.method == "POST" ? server_.settings.latency : std::chrono::milliseconds(0);
        lagAfter_ = lag - lag / 2;
        afterLag(lag / 2, [self = shared_from_this(), in = std::move(in),
                           found = std::move(found)]() mutable {
            self->route(std::move(in), std::move(found));
        });
    }

    template <class Then>
    void afterLag(std::chrono::milliseconds by, Then then) {
        if (by.count() <= 0 || server_.stopping) {
            return then();
        }
        lag_.expires_after(by);
        // A stopping server cancels the wait; the reply still goes.
        lag_.async_wait([then = std::move(then)](beast::error_code) mutable { then(); });
    }

    void route(HttpRequest in, RouteTable::Found found) {
        // Two hand-overs fewer (to the pool and back) for what can be answered at once.
        if (found.quick != nullptr && !server_.stopping) {
            std::optional<Response> quick;
            try {
                quick = (*found.quick)(in, found.groups);
            } catch (const std::exception& e) {
                std::cerr << "pelora-server: " << in.method << " " << in.path
                          << " failed: " << e.what() << "\n";
            }
            if (quick) {
                return afterLag(
                    lagAfter_, [self = shared_from_this(), response = std::move(*quick)]() mutable {
                        self->write(std::move(response));
                    });
            }
        }
        net::post(server_.routePool, [self = shared_from_this(), in = std::move(in),
                                      found = std::move(found)]() {
            auto once = std::make_shared<std::atomic<bool>>(false);
            auto answer = [self, once](Response response) {
                if (once->exchange(true)) {
                    return;
                }
                net::post(self->stream_.get_executor(),
                          [self, response = std::move(response)]() mutable {
                              self->afterLag(self->lagAfter_,
                                             [self, response = std::move(response)]() mutable {
                                                 self->write(std::move(response));
                                             });
                          });
            };
            try {
                (*found.handler)(in, found.groups, answer);
            } catch (const std::exception& e) {
                // A library's words are for the operator's log, not the client.
                std::cerr << "pelora-server: " << in.method << " " << in.path
                          << " failed: " << e.what() << "\n";
                answer(RequestHandler::Response{
                    500, Reply::text(Reply::failure("the server failed; its log says why", "50000",
                                                    std::time(nullptr)))});
            }
        });
    }

    void upgrade(std::string query) {
        net::post(server_.routePool, [self = shared_from_this(), query = std::move(query)]() {
            auto checked = self->server_.handler.checkRoomSocket(query);
            net::post(self->stream_.get_executor(), [self, checked = std::move(checked)]() mutable {
                if (auto* refusal = std::get_if<RequestHandler::Response>(&checked)) {
                    self->keepAlive_ = false;
                    return self->write(std::move(*refusal));
                }
                if (self->closed_ || self->server_.stopping) {
                    return self->close();
                }
                // The socket owns the connection from here on.
                self->closed_ = true;
                self->watch_.cancel();
                openRoomSocket(self->server_, std::move(self->stream_), self->parser_->release(),
                               std::get<RequestHandler::RoomSocketRequest>(checked));
            });
        });
    }

    void write(Response response) {
        if (closed_) {
            return;
        }
        if (response.shared || response.file || headOnly_) {
            return writeInPieces(std::move(response));
        }
        reply_ = {};
        reply_.version(version_);
        reply_.result(static_cast<unsigned>(response.status));
        reply_.set(http::field::content_type, response.contentType);
        for (const auto& [name, value] : response.headers) {
            reply_.set(name, value);
        }
        reply_.body() = std::move(response.body);
        reply_.keep_alive(keepAlive_ && !server_.stopping);
        reply_.prepare_payload();
        expireAfter(limits().write);
        // Header and body leave in one gathered write, so neither waits for the other's
        // acknowledgement.
        http::async_write(stream_, reply_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) {
                                  return self->close();
                              }
                              if (!self->reply_.keep_alive()) {
                                  return self->linger();
                              }
                              self->awaitRequest();
                          });
    }

    // The header fields first, then the body a piece at a time: a file is never read whole
    // into memory, and a slow but steady download is not cut off by one limit for all of it.
    void writeInPieces(Response response) {
        head_ = {};
        head_.version(version_);
        head_.result(static_cast<unsigned>(response.status));
        head_.set(http::field::content_type, response.contentType);
        for (const auto& [name, value] : response.headers) {
            head_.set(name, value);
        }
        file_ = std::move(response.file);
        shared_ = std::move(response.shared);
        if (!file_ && !shared_) {
            shared_ = std::make_shared<const std::string>(std::move(response.body));
        }
        size_ = file_ ? file_->size() : shared_->size();
        sent_ = 0;
        if (response.status != 304 && response.status != 204) {
            head_.content_length(size_);
        }
        if (headOnly_ || response.status == 304 || response.status == 204) {
            size_ = 0;
        }
        head_.keep_alive(keepAlive_ && !server_.stopping);
        expireAfter(limits().write);
        http::async_write(stream_, head_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec) {
                                  return self->close();
                              }
                              self->writeNextPiece();
                          });
    }

    void writeNextPiece() {
        if (sent_ >= size_) {
            file_.reset();
            shared_.reset();
            piece_ = {};
            if (!head_.keep_alive()) {
                return linger();
            }
            return awaitRequest();
        }
        const size_t length = static_cast<size_t>(std::min<uint64_t>(kBodyPiece, size_ - sent_));
        net::const_buffer piece;
        if (file_) {
            piece_.resize(length);
            const ssize_t n = file_->read(sent_, piece_.data(), length);
            if (n <= 0) {
                return close();  // the length is promised already: the client sees it cut
            }
            piece = net::buffer(piece_.data(), static_cast<size_t>(n));
        } else {
            piece = net::buffer(shared_->data() + sent_, length);
        }
        expireAfter(limits().write);
        net::async_write(stream_, piece,
                         [self = shared_from_this()](beast::error_code ec, size_t n) {
                             if (ec) {
                                 return self->close();
                             }
                             self->sent_ += n;
                             self->writeNextPiece();
                         });
    }

    void expireAfter(std::chrono::steady_clock::duration limit) {
        deadline_ = std::chrono::steady_clock::now() + limit;
        if (deadline_ < watching_) {
            watch(deadline_);
        }
    }

    void watch(Deadline at) {
        watching_ = at;
        watch_.expires_at(at);
        watch_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec == net::error::operation_aborted || self->closed_) {
                return;  // set again, or the connection is gone
            }
            self->watching_ = kNever;
            if (self->deadline_ == kNever) {
                return;
            }
            if (std::chrono::steady_clock::now() >= self->deadline_) {
                // What waited ends with an error and closes the connection, as on any
                // failed read or write.
                return self->close();
            }
            self->watch(self->deadline_);
        });
    }

    void stopNow() {
        if (closed_) {
            return;
        }
        if (busy_) {
            lag_.cancel();  // the reply closes the connection once it is out
            return;
        }
        close();
    }

    // Closing at once with the client's bytes still unread (the rest of a refused body)
    // resets the connection, and the client may lose the reply it has not read yet; so the
    // sending side closes first, and what still comes is read and dropped for a while.
    void linger() {
        deadline_ = kNever;
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(kLinger);
        buffer_.clear();
        discard();
    }

    void discard() {
        stream_.async_read_some(buffer_.prepare(kReadChunk),
                                [self = shared_from_this()](beast::error_code ec, size_t) {
                                    if (ec || self->server_.stopping) {
                                        return self->close();
                                    }
                                    self->buffer_.clear();
                                    self->discard();
                                });
    }

    void close() {
        if (closed_) {
            return;
        }
        closed_ = true;
        watch_.cancel();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }
};

}  // namespace

HttpServer::Impl::Impl(RequestHandler& handler, RouteTable routes, Settings settings)
    : handler(handler),
      routes(std::move(routes)),
      settings(settings),
      routePool(std::max<size_t>(settings.routeThreads, 1)),
      acceptor(net::make_strand(loop)),
      acceptRetry(acceptor.get_executor()) {
    touch();
}

HttpServer::Impl::Strand HttpServer::Impl::roomStrand(int64_t machineId) {
    std::lock_guard lock(connectionsMutex_);
    auto it = roomStrands_.find(machineId);
    if (it == roomStrands_.end()) {
        it = roomStrands_.emplace(machineId, net::make_strand(loop)).first;
    }
    return it->second;
}

void HttpServer::Impl::touch() {
    lastActivity = std::chrono::steady_clock::now().time_since_epoch().count();
}

void HttpServer::Impl::add(Connection* key, std::weak_ptr<Connection> connection) {
    std::lock_guard lock(connectionsMutex_);
    connections_.emplace(key, std::move(connection));
}

void HttpServer::Impl::remove(Connection* key) {
    std::lock_guard lock(connectionsMutex_);
    connections_.erase(key);
}

size_t HttpServer::Impl::count() const {
    std::lock_guard lock(connectionsMutex_);
    return connections_.size();
}

void HttpServer::Impl::stopAll() {
    std::vector<std::weak_ptr<Connection>> all;
    {
        std::lock_guard lock(connectionsMutex_);
        for (const auto& [key, connection] : connections_) {
            all.push_back(connection);
        }
    }
    for (const std::weak_ptr<Connection>& weak : all) {
        if (std::shared_ptr<Connection> connection = weak.lock()) {
            connection->stop();
        }
    }
}

void HttpServer::Impl::accept() {
    acceptor.async_accept(net::make_strand(loop), [this](beast::error_code ec, tcp::socket socket) {
        if (stopping || !acceptor.is_open()) {
            return;
        }
        if (ec) {
            // Out of files, most likely: try again shortly rather than spin.
            acceptRetry.expires_after(std::chrono::milliseconds(50));
            acceptRetry.async_wait([this](beast::error_code) { accept(); });
            return;
        }
        // Replies are one write each, so nothing is gained by holding small segments back,
        // and with delayed acknowledgements holding them costs a request tens of
        // milliseconds.
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::make_shared<HttpSession>(std::move(socket), *this)->start();
        accept();
    });
}

void HttpServer::Impl::drain(std::chrono::steady_clock::time_point giveUp) {
    if (count() == 0) {
        return;  // nothing left: the loop ends by itself
    }
    if (std::chrono::steady_clock::now() >= giveUp) {
        loop.stop();
        return;
    }
    drainTimer->expires_after(kDrainCheck);
    drainTimer->async_wait([this, giveUp](beast::error_code) { drain(giveUp); });
}

HttpServer::HttpServer(RequestHandler& handler, std::string picturesDir)
    : HttpServer(handler, std::move(picturesDir), Settings{}) {}

HttpServer::HttpServer(RequestHandler& handler, std::string picturesDir, Settings settings)
    : HttpServer(handler,
                 demoRoutes(handler, std::move(picturesDir), settings.packs, settings.webRoot),
                 settings) {}

HttpServer::HttpServer(RequestHandler& handler, RouteTable routes, Settings settings)
    : impl_(std::make_unique<Impl>(handler, std::move(routes), settings)) {}

HttpServer::~HttpServer() {
    stop();
    impl_->routePool.join();
}

int HttpServer::bind(const std::string& host, int port) {
    Impl& s = *impl_;
    const std::string where = host + ":" + std::to_string(port);
    try {
        tcp::resolver resolver(s.loop);
        const tcp::endpoint endpoint =
            resolver.resolve(host, std::to_string(port), tcp::resolver::passive)->endpoint();
        s.acceptor.open(endpoint.protocol());
        // Address reuse lets a restarted server take its port back at once, but no port
        // sharing: a second server on a busy port must fail, not split the players between
        // two databases.
        s.acceptor.set_option(net::socket_base::reuse_address(true));
        s.acceptor.bind(endpoint);
        s.acceptor.listen(s.settings.backlog);
        return s.acceptor.local_endpoint().port();
    } catch (const std::exception&) {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        throw std::runtime_error("cannot listen on " + where);
    }
}

bool HttpServer::run() {
    Impl& s = *impl_;
    if (!s.acceptor.is_open() || s.stopping) {
        return false;
    }
    s.running = true;
    {
        std::lock_guard lock(s.handler.rooms().mutex());
        // Each room's share runs on the room's strand, where its sockets write.
        s.handler.rooms().setFanOut([&s](int64_t machineId, std::function<void()> job) {
            net::post(s.roomStrand(machineId), std::move(job));
        });
    }
    s.accept();
    std::vector<std::thread> threads;
    const size_t count = loopThreadsFor(s.settings.loopThreads);
    for (size_t i = 1; i < count; ++i) {
        threads.emplace_back([&s] { s.loop.run(); });
    }
    s.loop.run();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return true;
}

bool HttpServer::stop() {
    Impl& s = *impl_;
    // Long polls first: each holds its connection until answered.
    s.handler.shutdown();
    if (!s.running) {
        return false;
    }
    if (s.stopping.exchange(true)) {
        return true;
    }
    net::post(s.acceptor.get_executor(), [&s] {
        beast::error_code ignored;
        s.acceptor.close(ignored);
        s.acceptRetry.cancel();
    });
    s.stopAll();
    // Replies being made get the write limit to go out; then the loop ends regardless.
    s.drainTimer = std::make_unique<net::steady_timer>(s.loop);
    const auto giveUp =
        std::chrono::steady_clock::now() + s.settings.limits.write + std::chrono::seconds(1);
    net::post(s.loop, [&s, giveUp] { s.drain(giveUp); });
    return true;
}

std::chrono::steady_clock::time_point HttpServer::lastActivity() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(impl_->lastActivity.load()));
}

int HttpServer::backlog() const {
    Impl& s = *impl_;
    if (!s.acceptor.is_open()) {
        return -1;
    }
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(s.acceptor.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        info.tcpi_state != TCP_LISTEN) {
        return -1;
    }
    // For a listening socket the kernel reports the accept queue's limit here.
    return static_cast<int>(info.tcpi_sacked);
}

size_t HttpServer::connections() const {
    return impl_->count();
}

}  // namespace pelora::server
