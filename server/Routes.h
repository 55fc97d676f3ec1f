#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "server/FileReply.h"
#include "server/RequestHandler.h"

namespace pelora::server {

// A request as a route sees it, with no HTTP library in sight.
struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string path;    // without the query
    std::string query;   // as sent, after the '?'
    std::string contentType;
    std::string body;            // cut one byte past FormBody::kMaxBodyBytes, so a handler can tell
    std::string remoteAddress;   // the client's IP address, as the connection has it
    std::string acceptEncoding;  // the request's header fields the file routes read ("": absent)
    std::string ifNoneMatch;

    // The decoded value of a query field; "" when it is missing or badly escaped, as a
    // link a browser opens gives it.
    std::string queryValue(std::string_view name) const;
};

// What a route answers: a reply of the request handler, or one whose body is shared with
// other replies (a cached file) or read from an open file a piece at a time while it goes
// out, never whole in memory. `headers` may carry any field but the body's length.
struct RouteReply : RequestHandler::Response {
    RouteReply() = default;
    RouteReply(RequestHandler::Response response)  // NOLINT: every handler reply is one
        : RequestHandler::Response(std::move(response)) {}
    static RouteReply of(const FileReply& file);

    // Either replaces `body`.
    std::shared_ptr<const std::string> shared;
    std::shared_ptr<const OpenFile> file;
};

// The server's routes: a method and a pattern for the whole path, and what answers. Every
// route runs off the event loop (it may block on the store or a file) and answers once,
// at once or later, through its Answer. A route may also have a quick answer, tried first
// on the loop itself, which never blocks: it answers only the requests it can answer at
// once and leaves the rest (none) to the route.
class RouteTable {
  public:
    using Response = RouteReply;
    using Answer = std::function<void(Response)>;
    // `groups` are the pattern's groups, the first at 1 (0 is the whole path).
    using Handler =
        std::function<void(const HttpRequest&, const std::vector<std::string>& groups, Answer)>;
    using SyncHandler =
        std::function<Response(const HttpRequest&, const std::vector<std::string>& groups)>;
    using QuickHandler = std::function<std::optional<Response>(
        const HttpRequest&, const std::vector<std::string>& groups)>;

    struct Found {
        const Handler* handler = nullptr;
        const QuickHandler* quick = nullptr;  // none when the route has no quick answer
        std::vector<std::string> groups;
    };

    void add(std::string method, const std::string& pattern, Handler handler);
    // The same with a quick answer tried first (see above).
    void add(std::string method, const std::string& pattern, Handler handler, QuickHandler quick);
    void get(const std::string& pattern, SyncHandler handler);
    void post(const std::string& pattern, SyncHandler handler);
    // GET, and HEAD with the same reply's header fields and no body.
    void getAndHead(const std::string& pattern, SyncHandler handler);
    // The same with a quick answer tried first (see above).
    void getAndHead(const std::string& pattern, QuickHandler quick, SyncHandler handler);

    Found find(std::string_view method, const std::string& path) const;

  private:
    struct Route {
        std::string method;
        std::regex pattern;
        Handler handler;
        QuickHandler quick;
    };
    std::vector<Route> routes_;
};

// The demo server's routes: POST /<endpoint file name> to the request handler, POST
// /room/<action> to its room channel, POST /sandbox/confirm and /sandbox/authorize to the
// payment and WeChat sandbox, GET /online_zww_api/payOther the pay-for-another page (with
// the POST of its orders beside it), GET /courier the courier's tracking page, GET
// /pictures/<name>.png a doll picture from `picturesDir`, and the file routes of `packs`
// and `web` (FileRoutes.h) when given. The room socket (GET /room/socket) is an upgrade,
// which the server itself takes.
class PackStore;
class WebRoot;
RouteTable demoRoutes(RequestHandler& handler, std::string picturesDir,
                      const PackStore* packs = nullptr, WebRoot* web = nullptr);

}  // namespace pelora::server
