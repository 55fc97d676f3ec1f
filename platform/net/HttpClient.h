#pragma once

#include <functional>
#include <string>

namespace pelora {

// Runs a closure on the app's main thread (the Director's task queue).
using MainThreadPoster = std::function<void(std::function<void()>)>;

struct HttpResponse {
    // True when a complete reply arrived (any status); false on a transport error or
    // time-out, with `error` saying why.
    bool completed = false;
    long status = 0;
    std::string body;
    std::string error;
};

using HttpCallback = std::function<void(const HttpResponse&)>;

// Completions always arrive on the main thread, after the call has returned.
class HttpClient {
  public:
    virtual ~HttpClient() = default;
    virtual void get(const std::string& url, HttpCallback done) = 0;
    virtual void post(const std::string& url, const std::string& body,
                      const std::string& contentType, HttpCallback done) = 0;
};

}  // namespace pelora
