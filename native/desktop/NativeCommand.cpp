/*
 * Splits an envelope into a command name and the text of its parameter. parse() first tries
 * parseVerbatim(), which steps through the expected member order with a Reader and keeps the
 * parameter's characters as written. If that fails, the whole text is read as lenient JSON and the
 * parameter is written out again from the parsed value, so its spacing and quotes may change.
 */
#include "native/desktop/NativeCommand.h"

#include "native/desktop/LenientJson.h"

namespace pelora {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Walks the envelope text from the front.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Blanks before the character are skipped even when it does not match; the character itself is
    // consumed only on a match.
    bool take(char expected) {
        skipBlanks();
        if (text_.empty() || text_.front() != expected) {
            return false;
        }
        text_.remove_prefix(1);
        return true;
    }

    // A quoted text without escapes (command names and keys are plain words).
    std::optional<std::string_view> quoted() {
        skipBlanks();
        if (text_.empty() || (text_.front() != '\'' && text_.front() != '"')) {
            return std::nullopt;
        }
        const char quote = text_.front();
        // Only the same kind of quote closes the word. For 'main' the closing quote is at 5, so
        // four characters are returned and six are consumed.
        const size_t end = text_.find(quote, 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        std::string_view word = text_.substr(1, end - 1);
        text_.remove_prefix(end + 1);
        return word;
    }

    std::string_view rest() const { return text_; }

  private:
    void skipBlanks() {
        while (!text_.empty() && isBlank(text_.front())) {
            text_.remove_prefix(1);
        }
    }

    std::string_view text_;
};

// The fast path: the exact shape the app writes, with the parameter running up to the final
// closing brace.
std::optional<NativeCommand> parseVerbatim(std::string_view text) {
    if (text.size() < 2 || text.back() != '}') {
        return std::nullopt;
    }
    // Dropping the envelope's own brace first lets the parameter hold braces:
    // {'nativeCmd':'X','nativeParam':{'a':1}} leaves {'a':1} as the rest.
    Reader reader(text.substr(0, text.size() - 1));
    if (!reader.take('{')) {
        return std::nullopt;
    }
    const auto cmdKey = reader.quoted();
    if (!cmdKey || *cmdKey != "nativeCmd" || !reader.take(':')) {
        return std::nullopt;
    }
    const auto command = reader.quoted();
    if (!command || !reader.take(',')) {
        return std::nullopt;
    }
    const auto paramKey = reader.quoted();
    if (!paramKey || *paramKey != "nativeParam" || !reader.take(':')) {
        return std::nullopt;
    }
    // The parameter's form is not checked, and it may be empty. Both parts are copied because the
    // views point into the caller's text.
    return NativeCommand{std::string(*command), std::string(trim(reader.rest()))};
}

}  // namespace

std::optional<NativeCommand> NativeCommand::parse(std::string_view envelope) {
    const std::string_view text = trim(envelope);
    if (auto command = parseVerbatim(text)) {
        return command;
    }
    // Members in another order, or an envelope written by a JSON writer.
    const auto json = parseLenientJson(text);
    if (!json || !json->is_object()) {
        return std::nullopt;
    }
    const auto cmd = json->find("nativeCmd");
    if (cmd == json->end() || !cmd->is_string()) {
        return std::nullopt;
    }
    // An envelope without a parameter gets an empty object as its text.
    NativeCommand result{cmd->get<std::string>(), "{}"};
    if (const auto param = json->find("nativeParam"); param != json->end()) {
        // A text parameter keeps its quotes here: 'main' comes out as "main" in double quotes.
        result.param = param->dump();
    }
    return result;
}

}  // namespace pelora
