#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// One command out of the "NATIVE_NOTIFICATION" envelope {'nativeCmd':'X','nativeParam':P}.
// P is whatever the app inserted there, verbatim: JSON, a single-quote object, a quoted text
// or a whole server reply.
struct NativeCommand {
    std::string command;
    std::string param;

    // Reads the envelope as the app writes it, tolerating blanks and either kind of quote. A
    // parameter is taken verbatim, so it may hold anything, braces and quotes included.
    // Nothing when the text is not an envelope.
    static std::optional<NativeCommand> parse(std::string_view envelope);
};

}  // namespace pelora
