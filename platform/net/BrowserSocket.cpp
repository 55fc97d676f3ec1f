#include "platform/net/BrowserSocket.h"

#include <emscripten.h>
#include <emscripten/threading.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <utility>

// The page's side: one WebSocket per id, its events handed to pelora_browser_socket_event
// (0 opened, 1 a text frame, 2 closed). A socket closed from this side hears nothing more.
// The program is told from a task of its own, as with fetch: what it throws is then the
// page's error.
// clang-format off
EM_JS(void, pelora_browser_socket_open, (int id, const char* url, double maxFrameBytes), {
    const sockets = Module.peloraSockets || (Module.peloraSockets = new Map());
    const tell = (kind, code, text) => {
        if (!sockets.has(id)) return;
        if (kind === 2) sockets.delete(id);
        setTimeout(() => {
            const length = lengthBytesUTF8(text) + 1;
            const copy = _malloc(length);
            stringToUTF8(text, copy, length);
            _pelora_browser_socket_event(id, kind, code, copy);
        }, 0);
    };
    let socket;
    try {
        socket = new WebSocket(UTF8ToString(url));
    } catch (error) {
        sockets.set(id, null);
        tell(2, 1006, "the socket could not be made: " + String(error && error.message || error));
        return;
    }
    sockets.set(id, socket);
    socket.onopen = () => tell(0, 0, "");
    socket.onmessage = (event) => {
        const text = event.data;
        if (typeof text !== "string" || lengthBytesUTF8(text) > maxFrameBytes) {
            const why = typeof text !== "string" ? "a binary frame" : "a frame too large";
            socket.onmessage = socket.onclose = socket.onerror = null;
            socket.close(1000, why);
            tell(2, 1009, why);
            return;
        }
        tell(1, 0, text);
    };
    // A failure comes with a close event after it, which says all there is to say.
    socket.onerror = () => {};
    socket.onclose = (event) => tell(2, event.code, event.reason);
});

EM_JS(void, pelora_browser_socket_send, (int id, const char* text), {
    const socket = Module.peloraSockets && Module.peloraSockets.get(id);
    if (socket && socket.readyState === 1) socket.send(UTF8ToString(text));
});

// A page may close a socket only with 1000 or a code of its own (3000-4999); the reason
// says why.
EM_JS(void, pelora_browser_socket_close, (int id, const char* reason), {
    const sockets = Module.peloraSockets;
    const socket = sockets && sockets.get(id);
    if (!sockets || !sockets.has(id)) return;
    sockets.delete(id);
    if (!socket) return;
    socket.onopen = socket.onmessage = socket.onclose = socket.onerror = null;
    if (socket.readyState <= 1) socket.close(1000, UTF8ToString(reason));
});
// clang-format on

namespace pelora {

struct BlockingBrowserSocket::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Event> events;
    size_t queuedBytes = 0;
    bool closed = false;
    size_t maxQueuedBytes = 0;
};

namespace {

// Main thread only, like everything the browser calls back into.
std::unordered_map<int, std::weak_ptr<BlockingBrowserSocket::Shared>>& sockets() {
    static std::unordered_map<int, std::weak_ptr<BlockingBrowserSocket::Shared>> open;
    return open;
}

std::atomic<int> nextSocketId{1};

struct OpenCall {
    int id;
    std::string url;
    size_t maxFrameBytes;
    std::weak_ptr<BlockingBrowserSocket::Shared> shared;
};

struct SendCall {
    int id;
    std::string text;
};

void openOnMain(void* raw) {
    std::unique_ptr<OpenCall> call(static_cast<OpenCall*>(raw));
    sockets()[call->id] = call->shared;
    pelora_browser_socket_open(call->id, call->url.c_str(),
                               static_cast<double>(call->maxFrameBytes));
}

void sendOnMain(void* raw) {
    std::unique_ptr<SendCall> call(static_cast<SendCall*>(raw));
    pelora_browser_socket_send(call->id, call->text.c_str());
}

void closeOnMain(int id) {
    sockets().erase(id);
    pelora_browser_socket_close(id, "the reader is done");
}

// Runs `call` on the main thread: at once when already there, else queued in order behind
// whatever this thread asked for before.
void onMain(void (*call)(void*), void* argument) {
    if (emscripten_is_main_runtime_thread()) {
        call(argument);
    } else {
        emscripten_async_run_in_main_runtime_thread(EM_FUNC_SIG_VI, call, argument);
    }
}

}  // namespace

BlockingBrowserSocket::BlockingBrowserSocket(const std::string& url, size_t maxFrameBytes,
                                             size_t maxQueuedBytes)
    : id_(nextSocketId++), shared_(std::make_shared<Shared>()) {
    shared_->maxQueuedBytes = maxQueuedBytes;
    onMain(openOnMain, new OpenCall{id_, url, maxFrameBytes, shared_});
}

BlockingBrowserSocket::~BlockingBrowserSocket() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closed = true;
        shared_->events.clear();
    }
    if (emscripten_is_main_runtime_thread()) {
        closeOnMain(id_);
    } else {
        emscripten_async_run_in_main_runtime_thread(EM_FUNC_SIG_VI, closeOnMain, id_);
    }
}

std::optional<BlockingBrowserSocket::Event> BlockingBrowserSocket::next(
    std::chrono::milliseconds limit) {
    std::unique_lock lock(shared_->mutex);
    if (!shared_->changed.wait_for(lock, limit, [this] { return !shared_->events.empty(); })) {
        return std::nullopt;
    }
    Event event = std::move(shared_->events.front());
    shared_->events.pop_front();
    shared_->queuedBytes -= event.text.size();
    return event;
}

void BlockingBrowserSocket::send(const std::string& text) {
    onMain(sendOnMain, new SendCall{id_, text});
}

}  // namespace pelora

extern "C" {

EMSCRIPTEN_KEEPALIVE void pelora_browser_socket_event(int id, int kind, int code, char* text) {
    using pelora::BlockingBrowserSocket;
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    auto& open = pelora::sockets();
    const auto it = open.find(id);
    if (it == open.end()) {
        return;
    }
    const std::shared_ptr<BlockingBrowserSocket::Shared> shared = it->second.lock();
    if (!shared) {
        open.erase(it);
        return;
    }
    BlockingBrowserSocket::Event event;
    event.kind = kind == 0   ? BlockingBrowserSocket::Event::Kind::Opened
                 : kind == 1 ? BlockingBrowserSocket::Event::Kind::Text
                             : BlockingBrowserSocket::Event::Kind::Closed;
    if (event.kind == BlockingBrowserSocket::Event::Kind::Closed) {
        event.code = code;
        event.reason = text ? text : "";
        open.erase(it);
    } else if (event.kind == BlockingBrowserSocket::Event::Kind::Text && text) {
        event.text = text;
    }
    bool overflowed = false;
    {
        std::lock_guard lock(shared->mutex);
        if (shared->closed) {
            return;
        }
        if (event.kind == BlockingBrowserSocket::Event::Kind::Text &&
            shared->queuedBytes + event.text.size() > shared->maxQueuedBytes) {
            // A reader that falls this far behind is closed; it resumes from what it had.
            overflowed = true;
            event = {};
            event.code = 1008;
            event.reason = "the reader fell too far behind";
        }
        if (event.kind == BlockingBrowserSocket::Event::Kind::Closed) {
            shared->closed = true;
        }
        shared->queuedBytes += event.text.size();
        shared->events.push_back(std::move(event));
        shared->changed.notify_all();
    }
    if (overflowed) {
        open.erase(id);
        pelora_browser_socket_close(id, "the reader fell too far behind");
    }
}

}  // extern "C"
