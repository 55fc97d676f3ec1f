#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace pelora::server::testing {

// A room socket as a reader opens it, one step at a time: every step runs its own event
// loop for at most the time it is given, so a test never waits longer.
class RoomSocketClient {
  public:
    using Milliseconds = std::chrono::milliseconds;

    // The handshake's outcome: 101 when the socket is open, else the refusal's status and
    // body.
    struct Opened {
        int status = 0;
        std::string body;
    };

    Opened open(int port, const std::string& target, Milliseconds limit = Milliseconds(5000)) {
        namespace beast = boost::beast;
        Opened opened;
        bool done = false;
        const boost::asio::ip::tcp::endpoint at(boost::asio::ip::make_address("127.0.0.1"),
                                                static_cast<unsigned short>(port));
        beast::get_lowest_layer(ws_).async_connect(at, [&](beast::error_code ec) {
            if (ec) {
                done = true;
                return;
            }
            ws_.async_handshake(response_, "127.0.0.1", target, [&](beast::error_code) {
                opened.status = static_cast<int>(response_.result_int());
                opened.body = response_.body();
                done = true;
            });
        });
        runUntil(done, limit);
        return opened;
    }

    // The next frame, or nothing when none came within `limit` or the socket closed.
    std::optional<nlohmann::json> next(Milliseconds limit = Milliseconds(5000)) {
        if (closed_) {
            return std::nullopt;
        }
        std::optional<nlohmann::json> frame;
        if (!reading_) {
            reading_ = true;
            ws_.async_read(buffer_, [this](boost::beast::error_code ec, size_t) {
                reading_ = false;
                if (ec) {
                    closed_ = true;
                    closeReason_ = ws_.reason().reason.c_str();
                    return;
                }
                pending_ = nlohmann::json::parse(boost::beast::buffers_to_string(buffer_.data()),
                                                 nullptr, false);
                buffer_.consume(buffer_.size());
            });
        }
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!pending_ && !closed_ && std::chrono::steady_clock::now() < deadline) {
            ioc_.restart();
            ioc_.run_for(Milliseconds(5));
        }
        frame = std::move(pending_);
        pending_.reset();
        return frame;
    }

    // The next frame of `type`, skipping others.
    std::optional<nlohmann::json> nextOf(const std::string& type,
                                         Milliseconds limit = Milliseconds(5000)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            std::optional<nlohmann::json> frame = next(std::chrono::duration_cast<Milliseconds>(
                deadline - std::chrono::steady_clock::now()));
            if (!frame) {
                return std::nullopt;
            }
            if ((*frame)["type"] == type) {
                return frame;
            }
        }
        return std::nullopt;
    }

    void send(const std::string& text, Milliseconds limit = Milliseconds(5000)) {
        bool done = false;
        ws_.async_write(boost::asio::buffer(text),
                        [&](boost::beast::error_code, size_t) { done = true; });
        runUntil(done, limit);
    }

    void ack(int64_t seq) { send(nlohmann::json{{"type", "ack"}, {"seq", seq}}.dump()); }

    // Whether the server closes the socket within `limit`, whatever it sends first.
    bool closedWithin(Milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < deadline) {
            next(Milliseconds(50));
        }
        return closed_;
    }

    const std::string& closeReason() const { return closeReason_; }

  private:
    void runUntil(bool& done, Milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            ioc_.restart();
            ioc_.run_for(Milliseconds(5));
        }
        if (!done) {
            // Out of time: the operation is cancelled and ends here, before what it would
            // write to is gone.
            closed_ = true;
            boost::beast::error_code ignored;
            boost::beast::get_lowest_layer(ws_).socket().close(ignored);
            ioc_.restart();
            ioc_.run_for(Milliseconds(1000));
        }
    }

    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_{ioc_};
    boost::beast::websocket::response_type response_;
    boost::beast::flat_buffer buffer_;
    std::optional<nlohmann::json> pending_;
    bool reading_ = false;
    bool closed_ = false;
    std::string closeReason_;
};

}  // namespace pelora::server::testing
