#pragma once

#include <optional>
#include <string>

namespace pelora {

// The WebSocket address of `pathAndQuery` (starting with '/') on the server at `serverUrl`:
// http:// becomes ws://, https:// wss://, and the server's own path stays in front (without
// its trailing slashes). Nothing for any other scheme or for a server with no host.
std::optional<std::string> webSocketUrl(const std::string& serverUrl,
                                        const std::string& pathAndQuery);

}  // namespace pelora
