#include "platform/net/HttpSession.h"

#include <curl/curl.h>

#include "platform/net/CurlGlobal.h"

namespace pelora {

namespace {

struct Receiving {
    std::string body;
    uint64_t limit = 0;
    bool tooLarge = false;
};

// The body never grows past the limit, so the subtraction cannot wrap. With a limit of 100 and 90
// bytes held, a chunk of 10 fits, while a chunk of 20 is refused whole and the body stays at 90.
size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
    auto& receiving = *static_cast<Receiving*>(userdata);
    const size_t bytes = size * count;
    if (bytes > receiving.limit - receiving.body.size()) {
        receiving.tooLarge = true;
        return CURL_WRITEFUNC_ERROR;
    }
    receiving.body.append(data, bytes);
    return bytes;
}

}  // namespace

// The easy handle keeps its connection between requests; the multi handle is only there
// for its poll, which cancel() can wake from another thread.
struct HttpSession::Handles {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;

    Handles() {
        ensureCurlInitialized();
        multi = curl_multi_init();
        easy = curl_easy_init();
    }
    ~Handles() {
        if (easy) {
            curl_easy_cleanup(easy);
        }
        if (multi) {
            curl_multi_cleanup(multi);
        }
    }
};

HttpSession::HttpSession() : HttpSession(Settings{}) {}

HttpSession::HttpSession(Settings settings)
    : handles_(std::make_unique<Handles>()), settings_(std::move(settings)) {}

HttpSession::~HttpSession() = default;

void HttpSession::cancel() {
    // The flag must be set before the wake-up: a loop woken first could still read false and go
    // back to sleep for up to a second.
    cancelled_.store(true);
    if (handles_->multi) {
        curl_multi_wakeup(handles_->multi);
    }
}

HttpResponse HttpSession::postForm(const std::string& url, const std::string& body,
                                   std::chrono::milliseconds timeout) {
    HttpResponse response;
    if (cancelled_.load()) {
        response.error = "cancelled";
        return response;
    }
    CURL* easy = handles_->easy;
    CURLM* multi = handles_->multi;
    // The constructor does not report a failed curl init, so a null handle is caught here on each
    // request.
    if (!easy || !multi) {
        response.error = "could not set up the request";
        return response;
    }
    // Drops the options of the previous request, which pointed at locals of a call that has ended.
    // Live connections survive a reset.
    curl_easy_reset(easy);
    char errorText[CURL_ERROR_SIZE] = {};
    Receiving receiving;
    receiving.limit = settings_.maxReplyBytes;
    applyTransferPolicy(easy, url, settings_.caBundle, settings_.connectTimeout);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pelora");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &receiving);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // curl does not copy these bytes; `body` outlives the transfer because this call blocks. The
    // explicit size lets the body hold zero bytes.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // A form body is curl's default content type; "Expect: 100-continue" would only delay.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);

    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        if (cancelled_.load()) {
            break;
        }
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                // The message belongs to the multi handle and is gone once the easy handle is
                // removed, so the result is copied out now.
                result = message->data.result;
                done = true;
            }
        }
        if (!done) {
            // A wake-up sent between the flag check and this call is not lost: it makes the poll
            // return at once.
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }
    curl_multi_remove_handle(multi, easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    // `result` is still CURLE_OK after a cancellation, so `done` is tested first. A reply over the
    // limit also ends in a curl write error, so its flag goes before the general code.
    if (!done) {
        response.error = "cancelled";
    } else if (receiving.tooLarge) {
        response.error = "the reply is larger than " + std::to_string(receiving.limit) + " bytes";
    } else if (result != CURLE_OK) {
        response.error = errorText[0] ? errorText : curl_easy_strerror(result);
    } else {
        response.completed = true;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(receiving.body);
    }
    return response;
}

}  // namespace pelora
