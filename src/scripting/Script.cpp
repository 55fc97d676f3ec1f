/*
 * Turns script text into a list of commands and a command back into its line of text. parseScript
 * goes line by line: the first word picks the command, and nextWord then eats the arguments off
 * the front of the same view, so the order of the calls is the order of the words. The to...
 * helpers convert one word each and throw ScriptError with the line number when it does not fit.
 * formatScriptCommand writes the same grammar, so a new command or key must be added on both
 * sides.
 */
#include "src/scripting/Script.h"

#include <charconv>
#include <cmath>
#include <string>
#include <utility>

#include "platform/base/FloatChars.h"

namespace pelora {

namespace {

std::string_view trimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

// Drops '\r' as well, so that lines ending in "\r\n" read like the others.
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits off the first blank-separated word; `rest` keeps everything after the single
// separating blank, so verbatim values keep their own leading spaces.
std::string_view nextWord(std::string_view& rest) {
    // Returns an empty word when nothing is left, which is how callers notice a missing argument.
    // From "text  hi" with two blanks it takes "text" and leaves " hi".
    rest = trimLeft(rest);
    size_t end = rest.find_first_of(" \t");
    std::string_view word = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return word;
}

double toSeconds(int line, std::string_view word) {
    double v = 0;
    auto [ptr, ec] = floatFromChars(word.data(), word.data() + word.size(), v);
    // The number must use up the whole word, so "1.5s" is refused, as is a missing word. The
    // finite test turns away "inf" and "nan", which would parse as numbers.
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() ||
        !std::isfinite(v) || v < 0) {
        throw ScriptError(line,
                          "expected seconds (a number >= 0), got \"" + std::string(word) + "\"");
    }
    return v;
}

// Takes negative values, unlike toSeconds, so a touch may lie outside the screen.
float toCoordinate(int line, std::string_view word) {
    float v = 0;
    auto [ptr, ec] = floatFromChars(word.data(), word.data() + word.size(), v);
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() ||
        !std::isfinite(v)) {
        throw ScriptError(line, "expected a coordinate, got \"" + std::string(word) + "\"");
    }
    return v;
}

// Counts from 1 as pickNode does, where 0 stands for the topmost; a script gets the topmost by
// leaving the index out. A number too large for an int is refused too.
int toIndex(int line, std::string_view word) {
    int v = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc() || ptr != word.data() + word.size() || v < 1) {
        throw ScriptError(line, "expected an index from 1, got \"" + std::string(word) + "\"");
    }
    return v;
}

// A '#' inside a word belongs to the word. In "item#3 # second" the first one follows an 'm' and
// is skipped, the second follows a blank, and "item#3" remains. Position 0 counts as after a
// blank, because nextWord has already eaten the blank before it.
std::string_view withoutComment(std::string_view rest) {
    for (size_t at = rest.find('#'); at != std::string_view::npos; at = rest.find('#', at + 1)) {
        if (at == 0 || rest[at - 1] == ' ' || rest[at - 1] == '\t') {
            return trimRight(rest.substr(0, at));
        }
    }
    return rest;
}

Key toKey(int line, std::string_view name) {
    static constexpr std::pair<std::string_view, Key> kKeys[] = {{"left", Key::Left},
                                                                 {"right", Key::Right},
                                                                 {"up", Key::Up},
                                                                 {"down", Key::Down},
                                                                 {"space", Key::Space}};
    // The match is exact, so "Left" is refused.
    for (const auto& [text, key] : kKeys) {
        if (name == text)
            return key;
    }
    throw ScriptError(
        line, "key wants left, right, up, down or space, got \"" + std::string(name) + "\"");
}

// `least` is the smallest value allowed and `what` completes the message. For an unsigned type a
// minus sign already fails in from_chars, so "-1" is refused rather than wrapped round.
template <typename Number>
Number toWhole(int line, std::string_view word, Number least, const char* what) {
    Number v = 0;
    auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (word.empty() || ec != std::errc() || ptr != word.data() + word.size() || v < least) {
        throw ScriptError(line,
                          std::string("expected ") + what + ", got \"" + std::string(word) + "\"");
    }
    return v;
}

// The shortest text that reads back as the same number.
template <typename Number>
std::string numberText(Number v) {
    char buffer[32];
    std::to_chars_result written;
    if constexpr (std::is_floating_point_v<Number>) {
        written = floatToChars(buffer, buffer + sizeof buffer, v);
    } else {
        written = std::to_chars(buffer, buffer + sizeof buffer, v);
    }
    // 0.5 gives "0.5". std::to_string, which would give "0.500000", steps in only if the buffer
    // did not suffice.
    return written.ec == std::errc() ? std::string(buffer, written.ptr) : std::to_string(v);
}

// Blanks may follow the last argument, further words may not: "wait 1 2" throws instead of losing
// the 2.
void expectEnd(int line, std::string_view rest) {
    if (!trimLeft(rest).empty()) {
        throw ScriptError(line, "unexpected \"" + std::string(trimLeft(rest)) + "\"");
    }
}

}  // namespace

// The first bad line throws, so a caller gets the whole script or nothing. Empty and comment lines
// give no command but are counted, which keeps the line numbers in messages right.
std::vector<ScriptCommand> parseScript(std::string_view source) {
    std::vector<ScriptCommand> commands;
    int lineNumber = 0;
    // The last line needs no newline: its end is taken as the end of the source, and pos then goes
    // one past the size, which ends the loop. "quit\n" makes a second, empty round at pos 5, which
    // is skipped.
    for (size_t pos = 0; pos <= source.size();) {
        size_t eol = source.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = source.size();
        std::string_view rest = trimRight(source.substr(pos, eol - pos));
        pos = eol + 1;
        ++lineNumber;
        if (trimLeft(rest).empty() || trimLeft(rest).front() == '#')
            continue;

        // Made anew for each line, so no field of an earlier command carries over.
        ScriptCommand c;
        c.line = lineNumber;
        const std::string_view verb = nextWord(rest);
        // A '#' after a blank starts a comment, except where the rest of the line is the
        // value itself.
        if (verb != "text" && verb != "native")
            rest = withoutComment(rest);
        if (verb == "wait") {
            c.kind = ScriptCommand::Kind::Wait;
            c.seconds = toSeconds(lineNumber, nextWord(rest));
            expectEnd(lineNumber, rest);
        } else if (verb == "tap" || verb == "probe") {
            c.kind = verb == "tap" ? ScriptCommand::Kind::Tap : ScriptCommand::Kind::Probe;
            c.name = nextWord(rest);
            if (c.name.empty())
                throw ScriptError(lineNumber, std::string(verb) + " needs a name");
            // Without a second word the index stays unset, which formatScriptCommand respects by
            // leaving it out.
            if (std::string_view n = nextWord(rest); !n.empty())
                c.index = toIndex(lineNumber, n);
            expectEnd(lineNumber, rest);
        } else if (verb == "press") {
            c.kind = ScriptCommand::Kind::Press;
            c.name = nextWord(rest);
            if (c.name.empty())
                throw ScriptError(lineNumber, "press needs a name");
            // The seconds are required: with none given the word is empty and toSeconds throws.
            c.seconds = toSeconds(lineNumber, nextWord(rest));
            expectEnd(lineNumber, rest);
        } else if (verb == "touch") {
            c.kind = ScriptCommand::Kind::Touch;
            const std::string_view phase = nextWord(rest);
            if (phase == "down") {
                c.phase = ScriptCommand::TouchPhase::Down;
            } else if (phase == "move") {
                c.phase = ScriptCommand::TouchPhase::Move;
            } else if (phase == "up") {
                c.phase = ScriptCommand::TouchPhase::Up;
            } else {
                throw ScriptError(
                    lineNumber, "touch wants down, move or up, got \"" + std::string(phase) + "\"");
            }
            // Two statements, because each call takes the next word off rest; x has to be read
            // before y.
            c.x = toCoordinate(lineNumber, nextWord(rest));
            c.y = toCoordinate(lineNumber, nextWord(rest));
            expectEnd(lineNumber, rest);
        } else if (verb == "key") {
            // Shares the phase field with touch, but "move" is refused here.
            c.kind = ScriptCommand::Kind::Key;
            const std::string_view phase = nextWord(rest);
            if (phase == "down") {
                c.phase = ScriptCommand::TouchPhase::Down;
            } else if (phase == "up") {
                c.phase = ScriptCommand::TouchPhase::Up;
            } else {
                throw ScriptError(lineNumber,
                                  "key wants down or up, got \"" + std::string(phase) + "\"");
            }
            c.key = toKey(lineNumber, nextWord(rest));
            expectEnd(lineNumber, rest);
        } else if (verb == "text") {
            c.kind = ScriptCommand::Kind::Text;
            // Keeps everything after the one separating blank, including further leading blanks
            // and any '#'. Trailing blanks were cut with the line. "text" alone is allowed and
            // gives an empty text.
            c.text = rest;
        } else if (verb == "native") {
            c.kind = ScriptCommand::Kind::Native;
            c.name = nextWord(rest);
            if (c.name.empty())
                throw ScriptError(lineNumber, "native needs a notification name");
            // Tells a notification without a parameter from one with it. As trailing blanks are
            // gone by now, an empty parameter cannot be written: "native NAME " counts as having
            // none.
            c.hasParam = !rest.empty();
            c.text = rest;
        } else if (verb == "pref") {
            c.kind = ScriptCommand::Kind::Pref;
            c.name = nextWord(rest);
            if (c.name.empty())
                throw ScriptError(lineNumber, "pref needs a key");
            expectEnd(lineNumber, rest);
        } else if (verb == "shot") {
            c.kind = ScriptCommand::Kind::Shot;
            // Takes the rest of the line as one name, so a file name may hold blanks, though not a
            // '#' after a blank.
            c.text = trimLeft(rest);
            if (c.text.empty())
                throw ScriptError(lineNumber, "shot needs a file name");
        } else if (verb == "monkey") {
            c.kind = ScriptCommand::Kind::Monkey;
            // The seed may be 0, but there must be at least one event.
            c.seed = toWhole<uint64_t>(lineNumber, nextWord(rest), 0, "a seed (a whole number)");
            c.events = toWhole<int64_t>(lineNumber, nextWord(rest), 1,
                                        "an event count (a whole number from 1)");
            expectEnd(lineNumber, rest);
        } else if (verb == "quit") {
            c.kind = ScriptCommand::Kind::Quit;
            expectEnd(lineNumber, rest);
        } else {
            throw ScriptError(lineNumber, "unknown command \"" + std::string(verb) + "\"");
        }
        commands.push_back(std::move(c));
    }
    return commands;
}

// Gives a line that parseScript reads back as the same command for what it produced itself, apart
// from the line number. Spacing and comments are not kept, and numbers take their shortest form:
// "wait 1.50" comes back as "wait 1.5".
std::string formatScriptCommand(const ScriptCommand& c) {
    using Kind = ScriptCommand::Kind;
    // Whatever is neither Down nor Move is written as "up". Key commands use it too; parseScript
    // gives them only Down or Up.
    auto phase = [&c] {
        return c.phase == ScriptCommand::TouchPhase::Down   ? std::string("down")
               : c.phase == ScriptCommand::TouchPhase::Move ? std::string("move")
                                                            : std::string("up");
    };
    switch (c.kind) {
        case Kind::Wait:
            return "wait " + numberText(c.seconds);
        case Kind::Tap:
        case Kind::Probe:
            return std::string(c.kind == Kind::Tap ? "tap " : "probe ") + c.name +
                   (c.index ? " " + std::to_string(*c.index) : "");
        case Kind::Press:
            return "press " + c.name + " " + numberText(c.seconds);
        case Kind::Touch:
            return "touch " + phase() + " " + numberText(c.x) + " " + numberText(c.y);
        case Kind::Key: {
            // The reverse of the table in toKey; the two must list the same keys. A key missing
            // here would be written as "space", the starting value below.
            static constexpr std::pair<Key, const char*> kNames[] = {{Key::Left, "left"},
                                                                     {Key::Right, "right"},
                                                                     {Key::Up, "up"},
                                                                     {Key::Down, "down"},
                                                                     {Key::Space, "space"}};
            std::string name = "space";
            for (const auto& entry : kNames) {
                if (entry.first == c.key)
                    name = entry.second;
            }
            return "key " + phase() + " " + name;
        }
        case Kind::Text:
            // An empty text gives "text " with a trailing blank, which reads back as an empty
            // text.
            return "text " + c.text;
        case Kind::Native:
            // The blank is added only with a parameter, which itself may begin with blanks and
            // keeps them when read back.
            return "native " + c.name + (c.hasParam ? " " + c.text : "");
        case Kind::Pref:
            return "pref " + c.name;
        case Kind::Shot:
            return "shot " + c.text;
        case Kind::Monkey:
            return "monkey " + std::to_string(c.seed) + " " + std::to_string(c.events);
        case Kind::Quit:
            return "quit";
    }
    // Reached only by a kind that no case above lists.
    return "quit";
}

}  // namespace pelora
