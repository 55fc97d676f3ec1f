#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/base/Lifetime.h"
#include "platform/net/BrowserFetch.h"
#include "platform/net/HttpClient.h"

namespace pelora {

// HttpClient over the browser's fetch(), for the web build. The browser runs the transfers
// and answers on the main thread, so no worker is needed. Destroying the client aborts the
// requests still running; none of their callbacks runs afterwards.
class FetchHttpClient final : public HttpClient {
  public:
    struct Settings {
        std::chrono::milliseconds totalTimeout{30'000};
        uint64_t maxReplyBytes = 4ull << 20;
    };

    FetchHttpClient();
    explicit FetchHttpClient(Settings settings);
    ~FetchHttpClient() override;
    FetchHttpClient(const FetchHttpClient&) = delete;
    FetchHttpClient& operator=(const FetchHttpClient&) = delete;

    void get(const std::string& url, HttpCallback done) override;
    // An empty content type sends a form (application/x-www-form-urlencoded).
    void post(const std::string& url, const std::string& body, const std::string& contentType,
              HttpCallback done) override;

  private:
    void start(BrowserFetchRequest request, HttpCallback done);

    Settings settings_;
    std::unordered_set<BrowserFetchId> running_;
    LifetimeToken lifetime_;
};

}  // namespace pelora
