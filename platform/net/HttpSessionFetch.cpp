#include "platform/net/BrowserFetch.h"
#include "platform/net/HttpSession.h"

namespace pelora {

// In the browser a worker's request is run by the page's thread (see BlockingBrowserFetch);
// the browser keeps its connections open between requests by itself.
struct HttpSession::Handles {
    BlockingBrowserFetch fetch;
};

HttpSession::HttpSession() : HttpSession(Settings{}) {}

HttpSession::HttpSession(Settings settings)
    : handles_(std::make_unique<Handles>()), settings_(std::move(settings)) {}

HttpSession::~HttpSession() = default;

void HttpSession::cancel() {
    cancelled_.store(true);
    handles_->fetch.cancel();
}

HttpResponse HttpSession::postForm(const std::string& url, const std::string& body,
                                   std::chrono::milliseconds timeout) {
    if (cancelled_.load()) {
        HttpResponse response;
        response.error = "cancelled";
        return response;
    }
    BrowserFetchRequest request;
    request.method = "POST";
    request.url = url;
    request.body = body;
    request.contentType = "application/x-www-form-urlencoded";
    request.timeout = timeout;
    request.maxBytes = settings_.maxReplyBytes;
    return handles_->fetch.run(request);
}

}  // namespace pelora
