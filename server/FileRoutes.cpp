/*
 * Fills the route table with patterns for the update packs and the web app, each with a handler
 * that turns a FileReply into a RouteReply. The handlers keep the raw pointers passed in, so the
 * pack store and the web root must live as long as the table is used.
 */
#include "server/FileRoutes.h"

#include <optional>
#include <regex>
#include <string>


namespace pelora::server {

namespace {

// Matches the prefix itself as a pattern, whatever characters it holds.
std::string escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    // In the replacement, $& stands for the matched character, so a backslash goes before each
    // special one: "/a.b/" becomes "/a\.b/".
    return std::regex_replace(text, special, R"(\$&)");
}

}  // namespace

void addFileRoutes(RouteTable& routes, const PackStore* packs, WebRoot* web) {
    if (packs) {
        routes.getAndHead(R"(/update/(android|ios)/version\.json)",
                          [packs](const HttpRequest&, const std::vector<std::string>& groups) {
                              return RouteReply::of(packs->versionReply(groups[1]));
                          });
        routes.getAndHead(
            R"(/update/(android|ios)/pack\.zip)",
            [packs](const HttpRequest& request, const std::vector<std::string>& groups) {
                return RouteReply::of(packs->packReply(groups[1], request.ifNoneMatch));
            });
    }
    if (web) {
        const std::string prefix = web->prefix();
        // Dropping the last character relies on the prefix ending in a slash: "/app/" gives
        // "/app", which the next route redirects to the full prefix.
        const std::string bare = prefix.substr(0, prefix.size() - 1);
        routes.getAndHead(escaped(bare),
                          [prefix](const HttpRequest&, const std::vector<std::string>&) {
                              FileReply moved;
                              moved.setText(301, "moved to " + prefix + "\n");
                              moved.addHeader("Location", prefix);
                              return RouteReply::of(moved);
                          });
        // The path arrives as sent, escapes and all.
        routes.getAndHead(escaped(prefix) + "(.*)", [web](const HttpRequest& request,
                                                          const std::vector<std::string>& groups) {
            const std::optional<std::string> path = WebRoot::decodePath(groups[1]);
            // Broken escapes leave no path to look up, so the request is answered with 400 before
            // the web root is asked to serve anything.
            if (!path) {
                FileReply refused;
                refused.setText(400, "the path's escapes are broken\n");
                return RouteReply::of(refused);
            }
            return RouteReply::of(web->serve(*path, request.acceptEncoding, request.ifNoneMatch));
        });
    }
}

}  // namespace pelora::server
