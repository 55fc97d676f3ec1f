#pragma once

#include <chrono>
#include <string>

typedef void CURL;

namespace pelora {

// libcurl's process-wide set-up, done once before the first handle is made by any thread.
// It is never undone: the process ends with it.
void ensureCurlInitialized();

// The transfer rules every request of the app follows, in one place: web addresses only
// (also after a redirect, at most 5, and never from https down to http), peer and host
// always verified against the system's certificates or `caBundle`, and the connection
// time-out.
void applyTransferPolicy(CURL* easy, const std::string& url, const std::string& caBundle,
                         std::chrono::milliseconds connectTimeout);

}  // namespace pelora
