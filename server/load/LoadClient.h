#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora::load {

// One field of a request envelope: quoted text or a bare value (a number, a list).
struct Field {
    std::string name;
    std::string value;
    bool bare = false;
};

// The body the app posts: requestData={'name':'value', ...} as a form field. The binding
// request sends a JSON object's members instead.
std::string envelopeBody(const std::vector<Field>& fields);
std::string jsonEnvelopeBody(const nlohmann::json& members);
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);

// What came of one request, classified the way the run reports it.
struct Outcome {
    enum class Kind { Ok, Refused, Transport, Status, NotJson };
    Kind kind = Kind::Transport;
    nlohmann::json reply;                        // the parsed reply when there was one
    std::string resultCode;                      // of a refusal
    std::string detail;                          // transport error or status, for the error table
    std::chrono::steady_clock::time_point sent;  // when the request went out
    bool ok() const { return kind == Kind::Ok; }
};

// Latencies and error counts of all players, merged under one lock at the end of each
// request; a player's thread holds it for a push_back only.
class Stats {
  public:
    void record(const std::string& endpoint, double milliseconds);
    void count(const std::string& kind);
    std::vector<double> latencies() const;
    std::map<std::string, int64_t> counts() const;
    int64_t requests() const;

  private:
    mutable std::mutex mutex_;
    std::vector<double> latencies_;
    std::map<std::string, int64_t> counts_;
};

// Where the load goes: a server of the run's own or a balancer in front of several.
struct Address {
    std::string host = "127.0.0.1";
    int port = 0;
};

// A player's connection to the server: one kept-alive connection, as the app's HTTP client
// keeps one, re-opened after a failure. A balancer's 502, 503 or 504 is a transport failure:
// the reply was lost between the balancer and a server, and the request may have happened.
class Connection {
  public:
    Connection(const Address& address, Stats& stats);

    // An endpoint of the app (`startGame.json`) with its envelope body.
    Outcome endpoint(const std::string& name, const std::string& body);
    // A form POST of the room channel or the sandbox (`/room/join`, `/sandbox/confirm`).
    Outcome form(const std::string& path, const std::string& body,
                 std::chrono::seconds readTimeout = std::chrono::seconds(10));

  private:
    Outcome post(const std::string& path, const std::string& label, const std::string& body,
                 std::chrono::seconds readTimeout);

    httplib::Client client_;
    Stats& stats_;
};

}  // namespace pelora::load
