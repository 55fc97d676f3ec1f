#pragma once

#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace pelora {

// One value of a flat property list: <real>, <integer>, <string>, <true/> or <false/>.
struct PlistValue {
    enum class Kind { Real, Integer, String, Bool };
    Kind kind = Kind::Real;
    double number = 0;  // Real and Integer
    std::string text;   // String
    bool flag = false;  // Bool
};

// Reads an XML property list whose root is one <dict> of keys and plain values, which is
// all our effect files need. Anything else (nested dicts, arrays, data, dates, a repeated
// key, stray text, more than kMaxEntries keys, more than kMaxBytes) is an error: the
// message says what and where, and the caller puts the file's name in front of it.
class Plist {
  public:
    static constexpr size_t kMaxBytes = 64 * 1024;
    static constexpr size_t kMaxEntries = 256;

    // Throws std::runtime_error with the reason (no file name).
    static std::map<std::string, PlistValue, std::less<>> parseDict(std::string_view xml);
};

}  // namespace pelora
