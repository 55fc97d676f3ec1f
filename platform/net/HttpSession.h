#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/net/HttpClient.h"

namespace pelora {

// Blocking HTTP for a worker thread of its own (a long poll, a steady poll): one request at
// a time on the calling thread, over a connection that stays open between requests. Any
// other thread may cancel it, which ends the request in flight at once, not when its
// time-out runs out, so a worker holding a long poll can be stopped without waiting for it.
// The same transfer rules hold as for CurlHttpClient.
class HttpSession {
  public:
    struct Settings {
        std::chrono::milliseconds connectTimeout{10'000};
        // The largest reply body kept; a larger one completes as a transport error.
        uint64_t maxReplyBytes = 4ull << 20;
        std::string caBundle;
    };

    HttpSession();
    explicit HttpSession(Settings settings);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // A form POST (application/x-www-form-urlencoded) that gives up after `timeout`, the
    // connection included. Once cancelled, it returns at once with `error` "cancelled".
    HttpResponse postForm(const std::string& url, const std::string& body,
                          std::chrono::milliseconds timeout);

    // Thread-safe and final: the request in flight and every later one end as cancelled.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

  private:
    struct Handles;
    std::unique_ptr<Handles> handles_;
    const Settings settings_;
    std::atomic<bool> cancelled_{false};
};

// `text` escaped for a form body or a query: letters, digits and -._~ stay, every other
// byte becomes %XX.
std::string formEscape(std::string_view text);

}  // namespace pelora
