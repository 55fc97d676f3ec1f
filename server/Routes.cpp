#include "server/Routes.h"

#include <fstream>
#include <sstream>
#include <utility>

#include "server/FileRoutes.h"
#include "server/FormBody.h"

namespace pelora::server {

std::string HttpRequest::queryValue(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        const size_t end = rest.find('&');
        const std::string_view pair = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const size_t eq = pair.find('=');
        try {
            if (FormBody::percentDecode(pair.substr(0, eq)) == name) {
                return eq == std::string_view::npos ? std::string()
                                                    : FormBody::percentDecode(pair.substr(eq + 1));
            }
        } catch (const RequestError&) {
            return {};
        }
    }
    return {};
}

RouteReply RouteReply::of(const FileReply& file) {
    RouteReply reply;
    reply.status = file.status;
    reply.contentType = file.contentType;
    reply.headers = file.headers;
    reply.shared = file.bytes;
    reply.file = file.file;
    return reply;
}

void RouteTable::add(std::string method, const std::string& pattern, Handler handler) {
    routes_.push_back({std::move(method), std::regex(pattern), std::move(handler), {}});
}

void RouteTable::add(std::string method, const std::string& pattern, Handler handler,
                     QuickHandler quick) {
    add(std::move(method), pattern, std::move(handler));
    routes_.back().quick = std::move(quick);
}

void RouteTable::get(const std::string& pattern, SyncHandler handler) {
    add("GET", pattern,
        [handler = std::move(handler)](const HttpRequest& request,
                                       const std::vector<std::string>& groups,
                                       Answer answer) { answer(handler(request, groups)); });
}

void RouteTable::post(const std::string& pattern, SyncHandler handler) {
    add("POST", pattern,
        [handler = std::move(handler)](const HttpRequest& request,
                                       const std::vector<std::string>& groups,
                                       Answer answer) { answer(handler(request, groups)); });
}

void RouteTable::getAndHead(const std::string& pattern, SyncHandler handler) {
    get(pattern, handler);
    add("HEAD", pattern,
        [handler = std::move(handler)](const HttpRequest& request,
                                       const std::vector<std::string>& groups,
                                       Answer answer) { answer(handler(request, groups)); });
}

void RouteTable::getAndHead(const std::string& pattern, QuickHandler quick, SyncHandler handler) {
    getAndHead(pattern, std::move(handler));
    // The last two routes are the GET and the HEAD just added.
    routes_[routes_.size() - 2].quick = quick;
    routes_.back().quick = std::move(quick);
}

RouteTable::Found RouteTable::find(std::string_view method, const std::string& path) const {
    Found found;
    std::smatch match;
    for (const Route& route : routes_) {
        if (route.method != method || !std::regex_match(path, match, route.pattern)) {
            continue;
        }
        found.handler = &route.handler;
        if (route.quick) {
            found.quick = &route.quick;
        }
        for (const auto& group : match) {
            found.groups.push_back(group.str());
        }
        return found;
    }
    return found;
}

RouteTable demoRoutes(RequestHandler& handler, std::string picturesDir, const PackStore* packs,
                      WebRoot* web) {
    RouteTable routes;
    // Endpoints that only read answer on the loop when they can.
    // The rest answer from the route pool; a call waiting for another server's answer does
    // not hold its thread.
    routes.add(
        "POST", R"(/([A-Za-z0-9_]+\.json))",
        [&handler](const HttpRequest& request, const std::vector<std::string>& groups,
                   RouteTable::Answer answer) {
            handler.handle(groups[1], request.contentType, request.body, request.remoteAddress,
                           [answer = std::move(answer)](RequestHandler::Response response) {
                               answer(std::move(response));
                           });
        },
        [&handler](const HttpRequest& request,
                   const std::vector<std::string>& groups) -> std::optional<RouteReply> {
            std::optional<RequestHandler::Response> read =
                handler.handleIfReading(groups[1], request.contentType, request.body);
            if (!read) {
                return std::nullopt;
            }
            return RouteReply(std::move(*read));
        });
    // A long poll answers later, from whichever thread has its message.
    routes.add("POST", R"(/room/(join|messages|chat|leave|state))",
               [&handler](const HttpRequest& request, const std::vector<std::string>& groups,
                          RouteTable::Answer answer) {
                   handler.handleRoom(groups[1], request.contentType, request.body,
                                      std::move(answer));
               });
    // The balancer's check: cheap, touching neither the store nor the rooms, and answered on
    // the loop, so a pool busy with the store's requests does not make a live server look
    // dead. A stopping server answers from the pool.
    const auto healthy = [](const HttpRequest&, const std::vector<std::string>&) {
        return RouteReply(RequestHandler::Response{200, "ok\n", "text/plain; charset=utf-8"});
    };
    routes.getAndHead(
        "/health",
        [healthy](const HttpRequest& request, const std::vector<std::string>& groups)
            -> std::optional<RouteReply> { return healthy(request, groups); },
        healthy);
    routes.post("/sandbox/confirm",
                [&handler](const HttpRequest& request, const std::vector<std::string>&) {
                    return handler.confirmOrder(request.contentType, request.body);
                });
    routes.post("/sandbox/authorize",
                [&handler](const HttpRequest& request, const std::vector<std::string>&) {
                    return handler.authorizeWechat(request.contentType, request.body);
                });
    routes.post("/online_zww_api/payOther/order",
                [&handler](const HttpRequest& request, const std::vector<std::string>&) {
                    return handler.payOtherOrder(request.contentType, request.body);
                });
    // The page a friend opens from a shared link; the handler reads the decoded query.
    routes.get("/online_zww_api/payOther", [&handler](const HttpRequest& request,
                                                      const std::vector<std::string>&) {
        return handler.payOtherPage(request.queryValue("userId"), request.queryValue("payOrder"));
    });
    // The courier's tracking page that the shipment screen opens, by tracking number.
    routes.get("/courier", [&handler](const HttpRequest& request, const std::vector<std::string>&) {
        return handler.courierPage(request.queryValue("expressId"));
    });
    // Only plain names reach the file system: the pattern admits no slash and no dot but
    // the one before "png", so no request can name a file outside the folder.
    routes.get(R"(/pictures/([A-Za-z0-9_\-]+\.png))", [picturesDir = std::move(picturesDir)](
                                                          const HttpRequest&,
                                                          const std::vector<std::string>& groups) {
        std::ifstream file(picturesDir + "/" + groups[1], std::ios::binary);
        if (!file) {
            return RequestHandler::Response{404, "no picture " + groups[1] + "\n", "text/plain"};
        }
        std::ostringstream bytes;
        bytes << file.rdbuf();
        return RequestHandler::Response{200, bytes.str(), "image/png"};
    });
    addFileRoutes(routes, packs, web);
    return routes;
}

}  // namespace pelora::server
