#include "src/app/dao/Envelope.h"

namespace pelora {

namespace {

constexpr std::string_view kPrefix = "requestData=";
constexpr std::string_view kMask = "***";

std::string quote(std::string_view value) {
    return "'" + Envelope::escapeQuoted(value) + "'";
}

// A value without a number becomes empty text; the callers have by then marked the envelope
// unsendable.
std::string number(const BareNumber& value) {
    return value.isNumber() ? std::to_string(*value.value()) : std::string();
}

}  // namespace

void Envelope::add(std::string_view name, std::string_view separator, std::string_view wireValue,
                   std::string_view traceValue) {
    // The separator goes before every field but the first, so two fields read 'a':'1', 'b':2.
    auto append = [&](std::string& fields, std::string_view value) {
        if (!fields.empty()) {
            fields += ", ";
        }
        fields += '\'';
        fields += name;
        fields += '\'';
        fields += separator;
        fields += value;
    };
    append(wireFields_, wireValue);
    append(traceFields_, traceValue);
}

Envelope& Envelope::quoted(std::string_view name, std::string_view value) {
    std::string text = quote(value);
    add(name, ":", text, text);
    return *this;
}

Envelope& Envelope::secret(std::string_view name, std::string_view value) {
    add(name, ":", quote(value), quote(kMask));
    return *this;
}

Envelope& Envelope::bare(std::string_view name, const BareNumber& value) {
    // The flag is combined with its old value, so a later good number cannot undo an earlier bad
    // one.
    sendable_ = sendable_ && value.isNumber();
    std::string text = number(value);
    add(name, ":", text, text);
    return *this;
}

Envelope& Envelope::list(std::string_view name, std::span<const BareNumber> values) {
    std::string text = "[";
    for (const BareNumber& value : values) {
        sendable_ = sendable_ && value.isNumber();
        // A length above 1 means something follows the opening bracket, so 1, 2, 3 gives [1,2,3]
        // and no values give [].
        if (text.size() > 1) {
            text += ',';
        }
        text += number(value);
    }
    text += ']';
    add(name, ":", text, text);
    return *this;
}

Envelope& Envelope::pageNum(const BareNumber& page) {
    sendable_ = sendable_ && page.isNumber();
    std::string text = number(page);
    // This field alone has a space after its colon.
    add("pageNum", ": ", text, text);
    return *this;
}

Envelope Envelope::jsonMembers(const nlohmann::json& object) {
    Envelope envelope;
    if (!object.is_object()) {
        envelope.sendable_ = false;
        return envelope;
    }
    // Texts from the native layer are not guaranteed to be valid UTF-8; a bad byte is
    // replaced rather than letting the writer throw in the middle of a sign-in.
    std::string written = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The writer always frames an object in braces; what lies between them are the members.
    std::string members = written.substr(1, written.size() - 2);
    envelope.wireFields_ = members;
    // A login's access token proves who signs in; the trace shows that one was sent.
    nlohmann::json traced = object;
    if (auto token = traced.find("accessToken"); token != traced.end()) {
        *token = std::string(kMask);
        written = traced.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        members = written.substr(1, written.size() - 2);
    }
    envelope.traceFields_ = std::move(members);
    return envelope;
}

std::string Envelope::text() const {
    return std::string(kPrefix) + "{" + wireFields_ + "}";
}

std::string Envelope::traceText() const {
    return std::string(kPrefix) + "{" + traceFields_ + "}";
}

std::string Envelope::formBody() const {
    // The prefix stays outside the encoding so that its equals sign still separates the form
    // field's name from its value.
    return std::string(kPrefix) + percentEncode("{" + wireFields_ + "}");
}

std::string Envelope::escapeQuoted(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (char c : value) {
        // The backslash is escaped too; otherwise one at the end of a value would swallow the
        // closing quote. The text it's becomes it\'s.
        if (c == '\\' || c == '\'') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

std::string Envelope::percentEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Three characters per byte is the worst case, so the string does not have to grow.
    encoded.reserve(bytes.size() * 3);
    for (char c : bytes) {
        // A plain char may be negative for bytes from 0x80 up, which would index outside the hex
        // table. As unsigned, a space (0x20) becomes %20 and 0xC3 becomes %C3.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                     (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                     byte == '~';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace pelora
