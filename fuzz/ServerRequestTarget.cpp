// The demo server's reading of a request body, the part of it any client on the network
// reaches before a token is checked.

#include <string>

#include "fuzz/ByteReader.h"
#include "fuzz/FuzzTargets.h"
#include "server/Envelope.h"
#include "server/FormBody.h"

namespace pelora::fuzz {

namespace {

constexpr std::string_view kContentTypes[] = {
    "application/x-www-form-urlencoded",
    "application/x-www-form-urlencoded; charset=UTF-8",
    "APPLICATION/X-WWW-FORM-URLENCODED ",
    "application/json",
    "",
};

// Whether `text` is well-formed UTF-8, read straight from the table of well-formed byte
// sequences in the Unicode standard (no overlong forms, no surrogates, nothing past
// U+10FFFF), apart from the server's own reading.
bool wellFormedUtf8(std::string_view text) {
    auto in = [](unsigned char c, unsigned lo, unsigned hi) { return c >= lo && c <= hi; };
    for (size_t i = 0; i < text.size();) {
        const auto at = [&](size_t k) {
            return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
        };
        const unsigned char b0 = at(0);
        size_t length = 0;
        if (b0 <= 0x7F) {
            length = 1;
        } else if (in(b0, 0xC2, 0xDF)) {
            length = in(at(1), 0x80, 0xBF) ? 2 : 0;
        } else if (b0 == 0xE0) {
            length = in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
        } else if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) {
            length = in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
        } else if (b0 == 0xED) {
            length = in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF) ? 3 : 0;
        } else if (b0 == 0xF0) {
            length =
                in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
        } else if (in(b0, 0xF1, 0xF3)) {
            length =
                in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
        } else if (b0 == 0xF4) {
            length =
                in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
        }
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        i += length;
    }
    return true;
}

// Every accessor an endpoint may call, on every field: each answers or refuses in words.
void readEveryField(const server::Envelope& envelope) {
    for (const auto& [name, value] : envelope.fields()) {
        if (value.text.size() > server::Envelope::kMaxFieldBytes) {
            fuzzFailure("the field " + name + " is longer than the server accepts");
        }
        for (auto read :
             {+[](const server::Envelope&e, const std::string&n) { e.text(n); },
              +[](const server::Envelope&e, const std::string&n) { e.integer(n); },
              +[](const server::Envelope&e, const std::string&n) { e.optionalText(n); }}) {
            try {
                read(envelope, name);
            } catch (const server::RequestError& e) {
                if (std::string_view(e.what()).empty()) {
                    fuzzFailure("a refused field says nothing about why");
                }
            }
        }
    }
    // The fuzzer learns the name from this very comparison and may write it; only a field
    // that is not in the request must stay unfound.
    const std::string absent = "fieldNoRequestHas";
    bool written = false;
    for (const auto& field : envelope.fields()) {
        written = written || field.first == absent;
    }
    if (!written) {
        try {
            envelope.field(absent);
            fuzzFailure("a field nobody wrote was found");
        } catch (const server::RequestError&) {
        }
    }
}

}  // namespace

void serverRequest(std::span<const uint8_t> input) {
    ByteReader in(input);
    const uint8_t choice = in.byte();
    const std::string_view contentType = kContentTypes[(choice >> 1) % std::size(kContentTypes)];
    const std::string_view body = in.rest();
    try {
        if (choice & 1) {
            // The room channel's plain form.
            for (const auto& [name, value] : server::FormBody::fields(contentType, body)) {
                if (!wellFormedUtf8(name) || !wellFormedUtf8(value) ||
                    value.size() > server::Envelope::kMaxFieldBytes) {
                    fuzzFailure("the form field " + name + " passed the checks it should fail");
                }
            }
            return;
        }
        const std::string data = server::FormBody::requestData(contentType, body);
        if (!wellFormedUtf8(data)) {
            fuzzFailure("requestData that is not UTF-8 was taken");
        }
        readEveryField(server::Envelope::parse(data));
    } catch (const server::RequestError& e) {
        if (std::string_view(e.what()).empty()) {
            fuzzFailure("a refused request says nothing about why");
        }
    }
}

}  // namespace pelora::fuzz
