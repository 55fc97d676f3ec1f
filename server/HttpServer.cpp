#include "server/HttpServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "server/FileRoutes.h"
#include "server/FormBody.h"
#include "server/Reply.h"

namespace pelora::server {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

std::string failureText(const std::string& description, const std::string& code) {
    return Reply::text(Reply::failure(description, code, std::time(nullptr)));
}

}  // namespace

HttpServer::HttpServer(RequestHandler& handler, std::string picturesDir)
    : HttpServer(handler, std::move(picturesDir), Settings{}) {}

HttpServer::HttpServer(RequestHandler& handler, std::string picturesDir, Settings settings)
    : handler_(handler),
      picturesDir_(std::move(picturesDir)),
      settings_(settings),
      server_(settings_.limits) {
    touch();
    server_.set_payload_max_length(kHardBodyLimit);
    server_.set_tcp_nodelay(true);
    server_.new_task_queue = [workers = std::max<size_t>(settings_.workers, 1)] {
        return new httplib::ThreadPool(workers);
    };
    // Address reuse lets a restarted server take its port back at once, but no port
    // sharing: a second server on a busy port must fail, not split the players
    // between two databases.
    server_.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    // The body is read here rather than by the HTTP library, whose own form reading
    // refuses anything past 8 KiB with a bare 413 that the app can only call a
    // network error. One byte past our cap is kept, so the handler sees the body is
    // too large and says so in a reply the app can show.
    // The room channel's actions are read the same way as the endpoints.
    const std::pair<Route, std::string> posts[] = {
        {Route::Endpoint, R"(/([A-Za-z0-9_]+\.json))"},
        {Route::Room, R"(/room/(join|messages|chat|leave|state))"},
        {Route::Confirm, "/sandbox/confirm"},
        {Route::Authorize, "/sandbox/authorize"},
        {Route::PayOtherOrder, "/online_zww_api/payOther/order"},
    };
    // Named copies rather than a structured binding: clang 14 cannot capture a binding.
    for (const auto& post : posts) {
        const Route route = post.first;
        const std::string& pattern = post.second;
        server_.Post(pattern, [this, route](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
            // A multipart body is no request of ours; the handler refuses it by its type.
            if (req.is_multipart_form_data()) {
                answer(req, std::string(), route, res);
                return;
            }
            std::string body;
            bool complete = reader([&](const char* data, size_t size) {
                size_t room = FormBody::kMaxBodyBytes + 1 -
                              std::min(body.size(), FormBody::kMaxBodyBytes + 1);
                body.append(data, std::min(size, room));
                return true;
            });
            if (!complete) {
                std::string description = "the request body could not be read";
                if (res.status == 413) {
                    description = "the request body is larger than " +
                                  std::to_string(kHardBodyLimit) + " bytes";
                } else {
                    res.status = 400;
                }
                res.set_content(failureText(description, std::to_string(res.status)), kJson);
                return;
            }
            answer(req, body, route, res);
        });
        // A POST without any body never reaches a content reader.
        server_.Post(pattern, [this, route](const httplib::Request& req, httplib::Response& res) {
            answer(req, req.body, route, res);
        });
    }

    // The page a friend opens from a shared link; the handler reads the decoded query.
    server_.Get("/online_zww_api/payOther", [this](const httplib::Request& req,
                                                   httplib::Response& res) {
        send(handler_.payOtherPage(req.get_param_value("userId"), req.get_param_value("payOrder")),
             res);
    });

    // The courier's tracking page that the shipment screen opens, by tracking number.
    server_.Get("/courier", [this](const httplib::Request& req, httplib::Response& res) {
        send(handler_.courierPage(req.get_param_value("expressId")), res);
    });

    // Only plain names reach the file system: the pattern admits no slash and no dot
    // but the one before "png", so no request can name a file outside the folder.
    server_.Get(R"(/pictures/([A-Za-z0-9_\-]+\.png))",
                [this](const httplib::Request& req, httplib::Response& res) {
                    std::ifstream file(picturesDir_ + "/" + req.matches[1].str(), std::ios::binary);
                    if (!file) {
                        res.status = 404;
                        res.set_content("no picture " + req.matches[1].str() + "\n", "text/plain");
                        return;
                    }
                    std::ostringstream bytes;
                    bytes << file.rdbuf();
                    res.set_content(bytes.str(), "image/png");
                });

    addFileRoutes(server_, settings_.packs, settings_.webRoot);

    httplib::Server::HandlerWithResponse onError = [](const httplib::Request& req,
                                                      httplib::Response& res) {
        if (!res.body.empty()) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        std::string description;
        if (res.status == 413) {
            description =
                "the request body is larger than " + std::to_string(kHardBodyLimit) + " bytes";
        } else if (res.status == 404 || res.status == 405) {
            description = "no " + req.method + " " + req.path + " on this server";
        } else {
            description = "the request could not be read (HTTP " + std::to_string(res.status) + ")";
        }
        res.set_content(failureText(description, std::to_string(res.status)), kJson);
        return httplib::Server::HandlerResponse::Handled;
    };
    server_.set_error_handler(onError);

    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            res.status = 500;
            res.set_content(failureText("the server failed: " + what, "50000"), kJson);
        });

    server_.set_logger([this](const httplib::Request&, const httplib::Response&) { touch(); });
}

void HttpServer::lag(std::chrono::milliseconds by) {
    if (by.count() <= 0) {
        return;
    }
    std::unique_lock lock(lagMutex_);
    lagEnded_.wait_for(lock, by, [this] { return stopping_; });
}

void HttpServer::answer(const httplib::Request& req, const std::string& body, Route route,
                        httplib::Response& res) {
    const std::chrono::milliseconds inbound = settings_.latency / 2;
    lag(inbound);
    struct Outbound {
        HttpServer& server;
        std::chrono::milliseconds by;
        ~Outbound() { server.lag(by); }
    } outbound{*this, settings_.latency - inbound};
    const std::string contentType = req.get_header_value("Content-Type");
    switch (route) {
        case Route::Endpoint:
            send(handler_.handle(req.matches[1].str(), contentType, body, req.remote_addr), res);
            break;
        case Route::Room:
            send(handler_.handleRoom(req.matches[1].str(), contentType, body), res);
            break;
        case Route::Confirm:
            send(handler_.confirmOrder(contentType, body), res);
            break;
        case Route::Authorize:
            send(handler_.authorizeWechat(contentType, body), res);
            break;
        case Route::PayOtherOrder:
            send(handler_.payOtherOrder(contentType, body), res);
            break;
    }
}

void HttpServer::send(const RequestHandler::Response& out, httplib::Response& res) {
    res.status = out.status;
    for (const auto& [name, value] : out.headers) {
        res.set_header(name, value);
    }
    res.set_content(out.body, out.contentType);
}

int HttpServer::bind(const std::string& host, int port) {
    int bound = port;
    if (port == 0) {
        bound = server_.bind_to_any_port(host);
    } else if (!server_.bind_to_port(host, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    }
    if (!server_.setBacklog(settings_.backlog)) {
        throw std::runtime_error("cannot queue connections on " + host + ":" +
                                 std::to_string(bound));
    }
    return bound;
}

bool HttpServer::run() {
    return server_.listen_after_bind();
}

bool HttpServer::stop() {
    // Long polls first: the HTTP server waits for every worker, and one in a long poll
    // would hold it for up to the poll's wait.
    handler_.shutdown();
    {
        std::lock_guard lock(lagMutex_);
        stopping_ = true;
    }
    lagEnded_.notify_all();
    bool running = server_.is_running();
    if (running) {
        server_.stop();
    }
    return running;
}

void HttpServer::touch() {
    lastActivity_ = std::chrono::steady_clock::now().time_since_epoch().count();
}

std::chrono::steady_clock::time_point HttpServer::lastActivity() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(lastActivity_.load()));
}

}  // namespace pelora::server
