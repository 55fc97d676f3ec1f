#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::server {

// A request the server cannot act on: malformed envelope, missing or mistyped field,
// unknown token. The message goes back to the app as the reply's resultDesc, so it
// names the field and says what was wrong in words a developer can act on.
class RequestError : public std::runtime_error {
  public:
    // Result codes are for developers reading replies; the app does not read them.
    static constexpr const char* kBadRequest = "10001";
    static constexpr const char* kBadToken = "10002";
    static constexpr const char* kNotFound = "10004";

    explicit RequestError(const std::string& message, const char* code = kBadRequest,
                          int httpStatus = 200)
        : std::runtime_error(message), code_(code), httpStatus_(httpStatus) {}

    const char* code() const { return code_; }
    // A refusal the app can meet answers 200 with success false; a body that is no request
    // at all (not a form) answers a 4xx.
    int httpStatus() const { return httpStatus_; }

  private:
    const char* code_;
    int httpStatus_;
};

// One request's fields, read from the text of the form field `requestData`.
//
// Two forms reach us. Most requests write 'name':'quoted text', bare decimal
// numbers and bare lists of numbers ('actionIds':[12,15,20]); inside quotes only
// \\ and \' are escapes. The binding request instead carries the members of a JSON
// object. Both are parsed strictly: anything the app would never send is refused
// with a message, because guessing at a half-broken request hides client faults.
class Envelope {
  public:
    enum class Kind { Text, Number, List, Other };

    // The longest value a field may hold, in bytes. What the app sends (tokens, ids,
    // names, picture addresses) is far shorter; a longer value would only be stored and
    // echoed back to every screen that shows it.
    static constexpr size_t kMaxFieldBytes = 2048;

    struct Value {
        Kind kind = Kind::Text;
        std::string text;                // the unescaped text, or the number as written
        std::vector<std::string> items;  // the numbers of a list, as written
    };

    // `data` is the decoded value of `requestData`: "{...}". Throws RequestError.
    static Envelope parse(std::string_view data);

    bool has(const std::string& name) const { return fields_.count(name) != 0; }
    const Value& field(const std::string& name) const;

    // A quoted text; a bare value in its place is refused.
    const std::string& text(const std::string& name) const;
    // Like text(), but an absent field reads as empty (optional profile members).
    std::string optionalText(const std::string& name) const;
    // A whole decimal number, bare or quoted: the app writes some ids bare and some
    // quoted, and the server accepts both so long as the digits are a number.
    long long integer(const std::string& name) const;
    // Like integer(), refused outside min..max with a message that names the range.
    long long integerIn(const std::string& name, long long min, long long max) const;

    const std::map<std::string, Value>& fields() const { return fields_; }

  private:
    std::map<std::string, Value> fields_;

    friend class EnvelopeReader;
};

}  // namespace pelora::server
