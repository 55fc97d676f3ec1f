#pragma once

#include <map>
#include <string>
#include <string_view>

namespace pelora::server {

// The request body as the app posts it: application/x-www-form-urlencoded with one
// field, `requestData`. Decoding is strict (a bad % escape, a repeated field, text
// that is not UTF-8 are refused) because a lenient decoder silently changes what the
// player typed, and that is worse than a clear failure.
class FormBody {
  public:
    // The largest body the server reads; envelopes are a few hundred bytes, so this
    // leaves room for long typed texts and still stops a flood cheaply.
    static constexpr size_t kMaxBodyBytes = 64 * 1024;

    // The decoded value of `requestData`. Throws RequestError.
    static std::string requestData(std::string_view contentType, std::string_view body);

    // Every field of a plain form (the room channel's), decoded and checked alike; a value
    // longer than the envelope's field limit is refused too. Throws RequestError.
    static std::map<std::string, std::string> fields(std::string_view contentType,
                                                     std::string_view body);

    static std::string percentDecode(std::string_view encoded);
    static bool isUtf8(std::string_view text);
};

}  // namespace pelora::server
