#pragma once

#include <functional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "server/RequestHandler.h"

namespace pelora::server {

// A request as a route sees it, with no HTTP library in sight.
struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query
    std::string query;   // as sent, after the '?'
    std::string contentType;
    std::string body;           // cut one byte past FormBody::kMaxBodyBytes, so a handler can tell
    std::string remoteAddress;  // the client's IP address, as the connection has it

    // The decoded value of a query field; "" when it is missing or badly escaped, as a
    // link a browser opens gives it.
    std::string queryValue(std::string_view name) const;
};

// The server's routes: a method and a pattern for the whole path, and what answers. Every
// route runs off the event loop (it may block on the store or a file) and answers once,
// at once or later, through its Answer.
class RouteTable {
  public:
    using Response = RequestHandler::Response;
    using Answer = std::function<void(Response)>;
    // `groups` are the pattern's groups, the first at 1 (0 is the whole path).
    using Handler =
        std::function<void(const HttpRequest&, const std::vector<std::string>& groups, Answer)>;
    using SyncHandler =
        std::function<Response(const HttpRequest&, const std::vector<std::string>& groups)>;

    struct Found {
        const Handler* handler = nullptr;
        std::vector<std::string> groups;
    };

    void add(std::string method, const std::string& pattern, Handler handler);
    void get(const std::string& pattern, SyncHandler handler);
    void post(const std::string& pattern, SyncHandler handler);

    Found find(std::string_view method, const std::string& path) const;

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
    };
    std::vector<Route> routes_;
};

// The demo server's routes: POST /<endpoint file name> to the request handler, POST
// /room/<action> to its room channel, POST /sandbox/confirm to the payment sandbox, GET
// /online_zww_api/payOther the pay-for-another page (with the POST of its orders beside
// it) and GET /pictures/<name>.png a doll picture from `picturesDir`. The room socket
// (GET /room/socket) is an upgrade, which the server itself takes.
RouteTable demoRoutes(RequestHandler& handler, std::string picturesDir);

}  // namespace pelora::server
