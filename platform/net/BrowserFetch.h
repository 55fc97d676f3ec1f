#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/HttpClient.h"

namespace pelora {

// One request through the browser's fetch(). The browser runs it on the page's own thread;
// its answer arrives there too, from the browser's event loop, never inside the call.
struct BrowserFetchRequest {
    std::string method = "GET";
    std::string url;
    std::string body;
    // Empty: none is sent (a GET); a form POST names application/x-www-form-urlencoded.
    std::string contentType;
    // The whole request, connection included; past it the request ends as a transport error.
    std::chrono::milliseconds timeout{30'000};
    // The largest body kept; a larger reply is abandoned and ends as a transport error.
    uint64_t maxBytes = 4ull << 20;
};

using BrowserFetchId = int;
// Bytes received so far and the total the server announced (0 when it did not).
using BrowserFetchProgress = std::function<void(uint64_t received, uint64_t total)>;

// Main thread. Starts `request`; `done` runs once, later, on the main thread (any status is
// a completed reply; a refused connection, a time-out or an oversized body is not).
BrowserFetchId startBrowserFetch(const BrowserFetchRequest& request,
                                 std::function<void(HttpResponse)> done,
                                 BrowserFetchProgress progress = {});
// Main thread. Aborts the request; its `done` never runs. An id already finished is ignored.
void abortBrowserFetch(BrowserFetchId id);

// For a worker thread whose code is written as blocking requests (a long poll, a steady
// poll, a download): hands the request to the main thread and waits for its answer. Any
// thread may cancel(): the wait then ends at once with error "cancelled", and the request
// is aborted in the browser.
class BlockingBrowserFetch {
  public:
    BlockingBrowserFetch();
    ~BlockingBrowserFetch();
    BlockingBrowserFetch(const BlockingBrowserFetch&) = delete;
    BlockingBrowserFetch& operator=(const BlockingBrowserFetch&) = delete;

    // Worker thread; one request at a time. `progress` runs on the main thread.
    HttpResponse run(const BrowserFetchRequest& request, BrowserFetchProgress progress = {});
    // Thread-safe and final: the request in flight and every later one end as cancelled.
    void cancel();

    // What the worker and the main thread share; its own file's business.
    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace pelora
