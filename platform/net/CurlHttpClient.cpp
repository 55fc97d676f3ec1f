/*
 * Runs HTTP transfers on one background thread and reports each result through the main-thread
 * poster. A call packs its arguments into a Request and queues it; the worker sets up a curl easy
 * handle, adds it to the multi handle and matches the finished transfer back to its Request. The
 * queue and the stop flag are shared under a mutex, while the list of running requests stays local
 * to the worker thread. On destruction callbacks are cut off first, then the thread is joined.
 */
#include "platform/net/CurlHttpClient.h"

#include <curl/curl.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/CurlGlobal.h"

namespace pelora {

// Held by unique_ptr so its address stays fixed: curl keeps raw pointers to the body, the error
// buffer and the Request itself while the easy handle is in use.
struct CurlHttpClient::Request {
    std::string url;
    bool isPost = false;
    std::string body;
    std::string contentType;
    HttpCallback done;

    // Owned by the worker once the request is handed over.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string received;
    uint64_t maxReceived = 0;
    bool tooLarge = false;
    char errorText[CURL_ERROR_SIZE] = {};

    // The easy handle goes first because it still refers to the header list. Freeing a null list
    // is harmless, as for a GET.
    ~Request() {
        if (easy) {
            curl_easy_cleanup(easy);
        }
        curl_slist_free_all(headers);
    }
};

// Owns the curl multi handle and the thread that drives it. Requests arrive through a
// locked queue; curl_multi_wakeup() interrupts the worker's wait so they start at once.
class CurlHttpClient::Worker {
  public:
    using Finished = std::function<void(std::unique_ptr<Request>, HttpResponse)>;

    Worker(Settings settings, Finished finished)
        : settings_(std::move(settings)), finished_(std::move(finished)) {
        ensureCurlInitialized();
        multi_ = curl_multi_init();
        // Started last, since run() uses the multi handle at once.
        thread_ = std::thread([this] { run(); });
    }

    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Cuts short a wait that could otherwise last up to a second. The thread must be joined
        // before the multi handle it uses is cleaned up. Requests still queued or running are
        // dropped without a call to finished_.
        curl_multi_wakeup(multi_);
        thread_.join();
        curl_multi_cleanup(multi_);
    }

    void enqueue(std::unique_ptr<Request> request) {
        {
            std::lock_guard lock(mutex_);
            queued_.push_back(std::move(request));
        }
        // A wakeup sent while the worker is not waiting still counts: its next poll returns at
        // once, so a request queued just after the swap in run() is not left waiting.
        curl_multi_wakeup(multi_);
    }

  private:
    void run() {
        std::vector<std::unique_ptr<Request>> running;
        for (;;) {
            std::vector<std::unique_ptr<Request>> arrived;
            {
                std::lock_guard lock(mutex_);
                if (stopping_) {
                    break;
                }
                // Takes the whole queue in one step, so set-up and completions run without the
                // lock and enqueue() is not held up by them.
                arrived.swap(queued_);
            }
            for (auto& request : arrived) {
                if (configure(*request)) {
                    curl_multi_add_handle(multi_, request->easy);
                    running.push_back(std::move(request));
                } else {
                    HttpResponse failed;
                    failed.error = "could not set up the request";
                    finished_(std::move(request), std::move(failed));
                }
            }

            int stillRunning = 0;
            curl_multi_perform(multi_, &stillRunning);
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                if (message->msg != CURLMSG_DONE) {
                    continue;
                }
                // Copied out now because the message is no longer valid once its handle is removed
                // from the multi handle.
                const CURLcode result = message->data.result;
                for (auto it = running.begin(); it != running.end(); ++it) {
                    if ((*it)->easy == message->easy_handle) {
                        std::unique_ptr<Request> done = std::move(*it);
                        running.erase(it);
                        curl_multi_remove_handle(multi_, done->easy);
                        // Built while the Request still owns its easy handle, which the status
                        // code is read from.
                        HttpResponse response = responseOf(*done, result);
                        finished_(std::move(done), std::move(response));
                        break;
                    }
                }
            }
            curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
        // Handles leave the multi handle before the Requests, destroyed when this function
        // returns, clean them up.
        for (auto& request : running) {
            curl_multi_remove_handle(multi_, request->easy);
        }
    }

    bool configure(Request& r) {
        r.easy = curl_easy_init();
        if (!r.easy) {
            return false;
        }
        CURL* easy = r.easy;
        applyTransferPolicy(easy, r.url, settings_.caBundle, settings_.connectTimeout);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(settings_.totalTimeout.count()));
        // Keeps curl from using signals for time-outs, which do not suit a transfer run off the
        // main thread.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pelora");
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, r.errorText);
        r.maxReceived = settings_.maxReplyBytes;
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r);
        if (r.isPost) {
            curl_easy_setopt(easy, CURLOPT_POST, 1L);
            // Curl does not copy this data, so r.body must stay unchanged until the transfer ends.
            // The explicit size below lets a body contain zero bytes.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body.data());
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            if (!r.contentType.empty()) {
                r.headers =
                    curl_slist_append(r.headers, ("Content-Type: " + r.contentType).c_str());
            }
            // A large body would otherwise wait a second for "100 Continue".
            r.headers = curl_slist_append(r.headers, "Expect:");
            curl_easy_setopt(easy, CURLOPT_HTTPHEADER, r.headers);
        }
        return true;
    }

    // Curl hands over the body already unpacked, so the cap holds for what a compressed
    // reply unpacks to, not only for what crossed the wire.
    static size_t appendBody(char* data, size_t size, size_t count, void* userdata) {
        auto& request = *static_cast<Request*>(userdata);
        const size_t bytes = size * count;
        // The received size never passes the cap, so this subtraction cannot wrap. With a cap of
        // 100 and 90 bytes held, a chunk of 10 is kept and one of 11 aborts the transfer.
        if (bytes > request.maxReceived - request.received.size()) {
            request.tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        request.received.append(data, bytes);
        return bytes;
    }

    static HttpResponse responseOf(Request& r, CURLcode result) {
        HttpResponse response;
        // Checked before the curl result, because an aborted write also ends as a curl error and
        // would hide the real reason.
        if (r.tooLarge) {
            response.error = "the reply is larger than " + std::to_string(r.maxReceived) + " bytes";
            return response;
        }
        if (result != CURLE_OK) {
            response.error = r.errorText[0] ? r.errorText : curl_easy_strerror(result);
            return response;
        }
        // Set for any HTTP status, so a 404 counts as completed too; callers must look at the
        // status themselves.
        response.completed = true;
        curl_easy_getinfo(r.easy, CURLINFO_RESPONSE_CODE, &response.status);
        response.body = std::move(r.received);
        return response;
    }

    const Settings settings_;
    const Finished finished_;
    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Request>> queued_;
    std::thread thread_;
};

CurlHttpClient::CurlHttpClient(MainThreadPoster poster)
    : CurlHttpClient(std::move(poster), Settings{}) {}

CurlHttpClient::CurlHttpClient(MainThreadPoster poster, Settings settings)
    : poster_(std::move(poster)) {
    // The worker calls this from its own thread: it only hands the finished request to
    // the main thread, where the alive check and the callback run.
    worker_ = std::make_unique<Worker>(
        std::move(settings), [poster = poster_, alive = lifetime_.watch()](
                                 std::unique_ptr<Request> request, HttpResponse response) {
            // The callback is moved out first, as it has to survive the Request. The closure
            // posted below captures no pointer to the client, only the weak token, so it can still
            // run after the client is gone.
            HttpCallback done = std::move(request->done);
            request.reset();  // Frees the curl handle on the worker, where it was used.
            poster([alive, done = std::move(done), response = std::move(response)] {
                if (!alive.expired() && done) {
                    done(response);
                }
            });
        });
}

CurlHttpClient::~CurlHttpClient() {
    // Expired before the join, so a completion the worker posts while it is stopping finds the
    // token gone and does nothing.
    lifetime_.expire();
    worker_.reset();
}

void CurlHttpClient::get(const std::string& url, HttpCallback done) {
    auto request = std::make_unique<Request>();
    request->url = url;
    request->done = std::move(done);
    start(std::move(request));
}

void CurlHttpClient::post(const std::string& url, const std::string& body,
                          const std::string& contentType, HttpCallback done) {
    auto request = std::make_unique<Request>();
    request->url = url;
    request->isPost = true;
    request->body = body;
    request->contentType = contentType;
    request->done = std::move(done);
    start(std::move(request));
}

void CurlHttpClient::start(std::unique_ptr<Request> request) {
    worker_->enqueue(std::move(request));
}

}  // namespace pelora
