/*
 * Turns a parsed script into touches, keys, hook calls and trace lines spread over the app's
 * frames. Each step() first settles what an earlier one left open, in the order finger lift, timed
 * wait, await, and then performs commands until one needs a later frame. Commands left from the
 * current monkey event go first, then a new monkey event, then the script's next line. The trace
 * writer reports its lines back through an observer, and `await trace` is answered from the counts
 * kept there. Once the state is Done or Failed, step() does nothing more.
 */
#include "src/scripting/ScriptRunner.h"

#include <algorithm>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/scene/Director.h"
#include "platform/storage/Preferences.h"
#include "src/scripting/NodeQuery.h"
#include "src/scripting/TraceWriter.h"

namespace pelora {

namespace {

// Scripts steer with finger 0, the mouse's finger, as a person at the desktop would.
constexpr int kScriptFinger = 0;

// Taps land on this point and the tappable check asks about the same one, so both must keep using
// it. A box from x 100 with width 200 gives x 200.
Vec2 centreOf(Node& node) {
    const Rect box = node.worldBoundingBox();
    return {box.minX() + box.size.width / 2, box.minY() + box.size.height / 2};
}

// Borrows the script's own number format: it formats a `wait` and keeps what follows the first
// blank, so "wait 2.5" becomes "2.5 s".
std::string secondsText(double seconds) {
    ScriptCommand wait;
    wait.kind = ScriptCommand::Kind::Wait;
    wait.seconds = seconds;
    const std::string text = formatScriptCommand(wait);
    return text.substr(text.find(' ') + 1) + " s";
}

// Why an `await` gave up, in the words of its condition.
std::string awaitFailure(const ScriptCommand& c) {
    using Condition = ScriptCommand::Condition;
    const std::string widget =
        "\"" + c.name + "\"" + (c.index ? " (number " + std::to_string(*c.index) + ")" : "");
    const std::string after = " after " + secondsText(c.seconds);
    switch (c.condition) {
        case Condition::Visible:
            return "no visible widget " + widget + after;
        case Condition::Tappable:
            return "no widget " + widget + " that takes touches" + after;
        case Condition::Gone:
            return "the widget " + widget + " is still visible" + after;
        case Condition::Trace:
            return "no further trace line of kind \"" + c.text + "\" for \"" + c.name + "\"" +
                   after;
        case Condition::Pref:
            return "the preference \"" + c.name + "\" is not " + c.text + after;
    }
    return "the condition does not hold" + after;
}

}  // namespace

ScriptRunner::ScriptRunner(std::vector<ScriptCommand> commands, Director& director,
                           Preferences& prefs, TraceWriter& trace, Hooks hooks)
    : commands_(std::move(commands)),
      director_(director),
      prefs_(prefs),
      trace_(trace),
      hooks_(std::move(hooks)) {
    // The lambda holds `this`, and the writer has room for one observer, so a second runner on the
    // same writer would take over the first one's lines. The writer must outlive the runner, whose
    // destructor calls it again.
    trace_.setObserver([this](std::string_view kind, const nlohmann::ordered_json& fields) {
        traced(kind, fields);
    });
}

ScriptRunner::~ScriptRunner() {
    trace_.setObserver({});
}

void ScriptRunner::traced(std::string_view kind, const nlohmann::ordered_json& fields) {
    // A screen counts when it opens; its closing is what `await gone` is for.
    if (kind == "screen" && fields.value("event", "") != "open")
        return;
    // The first of these fields that holds a string names the line: one with name "a" and text "b"
    // counts under "a" alone. A line with none of them is not counted, so no `await trace` can
    // match it.
    for (const char* field : {"name", "endpoint", "text", "service"}) {
        const auto it = fields.find(field);
        if (it != fields.end() && it->is_string()) {
            ++traceLines_[{std::string(kind), it->get<std::string>()}];
            return;
        }
    }
}

// A trace condition that holds uses up one line, so a caller must act on a true result and not ask
// twice.
bool ScriptRunner::holds(const ScriptCommand& c) {
    using Condition = ScriptCommand::Condition;
    switch (c.condition) {
        case Condition::Visible:
        case Condition::Tappable:
        case Condition::Gone: {
            Scene* scene = director_.runningScene();
            // With no scene running nothing is shown, so `gone` holds and the other two do not.
            if (!scene)
                return c.condition == Condition::Gone;
            if (c.condition == Condition::Tappable) {
                // The one `tap` would pick, and nothing drawn above it keeps the finger.
                Node* node = pickNode(nodesInDrawingOrder(*scene, c.name, canTakeTouch),
                                      c.index.value_or(0));
                // The test is made at the centre because that is where the tap goes down. `tap`
                // itself only picks the target and does not ask whether it is covered.
                return node && !coveredAt(*scene, *node, centreOf(*node));
            }
            // Visible or gone: with N, the N-th in drawing order among every widget of the
            // name, shown or not, as `probe` counts them; without, any of them.
            auto shown = [](Node& n) { return n.isVisibleInTree(); };
            if (c.index) {
                // With two widgets of the name and the first one hidden, number 1 is not visible,
                // though the wait without a number holds. A number that finds no node counts as
                // gone.
                Node* node = pickNode(nodesInDrawingOrder(*scene, c.name), *c.index);
                const bool isShown = node && shown(*node);
                return c.condition == Condition::Gone ? !isShown : isShown;
            }
            const bool any = !nodesInDrawingOrder(*scene, c.name, shown).empty();
            return c.condition == Condition::Gone ? !any : any;
        }
        case Condition::Trace: {
            const std::pair<std::string, std::string> key{c.text, c.name};
            const auto written = traceLines_.find(key);
            // The entry starts at 0 when the key is new. With 3 lines written and 2 taken the wait
            // holds and taken becomes 3; the next wait for the same key needs a fourth line.
            int64_t& taken = traceTaken_[key];
            if (written == traceLines_.end() || written->second <= taken)
                return false;
            ++taken;
            return true;
        }
        case Condition::Pref: {
            const auto value = prefs_.get(c.name);
            // Values are compared as text, so a stored number 5 and a stored "5" both match 5, and
            // a missing key matches null.
            std::string text = "null";
            if (value) {
                if (const auto* s = std::get_if<std::string>(&*value))
                    text = *s;
                else if (const auto* flag = std::get_if<bool>(&*value))
                    text = *flag ? "true" : "false";
                else
                    text = std::to_string(std::get<int64_t>(*value));
            }
            return text == c.text;
        }
    }
    return false;
}

ScriptRunner::State ScriptRunner::step(double now) {
    if (state_ != State::Running)
        return state_;
    // The lift comes before everything else, so no later command can start while the finger is
    // still down from a tap or press.
    if (lift_) {
        if (now < lift_->time)
            return state_;
        director_.queueTouch(TouchPhase::Ended, kScriptFinger, lift_->at);
        lift_.reset();
        return state_;  // the lift reaches the app in the coming frame
    }
    if (now < waitUntil_)
        return state_;
    if (awaiting_) {
        // The condition is tested before the deadline, so one that comes true on the very step the
        // time runs out still succeeds.
        if (!holds(*awaiting_)) {
            if (now >= awaitUntil_) {
                // Copied because the reset destroys the command that fail() and awaitFailure()
                // still read.
                const ScriptCommand c = *awaiting_;
                awaiting_.reset();
                fail(c, awaitFailure(c));
            }
            return state_;
        }
        awaiting_.reset();
    }
    // One monkey event starts per frame at most, so every event meets the app as the
    // previous one left it.
    bool eventStarted = false;
    while (state_ == State::Running) {
        // The event's commands are used up before monkey_ is asked whether it is done, so the last
        // event finishes before the script goes on.
        if (!pending_.empty()) {
            const ScriptCommand c = std::move(pending_.front());
            pending_.pop_front();
            if (!perform(c, now))
                return state_;
            continue;
        }
        if (monkey_) {
            if (monkey_->done()) {
                monkey_.reset();
                continue;
            }
            if (eventStarted)
                return state_;
            startMonkeyEvent();
            eventStarted = true;
            continue;
        }
        if (next_ >= commands_.size())
            break;
        const ScriptCommand& c = commands_[next_++];
        if (!perform(c, now))
            return state_;
    }
    if (state_ == State::Running)
        state_ = State::Done;
    return state_;
}

void ScriptRunner::fail(const ScriptCommand& c, std::string why) {
    state_ = State::Failed;
    failedLine_ = c.line;
    failure_ = std::move(why);
}

// False ends the current step, whether the command needs a frame, has failed or has quit; step()
// then returns whatever state_ says.
bool ScriptRunner::perform(const ScriptCommand& c, double now) {
    using Kind = ScriptCommand::Kind;
    // A trace wait answers to what the script did last: a line written before the last
    // other command began is no answer to it.
    if (c.kind != Kind::Await) {
        // Awaits skip this, so two in a row can each take a line that the same tap caused.
        for (const auto& [key, count] : traceLines_) {
            int64_t& taken = traceTaken_[key];
            taken = std::max(taken, count);
        }
    }
    switch (c.kind) {
        case Kind::Wait:
            waitUntil_ = now + c.seconds;
            return false;
        case Kind::Await:
            if (holds(c))
                return true;
            // Tested once at once and then on each later step, so even an await of 0 seconds gets
            // a second look before it fails.
            awaiting_ = c;
            awaitUntil_ = now + c.seconds;
            return false;
        case Kind::Tap:
        case Kind::Press: {
            Scene* scene = director_.runningScene();
            Node* target = scene ? pickNode(nodesInDrawingOrder(*scene, c.name, canTakeTouch),
                                            c.index.value_or(0))
                                 : nullptr;
            if (!target) {
                fail(c, "no visible widget \"" + c.name + "\" that takes touches" +
                            (c.index ? " (number " + std::to_string(*c.index) + ")" : ""));
                return false;
            }
            const Vec2 at = centreOf(*target);
            director_.queueTouch(TouchPhase::Began, kScriptFinger, at);
            // The point is stored, so the finger lifts where it went down even if the widget has
            // moved. A tap's time is already due, but step() reads it only on its next call, a
            // frame later.
            lift_ = Lift{at, c.kind == Kind::Press ? now + c.seconds : now};
            return false;
        }
        case Kind::Touch: {
            const TouchPhase phase = c.phase == ScriptCommand::TouchPhase::Down ? TouchPhase::Began
                                     : c.phase == ScriptCommand::TouchPhase::Move
                                         ? TouchPhase::Moved
                                         : TouchPhase::Ended;
            // No lift is scheduled here: the script sends its own up, and each phase gets a frame
            // of its own.
            director_.queueTouch(phase, kScriptFinger, {c.x, c.y});
            return false;
        }
        case Kind::Key:
            director_.queueKey(
                c.phase == ScriptCommand::TouchPhase::Down ? KeyPhase::Down : KeyPhase::Up, c.key);
            return false;  // the key reaches the app in the coming frame
        case Kind::Text:
            // A missing hook counts as no open input.
            if (!hooks_.answerText || !hooks_.answerText(c.text)) {
                fail(c, "no text input is open");
                return false;
            }
            return false;  // let the app take the answer before going on
        case Kind::Native:
            if (hooks_.deliverNative) {
                hooks_.deliverNative(
                    c.name, c.hasParam ? std::optional<std::string>(c.text) : std::nullopt);
            }
            return true;
        case Kind::Probe:
            probe(c);
            return true;
        case Kind::Pref:
            pref(c);
            return true;
        case Kind::Shot:
            // A failed save becomes a failure of this script line instead of leaving step() as an
            // exception.
            try {
                if (hooks_.shot)
                    hooks_.shot(c.text);
            } catch (const std::exception& e) {
                fail(c, e.what());
                return false;
            }
            return true;
        case Kind::Monkey:
            // The loop in step() starts the first event in this same step.
            monkey_.emplace(c.seed, c.events);
            monkeyLine_ = c.line;
            monkeyStarted_ = true;
            return true;
        case Kind::Quit:
            state_ = State::Done;
            return false;
    }
    return true;
}

// Only queues the event's commands; step() performs them afterwards, so the trace line is written
// before any of them runs.
void ScriptRunner::startMonkeyEvent() {
    MonkeyView view;
    view.scene = director_.runningScene();
    if (view.scene && hooks_.isScreen) {
        view.screen = topmostShown(*view.scene, [this](Node& n) {
            return !n.name().empty() && hooks_.isScreen(n.name());
        });
    }
    view.textInputOpen = hooks_.textInputOpen && hooks_.textInputOpen();
    view.userId = prefs_.getString("userId");
    std::vector<ScriptCommand> commands = monkey_->nextEvent(view);
    // The trace names each event as script lines: the lines of a run replay it by hand, and
    // the last ones before a crash say what the app was doing.
    nlohmann::ordered_json lines = nlohmann::ordered_json::array();
    for (ScriptCommand& c : commands) {
        // Generated commands carry the line of the `monkey` command, so a failure among them
        // points at a line of the script.
        c.line = monkeyLine_;
        lines.push_back(formatScriptCommand(c));
        pending_.push_back(std::move(c));
    }
    const std::string screen = view.screen  ? view.screen->name()
                               : view.scene ? view.scene->name()
                                            : std::string();
    trace_.write("monkey", {{"event", monkey_->eventsStarted()},
                            {"of", monkey_->events()},
                            {"screen", screen},
                            {"commands", std::move(lines)}});
}

// Looks among all nodes of the name, hidden or not, and a missing one gives "found": false instead
// of failing the script.
void ScriptRunner::probe(const ScriptCommand& c) {
    Scene* scene = director_.runningScene();
    Node* node =
        scene ? pickNode(nodesInDrawingOrder(*scene, c.name), c.index.value_or(0)) : nullptr;
    nlohmann::ordered_json line;
    line["name"] = c.name;
    if (c.index)
        line["index"] = *c.index;
    line["found"] = node != nullptr;
    if (node) {
        const Rect box = node->worldBoundingBox();
        line["visible"] = node->isVisibleInTree();
        line["x"] = box.minX();
        line["y"] = box.minY();
        line["width"] = box.size.width;
        line["height"] = box.size.height;
        line["text"] = visibleText(*node);
        line["opacity"] = node->displayedOpacity();
        line["touchable"] = canTakeTouch(*node);
    }
    trace_.write("probe", std::move(line));
}

void ScriptRunner::pref(const ScriptCommand& c) {
    nlohmann::ordered_json line;
    line["key"] = c.name;
    const auto value = prefs_.get(c.name);
    if (!value) {
        line["value"] = nullptr;
    } else if (const auto* text = std::get_if<std::string>(&*value)) {
        line["value"] = *text;
    } else if (const auto* flag = std::get_if<bool>(&*value)) {
        line["value"] = *flag;
    } else {
        // The integer is what remains after text and flag; a further value type would need its own
        // branch here and in holds(), as std::get throws on any other.
        line["value"] = std::get<int64_t>(*value);
    }
    trace_.write("pref", std::move(line));
}

}  // namespace pelora
