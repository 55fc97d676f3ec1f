/*
 * Checks the generator of random script events by asking it for hundreds or thousands of them
 * without playing any. Each call of nextEvent() gets a view of the scene and returns one event as
 * a list of script commands, which the tests compare as text or sort by kind. The fixture sets out
 * widgets that can and cannot be pressed, so a tap on the wrong one shows up by its name. Seeds
 * are fixed, which makes the checks on how often something occurs repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Panel.h"
#include "src/scripting/Monkey.h"
#include "src/scripting/Script.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using Kind = ScriptCommand::Kind;

// Counts characters, not bytes, by skipping UTF-8 continuation bytes, which have the top bits 10.
// The three bytes E4 BD A0 count once: E4 starts a character, while BD and A0 both give 0x80 under
// the mask.
size_t codePoints(const std::string& text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Two widgets a finger can press ("open", twice), and three it cannot: hidden, not taking
// touches, inside a disabled panel.
class MonkeyTest : public ::testing::Test {
  protected:
    MonkeyTest() {
        // Two widgets of one name, so a command has to carry a number, 1 or 2, to say which is
        // meant.
        add("open", {100, 100});
        add("open", {400, 100});
        add("hidden", {100, 400})->setVisible(false);
        add("off", {400, 400})->setTouchEnabled(false);
        PanelPtr locked = Panel::create();
        locked->setContentSize({750, 1334});
        // The widget inside stays enabled and touchable itself; the panel's state alone must rule
        // it out.
        locked->setEnabled(false);
        app_.scene().addChild(locked);
        add("locked", {100, 700}, locked.get());
        app_.frame();
    }

    // Without a parent the widget goes into the scene itself. The anchor at (0, 0) makes the
    // position its corner, and touch is on unless the caller turns it off again.
    WidgetPtr add(const std::string& name, Vec2 at, Node* parent = nullptr) {
        WidgetPtr w = Widget::create();
        w->setName(name);
        w->setContentSize({100, 100});
        w->setAnchorPoint({0, 0});
        w->setPosition(at);
        w->setTouchEnabled(true);
        (parent ? *parent : static_cast<Node&>(app_.scene())).addChild(w);
        return w;
    }

    // No topmost screen is named here; the test that needs one sets it on the view it gets back.
    MonkeyView view(bool textInputOpen = false) {
        return {&app_.scene(), nullptr, textInputOpen, "10001"};
    }

    // Turns an event into text, so that two events can be compared in one step and a failure
    // prints readable lines.
    static std::vector<std::string> lines(const std::vector<ScriptCommand>& event) {
        std::vector<std::string> out;
        for (const ScriptCommand& c : event)
            out.push_back(formatScriptCommand(c));
        return out;
    }

    test::HeadlessApp app_;
};

TEST_F(MonkeyTest, TheSeedDecidesEveryEventAndOneEventDoesNotShiftTheNext) {
    // The first two share seed and views and must agree throughout. The third differs in seed, and
    // the last shares the seed but starts with empty views.
    Monkey a(7, 400), b(7, 400), other(8, 400), late(7, 400);
    std::vector<std::vector<std::string>> first;
    int differences = 0;
    for (int i = 0; i < 400; ++i) {
        // Every third event sees an open text input, so events that depend on it are compared too.
        // Each monkey must be given the same flag for the same event.
        first.push_back(lines(a.nextEvent(view(i % 3 == 0))));
        EXPECT_EQ(lines(b.nextEvent(view(i % 3 == 0))), first.back()) << "event " << i + 1;
        // Counted rather than required each time, since two seeds may now and then draw the same
        // event. More than 300 of 400 must differ.
        differences += lines(other.nextEvent(view(i % 3 == 0))) != first.back();
        // This one saw no scene at all for its first 100 events, as if the app had shown
        // something else; from then on it draws what the first one drew.
        const std::vector<std::string> seen =
            lines(late.nextEvent(i < 100 ? MonkeyView{} : view(i % 3 == 0)));
        // The first 100 events were drawn from another view and may differ. Agreement from event
        // 101 on shows that what one event draws does not move the random sequence of those after
        // it.
        if (i >= 100) {
            EXPECT_EQ(seen, first.back()) << "event " << i + 1;
        }
    }
    EXPECT_GT(differences, 300) << "another seed, other events";
    EXPECT_TRUE(a.done());
    EXPECT_EQ(a.eventsStarted(), 400);
}

TEST_F(MonkeyTest, TapsWhatAFingerCouldPressTypesOnlyIntoAnOpenInputAndUsesEveryKindOfEvent) {
    Monkey closed(11, 3000), open(12, 3000);
    std::set<Kind> kinds;
    std::set<std::string> natives, texts;
    bool longText = false;
    for (int i = 0; i < 3000; ++i) {
        for (bool input : {false, true}) {
            // Each monkey keeps to one state of the input for its whole run, so both states are
            // seen 3000 times.
            const std::vector<ScriptCommand> event = (input ? open : closed).nextEvent(view(input));
            ASSERT_FALSE(event.empty());
            for (const ScriptCommand& c : event) {
                kinds.insert(c.kind);
                if (c.kind == Kind::Tap || c.kind == Kind::Press) {
                    EXPECT_EQ(c.name, "open");
                    // A missing number equals neither 1 nor 2, so this also demands that the
                    // number is given.
                    EXPECT_TRUE(c.index == 1 || c.index == 2);
                }
                if (c.kind == Kind::Text) {
                    EXPECT_TRUE(input) << "a text answer with no input open";
                    texts.insert(c.text);
                    // Measured in characters, because an answer with characters of several bytes
                    // would be longer in bytes than 10,000.
                    longText = longText || codePoints(c.text) == 10000;
                }
                if (c.kind == Kind::Native)
                    natives.insert(c.name);
                // Every command is a script line of its own.
                EXPECT_EQ(formatScriptCommand(c).find('\n'), std::string::npos);
                // Formatting must give something the parser accepts, or a traced run could not be
                // played again.
                EXPECT_NO_THROW(parseScript(formatScriptCommand(c)));
            }
        }
    }
    for (Kind kind :
         {Kind::Tap, Kind::Press, Kind::Touch, Kind::Key, Kind::Text, Kind::Native, Kind::Wait})
        EXPECT_TRUE(kinds.count(kind)) << static_cast<int>(kind);
    EXPECT_TRUE(texts.count("")) << "the empty answer";
    EXPECT_TRUE(longText) << "an answer of 10,000 characters";
    for (const char* name : {"ON_CMD_MESSAGE_RECEIVED", "ALIPAY_NEW_RESULT", "WXPAY_NEW_RESULT",
                             "AUTH_FINISHED", "UPDATE_KIVO_CRYSTAL_NUM"})
        EXPECT_TRUE(natives.count(name)) << name;
}

// Most taps go to the screen on top, as a person's do, and a few to whatever else a finger
// could reach under it.
TEST_F(MonkeyTest, MostTapsGoToTheTopmostScreen) {
    PanelPtr screen = Panel::create();
    screen->setContentSize({200, 200});
    screen->setPosition({500, 1000});
    app_.scene().addChild(screen);
    // The panel puts this widget at (500, 1000), clear of those the fixture added, so no other one
    // lies over it.
    add("top", {0, 0}, screen.get());
    app_.frame();
    Monkey monkey(3, 4000);
    std::map<std::string, int> taps;
    for (int i = 0; i < 4000; ++i) {
        MonkeyView v = view();
        // Naming the screen is what tilts the choice towards the widgets inside it.
        v.screen = screen.get();
        for (const ScriptCommand& c : monkey.nextEvent(v)) {
            if (c.kind == Kind::Tap)
                ++taps[c.name];
        }
    }
    // Both widgets called "open" count under one key. With 100 taps on them together, "top" would
    // need at least 401.
    EXPECT_GT(taps["top"], 4 * taps["open"]);
    EXPECT_GT(taps["open"], 0);
}

}  // namespace
}  // namespace pelora
