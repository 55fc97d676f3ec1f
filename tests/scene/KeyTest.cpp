/*
 * Checks which key listeners hear a press or release, and in what order, by having them write to
 * one shared log. A key goes in either through the app's keyDown() and keyUp() or through the
 * director's queueKey(), which waits for a frame. The dispatcher then offers it to listeners from
 * the newest registration to the oldest until one consumes it. It also remembers which keys are
 * held, and that memory is what filters out repeats and stray releases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using test::HeadlessApp;

// Has no default label, so a compiler that checks enum switches can point out a key added later. A
// value outside the enum gives "?".
const char* keyName(Key key) {
    switch (key) {
        case Key::Left:
            return "left";
        case Key::Right:
            return "right";
        case Key::Up:
            return "up";
        case Key::Down:
            return "down";
        case Key::Space:
            return "space";
    }
    return "?";
}

// Nodes whose listeners log what they hear, as "name:down:key" and "name:up:key".
class KeyTest : public ::testing::Test {
  protected:
    // The name only labels log entries and is not set on the node. Order of calls is what decides
    // who hears first.
    NodePtr addListener(Node& parent, const std::string& name, bool consume = false) {
        NodePtr node = Node::create();
        listen(*node, name, consume);
        parent.addChild(node);
        return node;
    }
    // Gives the node a new listener. The callbacks outlive this call, so they copy name and
    // consume, and the same consume value answers both presses and releases.
    void listen(Node& node, const std::string& name, bool consume) {
        auto l = std::make_shared<KeyListener>();
        l->onKeyDown = [this, name, consume](Key k) {
            log.push_back(name + ":down:" + keyName(k));
            return consume;
        };
        l->onKeyUp = [this, name, consume](Key k) {
            log.push_back(name + ":up:" + keyName(k));
            return consume;
        };
        node.setKeyListener(l);
    }

    HeadlessApp app;
    std::vector<std::string> log;
};

TEST_F(KeyTest, TheMostRecentListenerHearsFirstAndMayConsume) {
    // Registration order, not tree order: the deepest node registered first.
    NodePtr panel = addListener(app.scene(), "panel");
    addListener(*panel, "inner");
    // Registered last and consuming, so neither panel nor inner hears the key.
    addListener(app.scene(), "card", /*consume=*/true);
    app.keyDown(Key::Left);
    app.keyUp(Key::Left);
    EXPECT_EQ(log, (std::vector<std::string>{"card:down:left", "card:up:left"}));

    // Setting a listener again makes it the most recent.
    log.clear();
    // The order is now panel, card, inner. Panel lets the key through and card stops it, so inner
    // still hears nothing.
    listen(*panel, "panel", /*consume=*/false);
    app.keyDown(Key::Space);
    app.keyUp(Key::Space);
    EXPECT_EQ(log, (std::vector<std::string>{"panel:down:space", "card:down:space",
                                             "panel:up:space", "card:up:space"}));
}

// Seven calls leave two entries: the first press and the first release after it. The repeat after
// half a second shows that a key stays held however much time passes.
TEST_F(KeyTest, RepeatsAndUnmatchedUpsAreDropped) {
    addListener(app.scene(), "pad");
    app.keyUp(Key::Up);  // never went down
    app.keyDown(Key::Up);
    app.keyDown(Key::Up);  // the system's repeat
    app.advance(0.5);
    app.keyDown(Key::Up);
    app.keyUp(Key::Up);
    app.keyUp(Key::Up);
    EXPECT_EQ(log, (std::vector<std::string>{"pad:down:up", "pad:up:up"}));
    // Released, the same key is a new press.
    app.keyDown(Key::Up);
    EXPECT_EQ(log.back(), "pad:down:up");
    EXPECT_TRUE(app.director().keyDispatcher().isHeld(Key::Up));
}

TEST_F(KeyTest, AHeldKeyLastsAcrossFramesAndTwoKeysAreHeldApart) {
    addListener(app.scene(), "pad");
    app.director().queueKey(KeyPhase::Down, Key::Right);
    EXPECT_TRUE(log.empty()) << "a queued key waits for the next frame";
    app.frame();
    app.director().queueKey(KeyPhase::Down, Key::Space);
    // Right is still held, so this is dropped even though Space went down in between. Releasing
    // Right later must leave Space held.
    app.director().queueKey(KeyPhase::Down, Key::Right);  // repeat, a few frames later
    app.advance(1.0);
    app.director().queueKey(KeyPhase::Up, Key::Right);
    app.frame();
    EXPECT_EQ(log, (std::vector<std::string>{"pad:down:right", "pad:down:space", "pad:up:right"}));
    EXPECT_TRUE(app.director().keyDispatcher().isHeld(Key::Space));
    EXPECT_FALSE(app.director().keyDispatcher().isHeld(Key::Right));
}

TEST_F(KeyTest, ARemovedNodesListenerIsNeverCalledAgain) {
    NodePtr pad = addListener(app.scene(), "pad");
    NodePtr screen = addListener(app.scene(), "screen");
    app.keyDown(Key::Left);
    // The screen closes while the key is held; something else still holds the node.
    screen->removeFromParent();
    // Removal with its default cleanup drops the listener even though the test still owns the
    // node. The release of a key that screen saw go down therefore reaches only pad.
    EXPECT_EQ(screen->keyListener(), nullptr);
    app.keyUp(Key::Left);
    app.keyDown(Key::Down);
    EXPECT_EQ(log, (std::vector<std::string>{"screen:down:left", "pad:down:left", "pad:up:left",
                                             "pad:down:down"}));
    // Back in the tree without a listener of its own, it hears nothing.
    app.scene().addChild(screen);
    app.keyUp(Key::Down);
    EXPECT_EQ(log.back(), "pad:up:down");
}

TEST_F(KeyTest, ANodeOutOfTheTreeHearsNothingUntilItIsBack) {
    NodePtr pad = addListener(app.scene(), "pad");
    // Without cleanup the node keeps its listener. It is silent while off the tree and hears again
    // once added back, with no new setKeyListener() call.
    pad->removeFromParent(/*cleanup=*/false);
    app.keyDown(Key::Left);
    app.keyUp(Key::Left);
    EXPECT_TRUE(log.empty());
    app.scene().addChild(pad);
    app.keyDown(Key::Left);
    EXPECT_EQ(log, (std::vector<std::string>{"pad:down:left"}));
}

TEST_F(KeyTest, AHandlerMayRemoveItsOwnScreenOrOthers) {
    NodePtr below = addListener(app.scene(), "below");
    NodePtr screen = Node::create();
    auto l = std::make_shared<KeyListener>();
    // Removes both nodes in the middle of a dispatch. Returning false lets the key travel on, yet
    // below must not get it, having just left the tree. The local l keeps this callback alive
    // after screen lets go of it.
    l->onKeyDown = [&](Key) {
        log.push_back("screen:down");
        screen->removeFromParent();
        below->removeFromParent();
        return false;
    };
    screen->setKeyListener(l);
    app.scene().addChild(screen);
    app.keyDown(Key::Space);
    app.keyUp(Key::Space);
    EXPECT_EQ(log, (std::vector<std::string>{"screen:down"}));
}

TEST_F(KeyTest, LosingTheKeyboardReleasesEveryHeldKey) {
    addListener(app.scene(), "pad");
    app.keyDown(Key::Left);
    app.keyDown(Key::Space);
    // Still queued when the keys are released, so it is discarded: the log has neither a press nor
    // a release for Up, only releases for the two keys that were really down.
    app.director().queueKey(KeyPhase::Down, Key::Up);
    app.director().releaseAllKeys();
    app.frame();
    EXPECT_EQ(log, (std::vector<std::string>{"pad:down:left", "pad:down:space", "pad:up:left",
                                             "pad:up:space"}));
    EXPECT_EQ(app.director().keyDispatcher().keysHeld(), 0u);
}

TEST_F(KeyTest, AQueuedKeyIsWorkForTheNextFrame) {
    // Lets earlier work finish first, so that the 0.0 below is owed to the key.
    app.frame();
    app.frame();
    app.director().queueKey(KeyPhase::Down, Key::Left);
    EXPECT_EQ(app.director().secondsUntilWork(), 0.0);
}

}  // namespace
}  // namespace pelora
