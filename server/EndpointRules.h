#pragma once

// What the request handler's endpoint files share: the rules of typed text and form fields,
// the constants more than one resource uses, and the one frame every answer is made in.
// Only the handler's own files include it.

#include <charconv>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "server/Envelope.h"
#include "server/Reply.h"
#include "server/RequestHandler.h"
#include "server/TextRules.h"

namespace pelora::server {

template <typename Work, typename Refusal>
auto RequestHandler::guarded(std::string_view where, std::time_t now, Work&& work,
                             Refusal&& refusal) -> decltype(work()) {
    try {
        return std::forward<Work>(work)();
    } catch (const RequestError& e) {
        return std::forward<Refusal>(refusal)(e);
    } catch (const std::exception& e) {
        return failed(e, where, now);
    }
}

template <typename Work>
auto RequestHandler::guarded(std::string_view where, std::time_t now, Work&& work)
    -> decltype(work()) {
    return guarded(where, now, std::forward<Work>(work),
                   [this, now](const RequestError& e) { return refused(e, now); });
}

namespace endpoints {

constexpr const char* kSandboxOff = "the sandbox is off on this server (--no-sandbox)";

// What redeeming a friend's invitation code gives, to the redeemer and to the friend alike;
// the app credits the same amount on its own.
constexpr int64_t kInvitationReward = 60;

constexpr int64_t kMaxPageCount = 100;

inline size_t characters(const std::string& text) {
    return TextRules::characters(text);
}

// A text a person typed is one line of printable characters; `playerWords` is what the
// app's toast says when it is not.
inline void requireTyped(const std::string& name, const std::string& text,
                         const char* playerWords = "内容包含不能使用的字符") {
    if (const std::optional<size_t> at = TextRules::forbiddenAt(text)) {
        throw RequestError(std::string(playerWords) + " (the field '" + name +
                           "' holds a control or line-breaking character at byte " +
                           std::to_string(*at) + ")");
    }
}

inline const std::string& formField(const std::map<std::string, std::string>& form,
                                    const std::string& name) {
    auto it = form.find(name);
    if (it == form.end() || it->second.empty()) {
        throw RequestError("missing field '" + name + "'");
    }
    return it->second;
}

inline int64_t formNumber(const std::map<std::string, std::string>& form, const std::string& name) {
    const std::string& text = formField(form, name);
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) {
        throw RequestError("the field '" + name + "' must be a whole number, got '" + text + "'");
    }
    return value;
}

inline std::string subjectOf(const Store::Order& order) {
    if (order.consolationRound != 0) {
        return "安慰奖";
    }
    return order.productId == Catalogue::kPostageProduct ? std::string("邮费")
                                                         : std::to_string(order.coins) + "游戏币";
}

// The reply goes to the buyer alone, and only it carries the payment secret the sandbox
// asks for: as a real kit's signed order string, it is what makes paying the buyer's own act.
inline nlohmann::json orderMembers(const Store::Order& order, const std::string& secret) {
    return {{"orderId", order.orderId},     {"price", Reply::priceText(order.priceCents)},
            {"productId", order.productId}, {"subject", subjectOf(order)},
            {"coins", order.coins},         {"paySecret", secret}};
}

inline RequestHandler::Response jsonResponse(int status, const nlohmann::json& reply) {
    return {status, Reply::text(reply)};
}

// A page of ours in a browser: HTML whose one script and one style sheet carry the nonce.
// Nothing else may run or load, so text that slipped past the escaping could still do
// nothing.
inline RequestHandler::Response webPage(const std::string& nonce) {
    RequestHandler::Response out;
    out.contentType = "text/html; charset=utf-8";
    out.headers = {
        {"Content-Security-Policy", "default-src 'none'; script-src 'nonce-" + nonce +
                                        "'; style-src 'nonce-" + nonce +
                                        "'; connect-src 'self'; img-src 'self' data:;"
                                        " base-uri 'none'; form-action 'none';"
                                        " frame-ancestors 'none'"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cache-Control", "no-store"},
    };
    return out;
}

}  // namespace endpoints

}  // namespace pelora::server
