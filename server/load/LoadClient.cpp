/*
 * Turns app-style requests into form bodies, sends them over one HTTP client per connection and
 * sorts what comes back into a few outcomes. The body builders percent-encode their text;
 * Connection posts it, times the exchange and fills an Outcome, testing in turn for a lost reply,
 * a gateway status, another bad status, a body that is no JSON object, and then success or
 * refusal. Latencies and named counts go to a Stats shared between threads under its mutex, and
 * its readers get copies.
 */
#include "server/load/LoadClient.h"

namespace pelora::load {

namespace {

std::string percentEncode(const std::string& bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // A plain char may be negative; as an unsigned byte it gives indexes 0 to 15 below. Byte
        // 195 becomes %C3: 195 >> 4 is 12, 195 & 15 is 3.
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Escapes backslash and single quote, so O'Neil becomes 'O\'Neil' and the value cannot end its own
// quotes early.
std::string quoted(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\\' || c == '\'') {
            out += '\\';
        }
        out += c;
    }
    return out + "'";
}

}  // namespace

std::string envelopeBody(const std::vector<Field>& fields) {
    std::string text = "{";
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        // A bare value is written as given, so its caller must pass text that stands on its own,
        // such as -1 or [4,7].
        text += quoted(fields[i].name) + ":" +
                (fields[i].bare ? fields[i].value : quoted(fields[i].value));
    }
    return "requestData=" + percentEncode(text + "}");
}

std::string jsonEnvelopeBody(const nlohmann::json& members) {
    return "requestData=" + percentEncode(members.dump());
}

std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& field : fields) {
        if (!body.empty()) {
            body += '&';
        }
        body += percentEncode(field.first) + "=" + percentEncode(field.second);
    }
    return body;
}

// The endpoint name is not kept: the latencies of all endpoints form one list.
void Stats::record(const std::string&, double milliseconds) {
    std::lock_guard lock(mutex_);
    latencies_.push_back(milliseconds);
}

void Stats::count(const std::string& kind) {
    std::lock_guard lock(mutex_);
    ++counts_[kind];
}

// Returns a copy, so a caller may reorder it while players still add to the list.
std::vector<double> Stats::latencies() const {
    std::lock_guard lock(mutex_);
    return latencies_;
}

std::map<std::string, int64_t> Stats::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

int64_t Stats::requests() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(latencies_.size());
}

Connection::Connection(const Address& address, Stats& stats)
    : client_(address.host, address.port), stats_(stats) {
    client_.set_keep_alive(true);
    // The request goes out as headers and then body; without this the body waits for the
    // server's delayed acknowledgement of the headers.
    client_.set_tcp_nodelay(true);
    client_.set_connection_timeout(std::chrono::seconds(2));
    client_.set_write_timeout(std::chrono::seconds(5));
}

Outcome Connection::endpoint(const std::string& name, const std::string& body) {
    return post("/" + name, name, body, std::chrono::seconds(10));
}

Outcome Connection::form(const std::string& path, const std::string& body,
                         std::chrono::seconds readTimeout) {
    return post(path, path, body, readTimeout);
}

Outcome Connection::post(const std::string& path, const std::string& label, const std::string& body,
                         std::chrono::seconds readTimeout) {
    // Set anew for each request, since short calls and long polls share the client but not the
    // limit.
    client_.set_read_timeout(readTimeout);
    const auto started = std::chrono::steady_clock::now();
    httplib::Result result = client_.Post(path, body, "application/x-www-form-urlencoded");
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    Outcome outcome;
    // The time before the post, which lets the caller tell a request sent before a kill from one
    // sent after it.
    outcome.sent = started;
    if (!result) {
        outcome.kind = Outcome::Kind::Transport;
        outcome.detail = httplib::to_string(result.error());
        return outcome;
    }
    // Only answered requests are timed: a refused connection says nothing of the server's
    // speed, and a long poll of the room channel waits on purpose.
    if (path != "/room/messages") {
        stats_.record(label, ms);
    }
    if (result->status == 502 || result->status == 503 || result->status == 504) {
        outcome.kind = Outcome::Kind::Transport;
        // A server of a cluster says 503 itself, in the app's reply form, when the server
        // that runs the machine does not answer it.
        const nlohmann::json body = nlohmann::json::parse(result->body, nullptr, false);
        // The parse does not throw; a balancer's HTML page gives a discarded value, which is no
        // object.
        const bool fromServer = body.is_object() && body.contains("resultCode");
        outcome.detail = "status " + std::to_string(result->status) +
                         (fromServer ? " from a server: " + body.value("resultCode", std::string())
                                     : std::string(" from the balancer"));
        return outcome;
    }
    if (result->status < 200 || result->status > 206) {
        outcome.kind = Outcome::Kind::Status;
        outcome.detail = std::to_string(result->status);
        return outcome;
    }
    outcome.reply = nlohmann::json::parse(result->body, nullptr, false);
    if (!outcome.reply.is_object()) {
        outcome.kind = Outcome::Kind::NotJson;
        return outcome;
    }
    if (outcome.reply.value("success", false) == true) {
        outcome.kind = Outcome::Kind::Ok;
        return outcome;
    }
    outcome.kind = Outcome::Kind::Refused;
    // A refusal whose resultCode is missing or not a string is reported as "?".
    const auto code = outcome.reply.find("resultCode");
    outcome.resultCode = code != outcome.reply.end() && code->is_string() ? code->get<std::string>()
                                                                          : std::string("?");
    return outcome;
}

}  // namespace pelora::load
