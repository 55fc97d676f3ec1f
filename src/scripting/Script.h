#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene/Node.h"

namespace pelora {

// One line of a `--script` file. The format is a public contract (README "Scripts").
struct ScriptCommand {
    enum class Kind {
        Wait,
        Await,
        Tap,
        Press,
        Touch,
        Key,
        Text,
        Native,
        Probe,
        Pref,
        Shot,
        Monkey,
        Quit
    };
    enum class TouchPhase { Down, Move, Up };
    // What an `await` waits for.
    enum class Condition { Visible, Tappable, Gone, Trace, Pref };

    Kind kind = Kind::Quit;
    int line = 0;
    std::string name;          // tap, press, probe, await: widget; native: notification; pref: key;
                               // await trace: the line's name
    std::optional<int> index;  // tap, probe, await: the N-th in drawing order, from 1
    double seconds = 0;        // wait, press; await: the longest it waits
    Condition condition = Condition::Visible;  // await
    TouchPhase phase = TouchPhase::Down;       // touch; key: Down or Up
    pelora::Key key = pelora::Key::Space;      // key
    float x = 0, y = 0;                        // touch, in design coordinates
    std::string text;       // text: the answer; native: the parameter; shot: the file;
                            // await trace: the kind of line; await pref: the value
    bool hasParam = false;  // native: whether a parameter followed the name
    uint64_t seed = 0;      // monkey
    int64_t events = 0;     // monkey: how many random events
};

class ScriptError : public std::runtime_error {
  public:
    ScriptError(int line, const std::string& what)
        : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}
    int line() const { return line_; }

  private:
    int line_;
};

// Blank lines and lines whose first non-blank character is '#' are skipped, and a '#' after
// a blank ends any other command's line. `text` and `native` take the rest of the line
// verbatim, so a '#' there is part of the value.
// Throws ScriptError naming the line.
std::vector<ScriptCommand> parseScript(std::string_view source);

// The script line that parseScript reads back as `c` (trailing blanks of a text or a
// native parameter aside, which a script line cannot keep).
std::string formatScriptCommand(const ScriptCommand& c);

}  // namespace pelora
