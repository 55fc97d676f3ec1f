#include "server/Reply.h"

#include <algorithm>
#include <charconv>

namespace pelora::server {

std::string Reply::timeText(std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
    return buffer;
}

std::string Reply::priceText(int64_t cents) {
    std::string fraction = std::to_string(cents % 100);
    return std::to_string(cents / 100) + "." + (fraction.size() < 2 ? "0" : "") + fraction;
}

nlohmann::json Reply::success(std::time_t now) {
    return {{"success", true},       {"resultDesc", "操作成功"}, {"resultView", "操作成功"},
            {"resultCode", "00000"}, {"returnCode", "SUCCESS"},  {"serverTime", timeText(now)}};
}

namespace {

bool hasNonAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) {
            return true;
        }
    }
    return false;
}

}  // namespace

Reply::Refusal Reply::splitRefusal(const std::string& description) {
    // "玩家看到的话 (what a developer needs)": the player's words come first, the note for
    // whoever reads the wire or the log follows in brackets. A description in English only is
    // a malformed request's, which the app never sends; it stays whole.
    const std::size_t open = description.find(" (");
    if (open == std::string::npos || open == 0 || description.back() != ')' ||
        !hasNonAscii(std::string_view(description).substr(0, open))) {
        return {description, ""};
    }
    return {description.substr(0, open),
            description.substr(open + 2, description.size() - open - 3)};
}

nlohmann::json Reply::failure(const std::string& description, const std::string& code,
                              std::time_t now) {
    const Refusal refusal = splitRefusal(description);
    nlohmann::json reply = {{"success", false},
                            {"resultDesc", refusal.playerText},
                            {"resultView", refusal.playerText},
                            {"resultCode", code},
                            {"returnCode", "FAIL"},
                            {"serverTime", timeText(now)}};
    if (!refusal.note.empty()) {
        reply["detail"] = refusal.note;
    }
    return reply;
}

std::string Reply::text(const nlohmann::json& reply) {
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void JsonText::separate() {
    if (!first_) {
        out_ += ',';
    }
    first_ = false;
}

JsonText& JsonText::open(char bracket) {
    if (out_.empty()) {
        out_.reserve(1024);  // a reply of a few dozen members, without growing on the way
    }
    separate();
    out_ += bracket;
    first_ = true;
    return *this;
}

JsonText& JsonText::close(char bracket) {
    out_ += bracket;
    first_ = false;
    return *this;
}

JsonText& JsonText::key(std::string_view name) {
    separate();
    string(name);
    out_ += ':';
    first_ = true;
    return *this;
}

JsonText& JsonText::value(std::string_view text) {
    separate();
    string(text);
    return *this;
}

JsonText& JsonText::value(int64_t number) {
    separate();
    char digits[24];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, number);
    out_.append(digits, end);
    return *this;
}

JsonText& JsonText::value(bool flag) {
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

void JsonText::string(std::string_view text) {
    // Printable ASCII needs no escaping; anything else is written by the library itself,
    // so escapes and the replacement of broken UTF-8 stay exactly Reply::text()'s.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    });
    if (plain) {
        out_ += '"';
        out_ += text;
        out_ += '"';
        return;
    }
    out_ += Reply::text(nlohmann::json(std::string(text)));
}

JsonText& JsonText::raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
}

}  // namespace pelora::server
