// The request layer's envelope writer against the demo server's reader: every value the
// app writes must be read back by the server exactly as given, and what the server refuses
// must be something it documents refusing (a field too long, text that is not UTF-8).

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/ByteReader.h"
#include "fuzz/FuzzTargets.h"
#include "platform/storage/JsonReader.h"
#include "server/Envelope.h"
#include "server/FormBody.h"
#include "src/app/dao/Envelope.h"

namespace pelora::fuzz {

namespace {

using Kind = server::Envelope::Kind;

constexpr std::string_view kNames[] = {
    "userToken",        "userId",      "machineId", "configId",    "configType", "platform",
    "clientVersion",    "thirdUid",    "thirdName", "pageNum",     "count",      "actionIds",
    "discountCode",     "memo",        "userName",  "userPhone",   "userAdd",    "postage",
    "actionId",         "commandType", "foreignId", "foreignType", "userQQ",     "accType",
    "accusationReason", "price",       "productId", "type",        "appId",      "mchId",
};

struct Expected {
    Kind kind;
    std::string text;
    std::vector<std::string> items;
};

std::string pickName(ByteReader& in) {
    const uint8_t choice = in.byte();
    if (choice < std::size(kNames)) {
        return std::string(kNames[choice]);
    }
    // Names the code writes are always plain identifiers.
    std::string name;
    for (char c : in.text()) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (plain) {
            name += c;
        }
    }
    return name;
}

std::string pickValue(ByteReader& in, uint8_t kind) {
    std::string value = in.text();
    // A long value now and then, past the server's field limit.
    if (kind & 0x80) {
        const int copies = 1 + in.byte() % 24;
        std::string once = value.empty() ? std::string("x") : value;
        value.clear();
        for (int i = 0; i < copies; ++i) {
            value += once;
        }
    }
    return value;
}

int64_t pickNumber(ByteReader& in) {
    return static_cast<int64_t>(in.number(8));
}

void compare(const server::Envelope& parsed, const std::map<std::string, Expected>& expected,
             const std::string& body) {
    if (parsed.fields().size() != expected.size()) {
        fuzzFailure("the server read " + std::to_string(parsed.fields().size()) +
                    " fields where the app wrote " + std::to_string(expected.size()) + ": " + body);
    }
    for (const auto& [name, want] : expected) {
        if (!parsed.has(name)) {
            fuzzFailure("the server lost the field " + name + ": " + body);
        }
        const server::Envelope::Value& got = parsed.field(name);
        if (got.kind != want.kind || got.text != want.text || got.items != want.items) {
            fuzzFailure("the server read the field " + name + " as '" + got.text +
                        "' where the app wrote '" + want.text + "': " + body);
        }
    }
}

// The server reads back what the app wrote, unless the envelope holds something the server
// documents refusing (`refusable`), in which case it must refuse it.
void serverReadsBack(const Envelope& envelope, const std::map<std::string, Expected>& expected,
                     bool refusable, const std::string& written, const std::string& part) {
    const std::string body = envelope.formBody();
    refusable = refusable || body.size() > server::FormBody::kMaxBodyBytes;
    std::optional<server::Envelope> parsed;
    try {
        parsed = server::Envelope::parse(
            server::FormBody::requestData("application/x-www-form-urlencoded", body));
    } catch (const server::RequestError& e) {
        if (!refusable) {
            fuzzFailure("the server refused " + written + " (" + e.what() +
                        "): " + envelope.text());
        }
        return;
    }
    if (refusable) {
        fuzzFailure("the server took " + part + " it documents refusing: " + envelope.text());
    }
    compare(*parsed, expected, envelope.text());
}

// Envelopes built field by field, as every request but the binding writes them.
void fieldByField(ByteReader& in) {
    Envelope envelope;
    std::map<std::string, Expected> expected;
    bool refusable = false;
    for (int field = 0; field < 24 && !in.empty(); ++field) {
        const uint8_t kind = in.byte();
        std::string name = (kind & 0x7) == 4 ? std::string("pageNum") : pickName(in);
        // The app never writes a field twice; the server refuses a repeat, rightly.
        if (name.empty() || expected.count(name)) {
            continue;
        }
        switch (kind & 0x7) {
            case 0:
            case 5: {
                std::string value = pickValue(in, kind);
                envelope.quoted(name, value);
                refusable = refusable || value.size() > server::Envelope::kMaxFieldBytes ||
                            !server::FormBody::isUtf8(value);
                expected[name] = {Kind::Text, value, {}};
                break;
            }
            case 1: {
                std::string value = pickValue(in, kind);
                envelope.secret(name, value);
                refusable = refusable || value.size() > server::Envelope::kMaxFieldBytes ||
                            !server::FormBody::isUtf8(value);
                expected[name] = {Kind::Text, value, {}};
                break;
            }
            case 2:
            case 6: {
                // Numbers as the code holds them, and as text, the way ids come from
                // preferences and typed fields.
                const BareNumber number =
                    (kind & 0x7) == 2 ? BareNumber(pickNumber(in)) : BareNumber(in.text());
                envelope.bare(name, number);
                if (!number.isNumber()) {
                    if (envelope.sendable()) {
                        fuzzFailure("a bare value that is no number left the envelope sendable");
                    }
                    return;
                }
                expected[name] = {Kind::Number, std::to_string(*number.value()), {}};
                break;
            }
            case 3: {
                std::vector<BareNumber> values;
                Expected want{Kind::List, "", {}};
                const int count = in.byte() % 8;
                for (int i = 0; i < count; ++i) {
                    const int64_t value = pickNumber(in);
                    values.emplace_back(value);
                    want.items.push_back(std::to_string(value));
                }
                envelope.list(name, values);
                expected[name] = std::move(want);
                break;
            }
            case 4: {
                const int64_t page = pickNumber(in);
                envelope.pageNum(page);
                expected[name] = {Kind::Number, std::to_string(page), {}};
                break;
            }
            default: {
                // Every kind of character the escaper must get right, in one value.
                std::string value = "\\'" + in.text() + "'\\";
                envelope.quoted(name, value);
                refusable = refusable || value.size() > server::Envelope::kMaxFieldBytes ||
                            !server::FormBody::isUtf8(value);
                expected[name] = {Kind::Text, value, {}};
                break;
            }
        }
    }
    if (!envelope.sendable()) {
        fuzzFailure("an envelope of numbers and texts only is unsendable");
    }
    serverReadsBack(envelope, expected, refusable, "what the app wrote", "a field");
}

// The binding request: the members of a JSON object the native login hands over.
void jsonObject(std::string_view text) {
    const nlohmann::json object = readJson(text);
    const Envelope envelope = Envelope::jsonMembers(object);
    if (!object.is_object()) {
        if (envelope.sendable()) {
            fuzzFailure("an envelope from a JSON document that is no object is sendable");
        }
        return;
    }
    std::map<std::string, Expected> expected;
    bool refusable = false;
    for (const auto& [name, member] : object.items()) {
        if (member.is_string()) {
            expected[name] = {Kind::Text, member.get<std::string>(), {}};
        } else if (member.is_number()) {
            expected[name] = {Kind::Number, member.dump(), {}};
        } else {
            expected[name] = {Kind::Other, member.type_name(), {}};
        }
        refusable = refusable || expected[name].text.size() > server::Envelope::kMaxFieldBytes;
    }
    serverReadsBack(envelope, expected, refusable, "the members the app wrote", "a member");
}

}  // namespace

void envelopeRoundTrip(std::span<const uint8_t> input) {
    ByteReader in(input);
    // The first byte picks the writer: even is field by field, odd the JSON members.
    if (in.byte() % 2 == 0) {
        fieldByField(in);
    } else {
        jsonObject(in.rest());
    }
}

}  // namespace pelora::fuzz
