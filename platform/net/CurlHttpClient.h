#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/base/Lifetime.h"
#include "platform/net/HttpClient.h"

namespace pelora {

// HttpClient over libcurl. One worker thread runs every transfer at once (curl multi) and
// posts each completion to the main thread; it never touches app state itself.
// Destroying the client aborts the transfers still running and drops every completion that
// has not run yet, so no callback ever arrives after the client is gone. The poster must
// outlive the client.
class CurlHttpClient final : public HttpClient {
  public:
    struct Settings {
        std::chrono::milliseconds connectTimeout{10'000};
        // The whole transfer, connection included.
        std::chrono::milliseconds totalTimeout{30'000};
        // Certificate bundle to trust instead of the system's (empty: the system's).
        // Peer and host verification stay on whatever is set here.
        std::string caBundle;
        // The largest reply body kept, counted after unpacking (a compressed reply is
        // measured by what it unpacks to). A reply past it is aborted and completes as a
        // transport error. Replies are a few kilobytes; packs have their own downloader.
        uint64_t maxReplyBytes = 4ull << 20;
    };

    explicit CurlHttpClient(MainThreadPoster poster);
    CurlHttpClient(MainThreadPoster poster, Settings settings);
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    void get(const std::string& url, HttpCallback done) override;
    // An empty content type sends curl's form default, application/x-www-form-urlencoded.
    void post(const std::string& url, const std::string& body, const std::string& contentType,
              HttpCallback done) override;

  private:
    struct Request;
    class Worker;

    void start(std::unique_ptr<Request> request);

    MainThreadPoster poster_;
    // Completions check this from the main thread; the destructor (also on the main thread)
    // expires it, so a completion either runs before the client goes or never.
    LifetimeToken lifetime_;
    std::unique_ptr<Worker> worker_;
};

}  // namespace pelora
