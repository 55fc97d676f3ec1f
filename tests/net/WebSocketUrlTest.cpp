/*
 * Runs webSocketUrl over a table of server addresses with one fixed path, and checks for each the
 * socket address that comes back or that there is none.
 */
#include "platform/net/WebSocketUrl.h"

#include <gtest/gtest.h>

namespace pelora {
namespace {

TEST(WebSocketUrlTest, TheServersSchemeHostAndPathCarryOver) {
    // The query must come through untouched, and slashes at the end of the server's own path go
    // first: /a/b// joins as /a/b/room/socket, with a single slash between.
    const std::string path = "/room/socket?machineId=7&after=3";
    const struct {
        const char* server;
        std::optional<std::string> socket;
    } cases[] = {
        {"http://127.0.0.1:8090", "ws://127.0.0.1:8090" + path},
        {"https://play.example.com", "wss://play.example.com" + path},
        {"http://example.com/pelora/", "ws://example.com/pelora" + path},
        {"https://example.com:8443/a/b//", "wss://example.com:8443/a/b" + path},
        // Nothing to speak to: no host, or a scheme with no socket of its own.
        {"http://", std::nullopt},
        {"https:///room", std::nullopt},
        {"ftp://example.com", std::nullopt},
        {"ws://example.com", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(webSocketUrl(c.server, path), c.socket) << c.server;
    }
}

}  // namespace
}  // namespace pelora
