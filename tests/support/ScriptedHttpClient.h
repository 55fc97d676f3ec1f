#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/HttpClient.h"

namespace pelora::test {

// An HttpClient whose replies the test writes. Every request is recorded as sent; the test
// answers any of them later, in any order, and the completion travels as the real client's
// does: through the main-thread poster, never inside get()/post(), and never after the
// client is gone.
class ScriptedHttpClient : public HttpClient {
  public:
    struct Request {
        std::string method;  // "GET" or "POST"
        std::string url;
        std::string body;
        std::string contentType;
        bool answered = false;
    };

    // Without a poster the completion runs inside respond()/fail() itself, which is still
    // after the call that made the request has returned.
    explicit ScriptedHttpClient(MainThreadPoster poster = {}) : poster_(std::move(poster)) {}
    ~ScriptedHttpClient() override = default;

    void get(const std::string& url, HttpCallback done) override {
        record({"GET", url, "", ""}, std::move(done));
    }

    void post(const std::string& url, const std::string& body, const std::string& contentType,
              HttpCallback done) override {
        record({"POST", url, body, contentType}, std::move(done));
    }

    // Every request made so far, oldest first; the index is the request's number.
    const std::vector<Request>& requests() const { return requests_; }
    const Request& request(size_t index) const { return requests_.at(index); }
    const Request& lastRequest() const {
        if (requests_.empty()) {
            throw std::logic_error("ScriptedHttpClient: no request was made");
        }
        return requests_.back();
    }
    size_t pendingCount() const {
        size_t count = 0;
        for (const Request& r : requests_) {
            count += r.answered ? 0 : 1;
        }
        return count;
    }

    // A complete reply with `status` and `body` to request number `index`.
    void respond(size_t index, long status, std::string body) {
        HttpResponse reply;
        reply.completed = true;
        reply.status = status;
        reply.body = std::move(body);
        deliver(index, std::move(reply));
    }

    // A transport failure (refused, time-out, ...) of request number `index`.
    void fail(size_t index, std::string error = "connection refused") {
        HttpResponse reply;
        reply.error = std::move(error);
        deliver(index, std::move(reply));
    }

    // Answers the oldest request that has no answer yet.
    void respondNext(long status, std::string body) {
        respond(oldestPending(), status, std::move(body));
    }
    void failNext(std::string error = "connection refused") {
        fail(oldestPending(), std::move(error));
    }

  private:
    void record(Request request, HttpCallback done) {
        requests_.push_back(std::move(request));
        callbacks_.push_back(std::move(done));
    }

    size_t oldestPending() const {
        for (size_t i = 0; i < requests_.size(); ++i) {
            if (!requests_[i].answered) {
                return i;
            }
        }
        throw std::logic_error("ScriptedHttpClient: no request is waiting for an answer");
    }

    void deliver(size_t index, HttpResponse reply) {
        if (index >= requests_.size()) {
            throw std::logic_error("ScriptedHttpClient: no request number " +
                                   std::to_string(index));
        }
        if (requests_[index].answered) {
            throw std::logic_error("ScriptedHttpClient: request " + std::to_string(index) + " (" +
                                   requests_[index].url + ") was already answered");
        }
        requests_[index].answered = true;
        HttpCallback done = std::move(callbacks_[index]);
        if (!poster_) {
            if (done) {
                done(reply);
            }
            return;
        }
        std::weak_ptr<int> alive = alive_;
        poster_([alive, done = std::move(done), reply = std::move(reply)] {
            if (alive.lock() && done) {
                done(reply);
            }
        });
    }

    MainThreadPoster poster_;
    std::vector<Request> requests_;
    std::vector<HttpCallback> callbacks_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace pelora::test
