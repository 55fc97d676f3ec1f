/*
 * Sends log lines and trace records to their sinks after replacing secrets in them, and remembers
 * which screens are open. Both output paths collect the current secrets through secrets() and end
 * in mask(), so a token stored a moment ago is already covered by the next line. With no trace
 * sink the record is dropped before any masking.
 */
#include "src/app/common/Diagnostics.h"

#include <iostream>

#include "platform/storage/Preferences.h"

namespace pelora {

namespace {
constexpr std::string_view kMask = "***";
}

// Does not look at couldPrint; debugPrint tests that switch before it calls here.
void Diagnostics::writeLog(std::string_view line) const {
    const std::string masked = maskSecrets(std::string(line));
    if (logSink_) {
        logSink_(masked);
    } else {
        std::cerr << masked << '\n';
    }
}

void Diagnostics::trace(std::string_view kind, nlohmann::ordered_json fields) const {
    if (!traceSink_)
        return;
    maskJson(fields, secrets());
    traceSink_->trace(kind, fields);
}

void Diagnostics::addSecret(std::string secret) {
    // find matches an empty text at every position, so an empty secret is not stored.
    if (!secret.empty())
        extraSecrets_.push_back(std::move(secret));
}

std::vector<std::string> Diagnostics::secrets() const {
    std::vector<std::string> out = extraSecrets_;
    std::string token = preferences_.getString("userToken");
    if (!token.empty())
        out.push_back(std::move(token));
    // A secret also travels inside JSON texts (the token in a native command's parameter),
    // where a quote, a backslash or a control character in it is written escaped.
    const size_t plain = out.size();
    // Stops at the count taken before the loop, so escaped forms are not escaped again. A token
    // a"b dumps as "a\"b"; without the outer quotes that is a\"b, which is added as a further
    // secret.
    for (size_t i = 0; i < plain; ++i) {
        // Bytes that are not valid UTF-8 are skipped here; the default handler would throw.
        std::string escaped =
            nlohmann::json(out[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
        escaped = escaped.substr(1, escaped.size() - 2);
        if (escaped != out[i])
            out.push_back(std::move(escaped));
    }
    return out;
}

std::string Diagnostics::maskSecrets(std::string text) const {
    return mask(std::move(text), secrets());
}

std::string Diagnostics::mask(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        // The search resumes behind the inserted mask: with the secret "*", looking again inside
        // "***" would never end.
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kMask.size())) {
            text.replace(at, secret.size(), kMask);
        }
    }
    return text;
}

void Diagnostics::maskJson(nlohmann::ordered_json& value, const std::vector<std::string>& secrets) {
    if (secrets.empty())
        return;
    if (value.is_string()) {
        value = mask(value.get<std::string>(), secrets);
    } else if (value.is_structured()) {
        for (auto& item : value)
            maskJson(item, secrets);
    }
}

bool Diagnostics::markScreenOpen(const std::shared_ptr<Node>& screen) {
    // A screen destroyed without being marked closed leaves an expired entry; dropping those keeps
    // the list from growing.
    std::erase_if(openScreens_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : openScreens_) {
        if (weak.lock() == screen)
            return false;
    }
    openScreens_.push_back(screen);
    return true;
}

bool Diagnostics::markScreenClosed(const std::shared_ptr<Node>& screen) {
    return std::erase_if(openScreens_, [&](const auto& weak) { return weak.lock() == screen; }) > 0;
}

}  // namespace pelora
