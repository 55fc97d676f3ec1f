/*
 * Turns the text of requestData into named fields and hands them out with type checks.
 * Envelope::parse looks at the first two bytes: an opening brace with a double quote goes to the
 * JSON parser, watched by a callback that spots repeated names, and the rest goes to
 * EnvelopeReader, which fills the private map as a friend. Both ways limit the length of a value's
 * text and refuse a name given twice. The typed getters all build on field(), and malformed input
 * ends in a RequestError, so a caller does not see a half-read envelope.
 */
#include "server/Envelope.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora::server {

namespace {

// Values echoed in a message are cut short: the message ends up in a toast.
std::string excerpt(const std::string& text) {
    // Counted in bytes: a text of 41 bytes comes back as its first 40 and the dots, 43 in all.
    constexpr size_t kLimit = 40;
    return text.size() <= kLimit ? text : text.substr(0, kLimit) + "...";
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A decimal number as the app writes it: optional minus, digits, optional fraction.
bool isDecimal(std::string_view s) {
    // A digit is needed before the point and, if there is a point, after it: "-3.50" passes, while
    // "-", ".5" and "5." fail.
    size_t i = 0;
    if (i < s.size() && s[i] == '-') {
        ++i;
    }
    size_t digits = 0;
    while (i < s.size() && isDigit(s[i])) {
        ++i;
        ++digits;
    }
    if (digits == 0) {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t fraction = 0;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
            ++fraction;
        }
        if (fraction == 0) {
            return false;
        }
    }
    // Leftover characters fail here: in "1.2.3" the scan stops at the second point with i at 3 of
    // 5.
    return i == s.size();
}

void checkLength(const std::string& name, const std::string& value) {
    if (value.size() > Envelope::kMaxFieldBytes) {
        throw RequestError("the field '" + name + "' is longer than " +
                           std::to_string(Envelope::kMaxFieldBytes) + " bytes");
    }
}

}  // namespace

// Walks the quoted form left to right with one position; every error names the
// offset so a developer can find the fault in a logged envelope.
class EnvelopeReader {
  public:
    // Keeps a view and not a copy, so the text must outlive the reader.
    explicit EnvelopeReader(std::string_view data) : s_(data) {}

    Envelope readQuoted() {
        Envelope envelope;
        expect('{', "the envelope must start with {");
        if (peek() == '}') {
            ++pos_;
        } else {
            while (true) {
                readField(envelope);
                if (peek() == ',') {
                    ++pos_;
                    // One space may follow the comma. A second space, or a closing brace right
                    // after the comma, fails in readField, which insists on a quote.
                    skipOneSpace();
                    continue;
                }
                expect('}', "expected , or } after a field");
                break;
            }
        }
        if (pos_ != s_.size()) {
            fail("unexpected text after the closing }");
        }
        return envelope;
    }

  private:
    std::string_view s_;
    size_t pos_ = 0;

    [[noreturn]] void fail(const std::string& what) const {
        throw RequestError("malformed requestData at offset " + std::to_string(pos_) + ": " + what);
    }

    // The NUL given at the end matches none of the characters the callers compare with, so they
    // need no bounds test of their own.
    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
    bool atEnd() const { return pos_ >= s_.size(); }

    void expect(char c, const std::string& what) {
        if (atEnd() || s_[pos_] != c) {
            fail(what);
        }
        ++pos_;
    }

    void skipOneSpace() {
        if (peek() == ' ') {
            ++pos_;
        }
    }

    void readField(Envelope& envelope) {
        expect('\'', "expected a quoted field name");
        size_t start = pos_;
        // Stops at the first character a name may not hold: for 'a-b' the name read is a, and the
        // closing quote is then missed at the minus.
        while (!atEnd() && isNameChar(s_[pos_])) {
            ++pos_;
        }
        std::string name(s_.substr(start, pos_ - start));
        if (name.empty()) {
            fail("a field name must be letters, digits or _");
        }
        expect('\'', "unterminated or invalid field name '" + name + "'");
        expect(':', "expected : after the field name '" + name + "'");
        skipOneSpace();
        Envelope::Value value = readValue(name);
        // Measured after unescaping, so an escape of two bytes counts as one.
        checkLength(name, value.text);
        // emplace leaves the map alone when the name is already there and says so in second;
        // without this test the later value would be dropped silently.
        if (!envelope.fields_.emplace(name, std::move(value)).second) {
            fail("the field '" + name + "' appears twice");
        }
    }

    Envelope::Value readValue(const std::string& name) {
        Envelope::Value value;
        if (peek() == '\'') {
            ++pos_;
            value.kind = Envelope::Kind::Text;
            value.text = readQuotedRest(name);
        } else if (peek() == '[') {
            ++pos_;
            value.kind = Envelope::Kind::List;
            // The empty list needs its own case because readNumber refuses an empty token. Spaces
            // are not skipped inside a list, so [12, 15] is refused at the space.
            if (peek() == ']') {
                ++pos_;
                return value;
            }
            while (true) {
                value.items.push_back(readNumber(name));
                if (peek() == ',') {
                    ++pos_;
                    continue;
                }
                expect(']', "the list '" + name + "' must hold numbers separated by commas");
                break;
            }
        } else {
            value.kind = Envelope::Kind::Number;
            value.text = readNumber(name);
        }
        return value;
    }

    std::string readQuotedRest(const std::string& name) {
        std::string out;
        while (true) {
            if (atEnd()) {
                fail("unterminated quoted value of '" + name + "'");
            }
            // The position moves past the character before it is judged, so on return it already
            // stands behind the closing quote.
            char c = s_[pos_++];
            if (c == '\'') {
                return out;
            }
            if (c == '\\') {
                // At the end of the data peek() gives NUL, which is neither allowed character, so
                // a trailing backslash is refused and nothing is read past the end.
                char next = peek();
                if (next != '\\' && next != '\'') {
                    fail("a backslash in '" + name + "' must be followed by \\ or '");
                }
                ++pos_;
                out += next;
                continue;
            }
            out += c;
        }
    }

    std::string readNumber(const std::string& name) {
        size_t start = pos_;
        // The scan takes any run of digits, minus signs and points, and isDecimal judges the whole
        // run. A token such as 1-2 is thus refused as one piece instead of being read as 1 with
        // text left over.
        while (!atEnd() && (isDigit(s_[pos_]) || s_[pos_] == '-' || s_[pos_] == '.')) {
            ++pos_;
        }
        std::string_view token = s_.substr(start, pos_ - start);
        if (token.empty() || !isDecimal(token)) {
            // Goes back so that the offset in the message points at the start of the bad token.
            pos_ = start;
            fail("the bare value of '" + name + "' is not a decimal number");
        }
        return std::string(token);
    }
};

namespace {

Envelope::Value fromJson(const nlohmann::json& member) {
    Envelope::Value value;
    if (member.is_string()) {
        value.kind = Envelope::Kind::Text;
        value.text = member.get<std::string>();
    } else if (member.is_number()) {
        value.kind = Envelope::Kind::Number;
        // A fraction stays visible in the text: 5 is kept as "5" but 5.0 as "5.0", which integer()
        // then refuses.
        value.text = member.dump();
    } else {
        // Kept as a kind only: no endpoint reads structured members, and writing out a
        // deeply nested one would only spend stack on input nobody uses.
        value.kind = Envelope::Kind::Other;
        // Holds the name of the JSON type, such as "null" or "array". A null member therefore
        // counts as present, and optionalText() refuses it instead of reading it as empty.
        value.text = member.type_name();
    }
    return value;
}

}  // namespace

Envelope Envelope::parse(std::string_view data) {
    // The binding request puts JSON members between the braces; nothing else starts
    // with a double quote there.
    if (data.size() >= 2 && data[0] == '{' && data[1] == '"') {
        // A member named twice would be read as whichever the parser kept, so a request
        // could say one thing to a check and another to the endpoint: refused at any depth.
        std::vector<std::vector<std::string>> names;
        std::string twice;
        // names holds one list of keys for each object still open, the innermost last. In
        // {"a":1,"b":{"a":2}} the inner a is compared with its own list only and passes; in
        // {"a":1,"a":2} the second a lands in twice. The first repeat found is the one reported.
        auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start) {
                names.emplace_back();
            } else if (event == Event::object_end && !names.empty()) {
                names.pop_back();
            } else if (event == Event::key && !names.empty() && twice.empty()) {
                const std::string& key = parsed.get_ref<const std::string&>();
                std::vector<std::string>& seen = names.back();
                if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
                    twice = key;
                } else {
                    seen.push_back(key);
                }
            }
            // True tells the parser to keep the value; the callback watches and filters nothing.
            return true;
        };
        // With the last argument false, a syntax error gives a discarded value instead of the
        // library's own exception, so the refusal below can be a RequestError.
        nlohmann::json object = nlohmann::json::parse(data, watch, false);
        if (object.is_discarded() || !object.is_object()) {
            throw RequestError("malformed requestData: the JSON members do not form an object");
        }
        if (!twice.empty()) {
            throw RequestError("malformed requestData: the member '" + excerpt(twice) +
                               "' appears twice");
        }
        Envelope envelope;
        for (const auto& [name, member] : object.items()) {
            Value value = fromJson(member);
            checkLength(name, value.text);
            envelope.fields_.emplace(name, std::move(value));
        }
        return envelope;
    }
    return EnvelopeReader(data).readQuoted();
}

const Envelope::Value& Envelope::field(const std::string& name) const {
    auto it = fields_.find(name);
    if (it == fields_.end()) {
        throw RequestError("missing field '" + name + "'");
    }
    return it->second;
}

const std::string& Envelope::text(const std::string& name) const {
    const Value& value = field(name);
    if (value.kind != Kind::Text) {
        throw RequestError("the field '" + name + "' must be a quoted text");
    }
    return value.text;
}

std::string Envelope::optionalText(const std::string& name) const {
    // Only absence reads as empty: a field that is present but not a text still throws.
    return has(name) ? text(name) : std::string();
}

long long Envelope::integer(const std::string& name) const {
    const Value& value = field(name);
    // Lists and other JSON members are turned away by kind, since their text holds no number.
    if (value.kind != Kind::Text && value.kind != Kind::Number) {
        throw RequestError("the field '" + name + "' must be a whole number");
    }
    const std::string& t = value.text;
    long long n = 0;
    // from_chars accepts a leading minus but no plus sign or space. A number too large for long
    // long is reported in ec, and the end pointer catches leftovers such as the ".5" of "1.5".
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) {
        throw RequestError("the field '" + name + "' must be a whole number, got '" + excerpt(t) +
                           "'");
    }
    return n;
}

long long Envelope::integerIn(const std::string& name, long long min, long long max) const {
    const long long n = integer(name);
    if (n < min || n > max) {
        throw RequestError("the field '" + name + "' must be " + std::to_string(min) + " to " +
                           std::to_string(max) + ", got " + std::to_string(n));
    }
    return n;
}

}  // namespace pelora::server
