/*
 * Checks for a lower-case http or https prefix, cuts it off, and joins the remaining server text
 * and the path behind the matching WebSocket scheme.
 */
#include "platform/net/WebSocketUrl.h"

namespace pelora {

std::optional<std::string> webSocketUrl(const std::string& serverUrl,
                                        const std::string& pathAndQuery) {
    std::string scheme;
    std::string rest;
    if (serverUrl.rfind("http://", 0) == 0) {
        scheme = "ws://";
        rest = serverUrl.substr(7);
    } else if (serverUrl.rfind("https://", 0) == 0) {
        scheme = "wss://";
        rest = serverUrl.substr(8);
    } else {
        return std::nullopt;
    }
    // Since the first character is not a slash, the trimming below cannot empty the text.
    if (rest.empty() || rest.front() == '/') {
        return std::nullopt;
    }
    while (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    return scheme + rest + pathAndQuery;
}

}  // namespace pelora
