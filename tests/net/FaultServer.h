#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tests/net/LocalServer.h"

namespace pelora::test {

// A misbehaving app server: every POST is answered with the fault configured for its path
// (or the default one). It listens on 127.0.0.1 before the constructor returns and stops
// with the object; a slow reply holds the destructor for at most its delay.
class FaultServer {
  public:
    struct Fault {
        long status = 200;
        std::string body;
        // Waits this long before answering.
        std::chrono::milliseconds delay{0};
        // Announces this many bytes, sends `body` and closes the connection: a reply cut
        // off on the wire. 0: the body is sent whole.
        size_t declaredLength = 0;
    };

    FaultServer() {
        local_.server().Post(
            ".*", [this](const httplib::Request& request, httplib::Response& response) {
                const Fault fault = faultFor(request.path);
                if (fault.delay.count() > 0) {
                    std::this_thread::sleep_for(fault.delay);
                }
                response.status = static_cast<int>(fault.status);
                if (fault.declaredLength == 0) {
                    response.set_content(fault.body, "application/json");
                    return;
                }
                response.set_content_provider(
                    fault.declaredLength, "application/json",
                    [body = fault.body](size_t, size_t, httplib::DataSink& sink) {
                        sink.write(body.data(), body.size());
                        return false;  // gives up: the connection closes short of its length
                    });
            });
    }

    void setDefault(Fault fault) {
        std::lock_guard lock(mutex_);
        default_ = std::move(fault);
    }
    void setFault(const std::string& path, Fault fault) {
        std::lock_guard lock(mutex_);
        byPath_[path] = std::move(fault);
    }

    std::string url(const std::string& path) const { return local_.url(path); }

  private:
    Fault faultFor(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto found = byPath_.find(path);
        return found != byPath_.end() ? found->second : default_;
    }

    std::mutex mutex_;
    Fault default_;
    std::map<std::string, Fault> byPath_;
    // Last, so it stops (and joins its handlers) before the faults it reads are gone.
    LocalServer local_;
};

}  // namespace pelora::test
