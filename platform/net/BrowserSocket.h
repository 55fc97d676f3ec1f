#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace pelora {

// One WebSocket of the page's, for a worker thread whose code is written as blocking reads
// (the room's reader). The browser opens and reads it on the page's own thread; what it
// hears is queued here for the worker, which waits for it with a limit of its own.
class BlockingBrowserSocket {
  public:
    struct Event {
        enum class Kind { Opened, Text, Closed };
        Kind kind = Kind::Closed;
        // Kind::Text: the frame's text.
        std::string text;
        // Kind::Closed: the close code (1006 for a socket that failed or never opened) and
        // the reason, from the server or from this side.
        int code = 0;
        std::string reason;
    };

    // Any thread: starts opening `url` (ws:// or wss://). A text frame longer than
    // `maxFrameBytes`, a binary frame, or more than `maxQueuedBytes` heard and not yet taken
    // closes the socket.
    BlockingBrowserSocket(const std::string& url, size_t maxFrameBytes, size_t maxQueuedBytes);
    // Closes the socket; nothing it hears afterwards is kept.
    ~BlockingBrowserSocket();
    BlockingBrowserSocket(const BlockingBrowserSocket&) = delete;
    BlockingBrowserSocket& operator=(const BlockingBrowserSocket&) = delete;

    // Worker thread: the next event, waiting at most `limit`; nothing when none came. After
    // a Closed event there are no more.
    std::optional<Event> next(std::chrono::milliseconds limit);
    // Any thread: sends a text frame, once the socket is open (dropped otherwise).
    void send(const std::string& text);

    // What the worker and the page's thread share; its own file's business.
    struct Shared;

  private:
    int id_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace pelora
