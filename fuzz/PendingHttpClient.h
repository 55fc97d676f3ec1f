#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/net/HttpClient.h"

namespace pelora::fuzz {

// An HttpClient that holds only the requests still waiting, so a run of millions of inputs
// keeps no history. Answers travel as the real client's do: through the main-thread
// poster when there is one, never inside post().
class PendingHttpClient : public HttpClient {
  public:
    struct Request {
        std::string url;
        std::string body;
        HttpCallback done;
    };

    explicit PendingHttpClient(MainThreadPoster poster = {}) : poster_(std::move(poster)) {}

    void get(const std::string& url, HttpCallback done) override {
        pending_.push_back({url, "", std::move(done)});
    }
    void post(const std::string& url, const std::string& body, const std::string&,
              HttpCallback done) override {
        pending_.push_back({url, body, std::move(done)});
    }

    const std::vector<Request>& pending() const { return pending_; }

    // Answers every waiting request with the same reply, oldest first; one not
    // `completed` is a connection that ended part-way, as the real client reports it.
    void answerAll(long status, const std::string& body, bool completed = true) {
        std::vector<Request> waiting = std::exchange(pending_, {});
        for (Request& request : waiting) {
            HttpResponse reply;
            reply.completed = completed;
            if (!completed) {
                reply.error = "the connection ended before the reply was whole";
            }
            reply.status = status;
            reply.body = body;
            deliver(std::move(request.done), std::move(reply));
        }
    }
    void forget() { pending_.clear(); }

  private:
    void deliver(HttpCallback done, HttpResponse reply) {
        if (!done) {
            return;
        }
        if (!poster_) {
            done(reply);
            return;
        }
        poster_([done = std::move(done), reply = std::move(reply)] { done(reply); });
    }

    MainThreadPoster poster_;
    std::vector<Request> pending_;
};

}  // namespace pelora::fuzz
