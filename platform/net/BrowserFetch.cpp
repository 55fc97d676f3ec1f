/*
 * Runs HTTP requests through the page's fetch() and gives their answers back to C++ callbacks or
 * to a worker that blocks for them. A request is entered in pending() under its id, the page's
 * script streams the reply, and pelora_browser_fetch_done looks the id up again to run the
 * callback. That map has no lock, so it is touched on the main thread alone. BlockingBrowserFetch
 * posts its request there and sleeps on a condition variable; the worker and the main thread meet
 * in the mutex-guarded Shared.
 */
#include "platform/net/BrowserFetch.h"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

// The page's side of a request: fetch() with an AbortController for the time-out and for
// abortBrowserFetch, the body read chunk by chunk so an oversized one is dropped as soon as
// it is, and the answer copied into the module's memory for pelora_browser_fetch_done.
// A request the C++ side aborted is forgotten here too, so its answer is never delivered.
// clang-format off
EM_JS(void, pelora_browser_fetch_start,
      (int id, const char* method, const char* url, const char* contentType,
       const char* body, int bodyLength, int timeoutMs, double maxBytes, int wantsProgress), {
    const calls = Module.peloraFetches || (Module.peloraFetches = new Map());
    const controller = new AbortController();
    let timedOut = false;
    const timer = setTimeout(() => { timedOut = true; controller.abort(); }, timeoutMs);
    calls.set(id, controller);
    const init = { method: UTF8ToString(method), signal: controller.signal,
                   credentials: "same-origin", cache: "no-store" };
    const type = UTF8ToString(contentType);
    if (type) init.headers = { "Content-Type": type };
    if (bodyLength > 0) init.body = HEAPU8.slice(body, body + bodyLength);
    else if (init.method === "POST") init.body = "";
    // The answer goes to the program from a task of its own: what the program throws is then
    // the page's error, as on the desktop, never swallowed by this request's own handlers.
    const finish = (completed, status, bytes, error) => {
        clearTimeout(timer);
        if (!calls.has(id)) return;
        calls.delete(id);
        setTimeout(() => deliver(completed, status, bytes, error), 0);
    };
    const deliver = (completed, status, bytes, error) => {
        const length = bytes ? bytes.length : 0;
        const data = length ? _malloc(length) : 0;
        if (length) HEAPU8.set(bytes, data);
        const errorLength = lengthBytesUTF8(error) + 1;
        const errorText = _malloc(errorLength);
        stringToUTF8(error, errorText, errorLength);
        _pelora_browser_fetch_done(id, completed, status, data, length, errorText);
    };
    fetch(UTF8ToString(url), init).then(async (response) => {
        const total = Number(response.headers.get("Content-Length")) || 0;
        if (total > maxBytes) {
            // The abort's rejection can only arrive in a later microtask, by which time finish()
            // has forgotten the id, so the size message is the one delivered.
            controller.abort();
            finish(0, 0, null, "the reply is larger than " + maxBytes + " bytes");
            return;
        }
        const chunks = [];
        let received = 0;
        const reader = response.body ? response.body.getReader() : null;
        while (reader) {
            const { done, value } = await reader.read();
            if (done) break;
            received += value.length;
            // Counted again here because Content-Length may be absent or smaller than the decoded
            // body. With a limit of 4194304, a reply of exactly that many bytes passes and one
            // more byte ends it.
            if (received > maxBytes) {
                controller.abort();
                finish(0, 0, null, "the reply is larger than " + maxBytes + " bytes");
                return;
            }
            chunks.push(value);
            // The id may have been aborted while read() was awaited, hence the second look before
            // reporting.
            if (wantsProgress && calls.has(id)) _pelora_browser_fetch_progress(id, received, total);
        }
        const bytes = new Uint8Array(received);
        let at = 0;
        for (const chunk of chunks) { bytes.set(chunk, at); at += chunk.length; }
        finish(1, response.status, bytes, "");
    }).catch((error) => {
        finish(0, 0, null, timedOut ? "timed out after " + timeoutMs + " ms"
                                     : "the request failed: " + String(error && error.message || error));
    });
});

EM_JS(void, pelora_browser_fetch_abort, (int id), {
    const calls = Module.peloraFetches;
    const controller = calls && calls.get(id);
    if (controller) {
        // Forgotten before the abort: the rejection it causes still reaches finish(), which then
        // only clears the timer and delivers nothing.
        calls.delete(id);
        controller.abort();
    }
});
// clang-format on

namespace pelora {

namespace {

struct Pending {
    std::function<void(HttpResponse)> done;
    BrowserFetchProgress progress;
};

// Main thread only, like everything the browser calls back into.
std::unordered_map<BrowserFetchId, Pending>& pending() {
    static std::unordered_map<BrowserFetchId, Pending> calls;
    return calls;
}

BrowserFetchId nextId = 1;

}  // namespace

BrowserFetchId startBrowserFetch(const BrowserFetchRequest& request,
                                 std::function<void(HttpResponse)> done,
                                 BrowserFetchProgress progress) {
    const BrowserFetchId id = nextId++;
    // Read before `progress` is moved into the map on the next line.
    const bool wantsProgress = static_cast<bool>(progress);
    pending().emplace(id, Pending{std::move(done), std::move(progress)});
    // The script copies the strings and the body out of memory before this call returns, so
    // `request` need not outlive it.
    pelora_browser_fetch_start(id, request.method.c_str(), request.url.c_str(),
                               request.contentType.c_str(), request.body.data(),
                               static_cast<int>(request.body.size()),
                               static_cast<int>(request.timeout.count()),
                               static_cast<double>(request.maxBytes), wantsProgress ? 1 : 0);
    return id;
}

void abortBrowserFetch(BrowserFetchId id) {
    // An answer may already be queued for delivery when this runs. The script no longer knows the
    // id then, but erasing the entry here still makes pelora_browser_fetch_done drop that answer.
    if (pending().erase(id) > 0) {
        pelora_browser_fetch_abort(id);
    }
}

// --- Waiting for the main thread from a worker --------------------------------------------

struct BlockingBrowserFetch::Shared {
    // Guards all the fields below.
    std::mutex mutex;
    std::condition_variable changed;
    bool cancelled = false;
    // The request being handed over, and its answer once it came.
    BrowserFetchRequest request;
    BrowserFetchProgress progress;
    // Set from the start of the fetch until its answer or a cancel, so cancel() knows whether
    // there is something to abort.
    std::optional<BrowserFetchId> running;
    std::optional<HttpResponse> answer;
};

namespace {

// Runs on the main thread; `raw` is a heap copy of the shared state's owner.
void startOnMain(void* raw) {
    // Takes over the heap copy made by run(), so it is freed on the early return too.
    std::unique_ptr<std::shared_ptr<BlockingBrowserFetch::Shared>> owner(
        static_cast<std::shared_ptr<BlockingBrowserFetch::Shared>*>(raw));
    std::shared_ptr<BlockingBrowserFetch::Shared> shared = *owner;
    std::lock_guard lock(shared->mutex);
    // A cancel() that came before this task found no id to abort, so the fetch must not be started
    // at all.
    if (shared->cancelled) {
        return;
    }
    // The callback sits in pending() until the answer comes; a weak pointer keeps it from holding
    // the state alive that long.
    std::weak_ptr<BlockingBrowserFetch::Shared> weak = shared;
    // The lock is held across the start so that cancel() sees either no fetch or its id, never a
    // started fetch without one. This cannot deadlock, because the callback, which takes the same
    // lock, never runs inside the call.
    shared->running = startBrowserFetch(
        shared->request,
        [weak](HttpResponse response) {
            if (auto state = weak.lock()) {
                std::lock_guard done(state->mutex);
                state->running.reset();
                state->answer = std::move(response);
                state->changed.notify_all();
            }
        },
        shared->progress);
}

void abortOnMain(int id) {
    abortBrowserFetch(id);
}

}  // namespace

BlockingBrowserFetch::BlockingBrowserFetch() : shared_(std::make_shared<Shared>()) {}

BlockingBrowserFetch::~BlockingBrowserFetch() {
    cancel();
}

HttpResponse BlockingBrowserFetch::run(const BrowserFetchRequest& request,
                                       BrowserFetchProgress progress) {
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->cancelled) {
            HttpResponse response;
            response.error = "cancelled";
            return response;
        }
        shared_->request = request;
        shared_->progress = std::move(progress);
        // A leftover answer would satisfy the wait below at once and be returned for the wrong
        // request.
        shared_->answer.reset();
    }
    // Posted with the mutex released, as startOnMain takes it. The heap copy of the shared_ptr
    // keeps the state alive until that task runs, even if this object is gone by then.
    emscripten_async_run_in_main_runtime_thread(EM_FUNC_SIG_VI, startOnMain,
                                                new std::shared_ptr<Shared>(shared_));
    std::unique_lock lock(shared_->mutex);
    // The predicate is checked before sleeping, so an answer or a cancel that came in between is
    // not missed.
    shared_->changed.wait(lock, [this] { return shared_->cancelled || shared_->answer; });
    // Cancellation wins even when an answer has also arrived.
    if (shared_->answer && !shared_->cancelled) {
        HttpResponse response = std::move(*shared_->answer);
        shared_->answer.reset();
        return response;
    }
    HttpResponse response;
    response.error = "cancelled";
    return response;
}

void BlockingBrowserFetch::cancel() {
    std::optional<BrowserFetchId> running;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->cancelled) {
            return;
        }
        shared_->cancelled = true;
        // Copied out so that the abort happens after the lock is released.
        running = shared_->running;
        shared_->running.reset();
        shared_->changed.notify_all();
    }
    if (running) {
        // abortBrowserFetch touches the unlocked map, so another thread has to post it. If the
        // answer gets there first, the late abort finds no entry and does nothing.
        if (emscripten_is_main_runtime_thread()) {
            abortBrowserFetch(*running);
        } else {
            emscripten_async_run_in_main_runtime_thread(EM_FUNC_SIG_VI, abortOnMain, *running);
        }
    }
}

}  // namespace pelora

extern "C" {

EMSCRIPTEN_KEEPALIVE void pelora_browser_fetch_done(int id, int completed, int status, char* data,
                                                    int length, char* error) {
    // Both buffers were allocated by the script with _malloc and belong to this function, which
    // frees them on every path, including for an aborted id.
    std::unique_ptr<char, decltype(&std::free)> ownedData(data, &std::free);
    std::unique_ptr<char, decltype(&std::free)> ownedError(error, &std::free);
    auto& calls = pelora::pending();
    auto it = calls.find(id);
    if (it == calls.end()) {
        return;
    }
    // Moved out and erased before it is called, so the callback may start or abort requests
    // without disturbing this lookup.
    auto done = std::move(it->second.done);
    calls.erase(it);
    pelora::HttpResponse response;
    // A 404 is still a completed reply: completed is true and status is 404. Only a request that
    // failed in the script arrives with 0 here.
    response.completed = completed != 0;
    response.status = status;
    // The length is passed along because a body may contain zero bytes; an empty one comes as a
    // null pointer.
    if (data && length > 0) {
        response.body.assign(data, static_cast<size_t>(length));
    }
    if (error) {
        response.error = error;
    }
    done(std::move(response));
}

// The counts come as doubles, which hold whole numbers exactly well past the 32-bit range.
EMSCRIPTEN_KEEPALIVE void pelora_browser_fetch_progress(int id, double received, double total) {
    auto& calls = pelora::pending();
    if (auto it = calls.find(id); it != calls.end() && it->second.progress) {
        it->second.progress(static_cast<uint64_t>(received), static_cast<uint64_t>(total));
    }
}
}
