#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <utility>

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/scene/Geometry.h"
#include "src/scripting/Monkey.h"
#include "src/scripting/Script.h"

namespace pelora {

class Director;
class Preferences;
class TraceWriter;

// Plays a script against the running app, one frame at a time: the program calls step()
// after every frame, and the runner does every command it can until one has to wait
// (a `wait`, a held finger, a tap's finger lifting on the next frame).
class ScriptRunner {
  public:
    struct Hooks {
        // Answers the open native text input; false when none is open.
        std::function<bool(const std::string& text)> answerText;
        std::function<void(const std::string& name, const std::optional<std::string>& param)>
            deliverNative;
        // Saves the frame as shown now; throws std::runtime_error on failure.
        std::function<void(const std::string& file)> shot;
        // Whether a native text input would take an answer now: the monkey answers only then.
        std::function<bool()> textInputOpen;
        // Whether a node of this name is one of the app's screens; the monkey's trace names
        // the topmost one shown when each event began.
        std::function<bool(const std::string& name)> isScreen;
    };

    enum class State { Running, Done, Failed };

    ScriptRunner(std::vector<ScriptCommand> commands, Director& director, Preferences& prefs,
                 TraceWriter& trace, Hooks hooks);
    ~ScriptRunner();
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    // `now` is the program's clock in seconds.
    State step(double now);
    State state() const { return state_; }
    // The failing line and why, once Failed.
    int failedLine() const { return failedLine_; }
    const std::string& failure() const { return failure_; }
    // Whether a `monkey` command has begun; the program's clock changes for it.
    bool monkeyStarted() const { return monkeyStarted_; }

  private:
    // Runs one command; false when the runner must wait before the next one.
    bool perform(const ScriptCommand& c, double now);
    void fail(const ScriptCommand& c, std::string why);
    void probe(const ScriptCommand& c);
    void pref(const ScriptCommand& c);
    // Whether an `await`'s condition holds now; an awaited trace line is taken once.
    bool holds(const ScriptCommand& c);
    void traced(std::string_view kind, const nlohmann::ordered_json& fields);
    void startMonkeyEvent();

    std::vector<ScriptCommand> commands_;
    Director& director_;
    Preferences& prefs_;
    TraceWriter& trace_;
    Hooks hooks_;

    size_t next_ = 0;
    State state_ = State::Running;
    double waitUntil_ = 0;
    // An `await` under way, and the app time at which it gives up.
    std::optional<ScriptCommand> awaiting_;
    double awaitUntil_ = 0;
    // Trace lines by kind and name: how many were written, and how many are no longer an
    // answer (taken by an await, or written before the last other command began).
    std::map<std::pair<std::string, std::string>, int64_t> traceLines_;
    std::map<std::pair<std::string, std::string>, int64_t> traceTaken_;
    // A finger that has to lift where it went down: at `time` (a press), or on the next
    // step (a tap, whose down and up must fall in different frames).
    struct Lift {
        Vec2 at;
        double time = 0;
    };
    std::optional<Lift> lift_;
    // A running `monkey` command, and the commands of its current event still to do.
    std::optional<Monkey> monkey_;
    int monkeyLine_ = 0;
    bool monkeyStarted_ = false;
    std::deque<ScriptCommand> pending_;
    int failedLine_ = 0;
    std::string failure_;
};

}  // namespace pelora
