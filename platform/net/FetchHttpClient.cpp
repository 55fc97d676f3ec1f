#include "platform/net/FetchHttpClient.h"

#include <utility>

namespace pelora {

FetchHttpClient::FetchHttpClient() : FetchHttpClient(Settings{}) {}

FetchHttpClient::FetchHttpClient(Settings settings) : settings_(settings) {}

FetchHttpClient::~FetchHttpClient() {
    lifetime_.expire();
    for (const BrowserFetchId id : running_) {
        abortBrowserFetch(id);
    }
}

void FetchHttpClient::get(const std::string& url, HttpCallback done) {
    BrowserFetchRequest request;
    request.url = url;
    start(std::move(request), std::move(done));
}

void FetchHttpClient::post(const std::string& url, const std::string& body,
                           const std::string& contentType, HttpCallback done) {
    BrowserFetchRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.contentType =
        contentType.empty() ? std::string("application/x-www-form-urlencoded") : contentType;
    start(std::move(request), std::move(done));
}

void FetchHttpClient::start(BrowserFetchRequest request, HttpCallback done) {
    request.timeout = settings_.totalTimeout;
    request.maxBytes = settings_.maxReplyBytes;
    // The id is known only once the request started; the completion finds it through this
    // cell, which outlives neither the client (the watch) nor the request.
    auto id = std::make_shared<BrowserFetchId>(0);
    *id = startBrowserFetch(request, [this, alive = lifetime_.watch(), id,
                                      done = std::move(done)](HttpResponse response) {
        if (alive.expired()) {
            return;
        }
        running_.erase(*id);
        if (done) {
            done(response);
        }
    });
    running_.insert(*id);
}

}  // namespace pelora
