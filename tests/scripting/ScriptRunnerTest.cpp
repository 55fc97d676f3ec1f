#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/storage/Preferences.h"
#include "platform/ui/Panel.h"
#include "src/scripting/ScriptRunner.h"
#include "src/scripting/TraceWriter.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// Six widgets all called "a", side by side so that a tap's centre reaches only its own.
// Drawing order: z -1 first, then by arrival, the z 10 one last:
//   1 "low" (z -1), 2 "first", 3 "second", 4 "locked" (inside a disabled panel),
//   5 "clipped" (scrolled out of a clipping panel), 6 "hidden" (z 10, invisible).
// Only low, first and second can take a touch.
class ScriptRunnerTest : public ::testing::Test {
  protected:
    // The trace file's name holds the process id and the test's name, so tests running at the same
    // time in several processes do not write to the same file.
    ScriptRunnerTest()
        : tracePath_(fs::temp_directory_path() /
                     ("pelora-script-runner-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl")),
          prefs_(Preferences::inMemory()) {
        add("first", {200, 100});
        add("second", {400, 100});
        // Added third but moved to z -1, so it becomes number 1 in drawing order and pushes
        // "first" and "second" to 2 and 3.
        add("low", {0, 100})->setLocalZOrder(-1);
        PanelPtr lockedPanel = Panel::create();
        lockedPanel->setContentSize({750, 1334});
        lockedPanel->setEnabled(false);
        app_.scene().addChild(lockedPanel);
        add("locked", {600, 100}, lockedPanel.get());
        PanelPtr list = Panel::create();
        list->setContentSize({100, 100});
        // The panel shows y 700 to 800. Its widget sits 200 above the panel's corner, at y 900 to
        // 1000, and is clipped away entirely.
        list->setPosition({600, 700});
        list->setClippingEnabled(true);
        app_.scene().addChild(list);
        add("clipped", {0, 200}, list.get());
        WidgetPtr hidden = add("hidden", {0, 400});
        hidden->setLocalZOrder(10);
        hidden->setVisible(false);

        std::string error;
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return from the
        // function and cannot be used in a constructor.
        EXPECT_TRUE(trace_.open(tracePath_.string(), &error)) << error;
        // Trace times come from the app's virtual clock, not from real time.
        trace_.setClock([this] { return app_.now(); });
    }
    ~ScriptRunnerTest() override { fs::remove(tracePath_); }

    // The id is known to the callbacks alone; for the script each widget is "a". Returning the
    // widget lets the caller adjust its z or visibility afterwards.
    WidgetPtr add(const std::string& id, Vec2 at, Node* parent = nullptr) {
        WidgetPtr w = Widget::create();
        w->setName("a");
        w->setContentSize({100, 100});
        w->setAnchorPoint({0, 0});
        w->setPosition(at);
        w->setTouchEnabled(true);
        w->addClickEventListener([this, id](Widget&) { clicks_.push_back(id); });
        // Keeps the time of the latest press and release for each id, so a second touch on the
        // same widget overwrites the first.
        w->addTouchEventListener([this, id](Widget&, TouchEventType type) {
            if (type == TouchEventType::Began)
                began_[id] = app_.now();
            if (type == TouchEventType::Ended)
                ended_[id] = app_.now();
        });
        (parent ? *parent : static_cast<Node&>(app_.scene())).addChild(w);
        return w;
    }

    // Runs the script frame by frame in virtual time, at most `limit` seconds.
    ScriptRunner::State play(const std::string& source, double limit = 10,
                             ScriptRunner::Hooks hooks = {}) {
        ScriptRunner runner(parseScript(source), app_.director(), *prefs_, trace_,
                            std::move(hooks));
        ScriptRunner::State state = ScriptRunner::State::Running;
        // The limit is a point on the app's clock, not a length of time. A script that reaches it
        // returns Running, which fails a test that expects Done or Failed.
        while (state == ScriptRunner::State::Running && app_.now() < limit) {
            // The frame comes first, so the runner's step sees the time and the scene that this
            // frame produced.
            app_.frame();
            state = runner.step(app_.now());
        }
        // Copied out because the runner ends with this function, while the tests ask for the line
        // afterwards.
        failedLine_ = runner.failedLine();
        return state;
    }

    // Reads the file while trace_ still has it open, so it depends on lines reaching the file as
    // they are written. Each line must be a complete JSON value, or parsing throws.
    std::vector<nlohmann::json> traceLines(const std::string& kind) {
        std::ifstream in(tracePath_);
        std::vector<nlohmann::json> out;
        for (std::string line; std::getline(in, line);) {
            auto json = nlohmann::json::parse(line);
            if (json["kind"] == kind)
                out.push_back(json);
        }
        return out;
    }

    fs::path tracePath_;
    test::HeadlessApp app_;
    std::unique_ptr<Preferences> prefs_;
    TraceWriter trace_;
    std::vector<std::string> clicks_;
    std::map<std::string, double> began_, ended_;
    int failedLine_ = 0;
};

TEST_F(ScriptRunnerTest, KeysAreHeldFromDownToUp) {
    std::vector<std::pair<double, std::string>> heard;
    auto l = std::make_shared<KeyListener>();
    l->onKeyDown = [&](Key k) {
        heard.emplace_back(app_.now(), k == Key::Right ? "right down" : "other down");
        return true;
    };
    l->onKeyUp = [&](Key k) {
        heard.emplace_back(app_.now(), k == Key::Right ? "right up" : "other up");
        return true;
    };
    app_.scene().setKeyListener(l);
    // The second "key down right" comes while the key is already held and must not be heard again,
    // which leaves two events about one second apart.
    EXPECT_EQ(play("key down right\nwait 1\nkey down right\nkey up right\n"),
              ScriptRunner::State::Done);
    // play() returns as soon as the runner reports Done; one more frame lets the last key event
    // reach the listener.
    app_.frame();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].second, "right down");
    EXPECT_EQ(heard[1].second, "right up");
    EXPECT_NEAR(heard[1].first - heard[0].first, 1.0, 0.05);
}

// The monkey's events go through the same taps, touches and hooks as a script's lines; each
// is traced as the lines it played, and the script goes on after it.
TEST_F(ScriptRunnerTest, AMonkeyPlaysItsEventsTracesEachAndTheScriptGoesOn) {
    bool inputOpen = false;
    int answers = 0, natives = 0;
    ScriptRunner::Hooks hooks;
    hooks.textInputOpen = [&] { return inputOpen; };
    hooks.isScreen = [](const std::string& name) { return name == "a"; };
    // Answers whether an input was open and closes it, so each opening takes one answer.
    hooks.answerText = [&](const std::string&) {
        ++answers;
        const bool was = inputOpen;
        inputOpen = false;
        return was;
    };
    hooks.deliverNative = [&](const std::string& name, const std::optional<std::string>&) {
        ++natives;
        // A native result now and then opens a text input, as the chat does.
        inputOpen = inputOpen || name == "ON_CMD_MESSAGE_RECEIVED";
    };
    // Seed 5 and 300 events. They need far more virtual time than the usual 10 seconds, hence the
    // limit of 1000.
    ASSERT_EQ(play("monkey 5 300\nprobe a\n", 1000, std::move(hooks)), ScriptRunner::State::Done);

    const auto events = traceLines("monkey");
    ASSERT_EQ(events.size(), 300u);
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], i + 1);
        EXPECT_EQ(events[i]["of"], 300);
        EXPECT_EQ(events[i]["screen"], "a") << "the topmost screen shown";
        EXPECT_FALSE(events[i]["commands"].empty());
    }
    EXPECT_EQ(traceLines("probe").size(), 1u) << "the line after the monkey ran";
    // An input is opened by a native result alone, so an answer here means that the monkey noticed
    // an opening made by one of its own earlier events.
    EXPECT_GT(answers, 0);
    EXPECT_GT(natives, 0);
    ASSERT_FALSE(clicks_.empty());
    for (const std::string& id : clicks_)
        EXPECT_TRUE(id == "low" || id == "first" || id == "second") << id;
}

TEST_F(ScriptRunnerTest, TapPicksTheTopmostTouchableOneOrTheNthInDrawingOrder) {
    // Without a number the tap passes over hidden, clipped and locked, all drawn later, and lands
    // on "second". With one it counts in drawing order from 1: low, first, second.
    ASSERT_EQ(play("tap a\n"
                   "tap a 1\n"
                   "tap a 2\n"
                   "tap a 3\n"),
              ScriptRunner::State::Done);
    // The disabled panel's widget is drawn later than "second" but cannot take a touch.
    EXPECT_EQ(clicks_, (std::vector<std::string>{"second", "low", "first", "second"}));
}

TEST_F(ScriptRunnerTest, TapFailsWhenNoWidgetOfThatNumberCanTakeATouch) {
    EXPECT_EQ(play("tap a 1\n"
                   "tap a 4\n"),
              ScriptRunner::State::Failed);
    EXPECT_EQ(failedLine_, 2);
    EXPECT_EQ(clicks_, (std::vector<std::string>{"low"}));
}

TEST_F(ScriptRunnerTest, PressHoldsTheFingerForItsSeconds) {
    ASSERT_EQ(play("press a 0.5\n"), ScriptRunner::State::Done);
    ASSERT_TRUE(began_.contains("second") && ended_.contains("second"));
    const double held = ended_["second"] - began_["second"];
    EXPECT_GE(held, 0.5);
    // Press and release happen on frames, so the hold may run over by less than two frame steps,
    // but never fall short.
    EXPECT_LT(held, 0.5 + 2 * test::HeadlessApp::kFrameStep);
}

TEST_F(ScriptRunnerTest, ProbeChoosesAmongAllWidgetsOfTheNameVisibleOrNot) {
    prefs_->setInt("isShowShareLayer", 1);
    // Unlike a tap, a probe without a number takes the last widget in drawing order whatever its
    // state, here the hidden one. Number 7 asks for one more than the six there are.
    ASSERT_EQ(play("probe a\n"
                   "probe a 4\n"
                   "probe a 2\n"
                   "probe a 5\n"
                   "probe a 7\n"
                   "pref isShowShareLayer\n"
                   "pref never\n"),
              ScriptRunner::State::Done);
    const auto probes = traceLines("probe");
    ASSERT_EQ(probes.size(), 5u);
    EXPECT_EQ(probes[0]["found"], true);
    EXPECT_EQ(probes[0]["visible"], false);
    EXPECT_EQ(probes[0]["y"], 400);
    EXPECT_EQ(probes[0]["touchable"], false);

    EXPECT_EQ(probes[1]["visible"], true);
    EXPECT_EQ(probes[1]["x"], 600);
    EXPECT_EQ(probes[1]["touchable"], false);  // its panel is disabled

    EXPECT_EQ(probes[2]["x"], 200);
    EXPECT_EQ(probes[2]["y"], 100);
    EXPECT_EQ(probes[2]["width"], 100);
    EXPECT_EQ(probes[2]["height"], 100);
    EXPECT_EQ(probes[2]["opacity"], 255);
    EXPECT_EQ(probes[2]["touchable"], true);

    EXPECT_EQ(probes[3]["visible"], true);
    // The panel's y of 700 plus the widget's 200 inside it: probes report world positions. Being
    // clipped does not make it invisible, only untouchable.
    EXPECT_EQ(probes[3]["y"], 900);
    EXPECT_EQ(probes[3]["touchable"], false);  // its list clips it away

    // A probe that finds nothing is still traced and does not fail the script. It leaves out the
    // fields that describe a widget.
    EXPECT_EQ(probes[4]["found"], false);
    EXPECT_FALSE(probes[4].contains("visible"));

    const auto prefs = traceLines("pref");
    ASSERT_EQ(prefs.size(), 2u);
    EXPECT_EQ(prefs[0]["value"], 1);
    // A preference that was never set is traced as null, which keeps it apart from a stored 0.
    EXPECT_TRUE(prefs[1]["value"].is_null());
}

// A condition wait goes on at the first frame its condition holds, and fails its line when
// the limit passes first.
TEST_F(ScriptRunnerTest, AwaitGoesOnWhenAWidgetShowsCanBeTappedOrGoesAndFailsAtItsLimit) {
    WidgetPtr late = add("late", {0, 600});
    late->setName("late");
    late->setVisible(false);
    late->setTouchEnabled(false);
    app_.scene().scheduleOnce([&] { late->setVisible(true); }, 1.0f, 1);
    app_.scene().scheduleOnce([&] { late->setTouchEnabled(true); }, 1.5f, 2);
    app_.scene().scheduleOnce([&] { late->setVisible(false); }, 2.0f, 3);
    // A full-screen splash above takes every touch until it goes, as the loading view does.
    WidgetPtr cover = Widget::create();
    cover->setContentSize({750, 1334});
    cover->setAnchorPoint({0, 0});
    cover->setTouchEnabled(true);
    cover->setLocalZOrder(20);
    app_.scene().addChild(cover);
    app_.scene().scheduleOnce([&] { cover->removeFromParent(); }, 1.8f, 4);
    EXPECT_EQ(play("await visible late 5\n"
                   "probe late\n"
                   "await tappable late 5\n"
                   "probe late\n"
                   "await gone late 5\n"
                   "probe late\n"
                   "await visible a 6 0.5\n"),  // the sixth "a" is hidden for good
              ScriptRunner::State::Failed);
    EXPECT_EQ(failedLine_, 7);
    const auto probes = traceLines("probe");
    ASSERT_EQ(probes.size(), 3u);
    const double step = test::HeadlessApp::kFrameStep;
    const double at[] = {1.0, 1.8, 2.0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_GE(probes[i]["t"].get<double>(), at[i] - 1e-6) << i;
        EXPECT_LT(probes[i]["t"].get<double>(), at[i] + 2 * step) << i;
    }
    EXPECT_EQ(probes[0]["visible"], true);
    EXPECT_EQ(probes[0]["touchable"], false);
    EXPECT_EQ(probes[1]["touchable"], true) << "and no longer covered";
    EXPECT_EQ(probes[2]["visible"], false);
    EXPECT_GE(app_.now(), probes[2]["t"].get<double>() + 0.5 - 1e-6) << "it waited its limit";
    EXPECT_LT(app_.now(), probes[2]["t"].get<double>() + 0.5 + 2 * step);
}

// Each trace wait takes one line of its kind and name, written since the last other command
// began (before the wait or while it waits); a screen counts when it opens. A preference is
// compared as its pref line writes it.
TEST_F(ScriptRunnerTest, AwaitTakesEachTraceLineOnceAndWaitsForAPreferencesValue) {
    app_.scene().scheduleOnce(
        [&] {
            trace_.write("screen", {{"name", "S"}, {"event", "close"}});
        },
        0.2f, 1);
    app_.scene().scheduleOnce([&] { trace_.write("reply", {{"endpoint", "x.json"}}); }, 0.5f, 2);
    app_.scene().scheduleOnce(
        [&] {
            trace_.write("screen", {{"name", "S"}, {"event", "open"}});
        },
        0.8f, 3);
    app_.scene().scheduleOnce([&] { trace_.write("reply", {{"endpoint", "x.json"}}); }, 1.0f, 4);
    app_.scene().scheduleOnce([&] { prefs_->setInt("coins", 88); }, 1.5f, 5);
    EXPECT_EQ(play("wait 0.7\n"
                   "await trace reply x.json 5\n"
                   "probe a\n"
                   "await trace screen S 5\n"
                   "probe a\n"
                   "await trace reply x.json 5\n"
                   "probe a\n"
                   "await pref coins 88 5\n"
                   "probe a\n"
                   "await trace reply x.json 1\n"),
              ScriptRunner::State::Failed);
    EXPECT_EQ(failedLine_, 10) << "both replies were taken";

    const auto probes = traceLines("probe");
    ASSERT_EQ(probes.size(), 4u);
    const double at[] = {0.7, 0.8, 1.0, 1.5};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_GE(probes[i]["t"].get<double>(), at[i] - 1e-6) << i;
        EXPECT_LT(probes[i]["t"].get<double>(), at[i] + 2 * test::HeadlessApp::kFrameStep) << i;
    }

    // A line from before the last command is no answer to what that command did.
    app_.scene().scheduleOnce([&] { trace_.write("reply", {{"endpoint", "y.json"}}); }, 0.1f, 6);
    EXPECT_EQ(play("wait 0.3\nprobe a\nawait trace reply y.json 0.5\n", app_.now() + 10),
              ScriptRunner::State::Failed);
    EXPECT_EQ(failedLine_, 3);
}

}  // namespace
}  // namespace pelora
