#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// Characters and booleans are not numbers, even though C++ would convert them.
template <class T>
concept WholeNumber = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char>;

// A value that the envelope writes without quotes. Ids and typed phone numbers often arrive
// as text (preferences, JSON, the text input), so a BareNumber is built from either form;
// text that does not read as a whole decimal number has no value, and a request carrying it
// is never sent.
class BareNumber {
  public:
    template <WholeNumber T>
    BareNumber(T number) : value_(static_cast<int64_t>(number)) {}
    BareNumber(std::string_view text) : value_(parse(text)) {}
    BareNumber(const std::string& text) : BareNumber(std::string_view(text)) {}
    BareNumber(const char* text) : BareNumber(std::string_view(text)) {}

    const std::optional<int64_t>& value() const { return value_; }
    bool isNumber() const { return value_.has_value(); }

    // Optional minus sign and decimal digits, nothing else (no spaces, no plus sign, no
    // fraction), within 64 bits.
    static std::optional<int64_t> parse(std::string_view text);

  private:
    std::optional<int64_t> value_;
};

}  // namespace pelora
