/*
 * Checks the node tree: child order, ownership, transforms, inherited opacity and visibility,
 * cloning, and what a node knows of its scene. Most tests build loose nodes with no app, since the
 * tree's rules hold without a director. Those about timers, scenes or taps create a HeadlessApp
 * and attach nodes to its running scene. The last test turns to the app's own helpers, which find
 * nodes by name, tap them and move time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using test::HeadlessApp;

// Lists names in the order children() returns, which lets a test compare the sorted order at a
// glance.
std::vector<std::string> names(const Node& parent) {
    std::vector<std::string> out;
    for (const NodePtr& c : parent.children())
        out.push_back(c->name());
    return out;
}

NodePtr named(const std::string& name) {
    NodePtr n = Node::create();
    n->setName(name);
    return n;
}

TEST(NodeTest, ChildrenAreOrderedByZThenArrival) {
    NodePtr root = Node::create();
    root->addChild(named("a"), 1);
    root->addChild(named("b"), -1);
    root->addChild(named("c"), 1);
    root->addChild(named("d"));
    EXPECT_EQ(names(*root), (std::vector<std::string>{"b", "d", "a", "c"}));
    // A re-ordered child arrives anew among its new peers.
    root->getChildByName("a")->setLocalZOrder(0);
    // Leaving z 1 and coming back counts as a new arrival, so "a" now sorts behind "c", which
    // never left.
    root->getChildByName("a")->setLocalZOrder(1);
    EXPECT_EQ(names(*root), (std::vector<std::string>{"b", "d", "c", "a"}));

    // The arguments after the node are its z-order and its tag. A lookup by tag or name that finds
    // nothing returns null.
    root->addChild(named("tagged"), 0, 1046);
    EXPECT_EQ(root->getChildByTag(1046)->name(), "tagged");
    EXPECT_EQ(root->getChildByTag(7), nullptr);
    EXPECT_EQ(root->getChildByName("missing"), nullptr);
    root->removeChild(root->getChildByTag(1046));
    EXPECT_EQ(root->getChildByTag(1046), nullptr);
    root->removeAllChildren();
    EXPECT_TRUE(root->children().empty());
}

// The order read between arrivals, so that each child joins an order already sorted: one
// that sorts last keeps it as it is, any other must still find its place.
TEST(NodeTest, ChildrenArrivingAfterTheOrderWasReadStillSortByZ) {
    struct Case {
        std::vector<int> zOrders;  // child i is called "i"
        std::vector<std::string> expected;
    };
    // In the last row child 4 (z -1) goes to the front, child 2 (z 3) lands between 0 and 1, and
    // children 1 and 3 share z 5 in order of arrival: 4, 0, 2, 1, 3.
    const Case cases[] = {
        {{0, 0, 0}, {"0", "1", "2"}},
        {{0, 1, 2}, {"0", "1", "2"}},
        {{2, 1, 0}, {"2", "1", "0"}},
        {{1, 1, 0, 1}, {"2", "0", "1", "3"}},
        {{0, 5, 3, 5, -1}, {"4", "0", "2", "1", "3"}},
    };
    for (const Case& c : cases) {
        NodePtr root = Node::create();
        for (size_t i = 0; i < c.zOrders.size(); ++i) {
            root->addChild(named(std::to_string(i)), c.zOrders[i]);
            (void)root->children();
        }
        EXPECT_EQ(names(*root), c.expected) << ::testing::PrintToString(c.zOrders);
    }
}

TEST(NodeTest, AddingANodeElsewhereMovesItAndParentsKnowTheirChildren) {
    NodePtr a = Node::create(), b = Node::create(), child = Node::create();
    a->addChild(child);
    // A node has one parent at a time, so this also takes it out of a.
    b->addChild(child);
    EXPECT_TRUE(a->children().empty());
    EXPECT_EQ(child->parent(), b.get());
    // Destroys the parent while the test keeps the child. The child must then report no parent
    // instead of a dangling pointer.
    b.reset();
    EXPECT_EQ(child->parent(), nullptr);

    // A node never ends up beneath itself.
    NodePtr grandchild = Node::create();
    a->addChild(child);
    child->addChild(grandchild);
    // Would close the loop a, child, grandchild, a. Both this call and adding child to itself are
    // ignored, and the existing links stay as they were. Since parents own their children, a loop
    // would never be freed.
    grandchild->addChild(a);
    child->addChild(child);
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_TRUE(grandchild->children().empty());
    EXPECT_TRUE(child->children().size() == 1 && child->parent() == a.get());
}

// The tolerance absorbs float rounding from scaling and rotation.
void expectNear(Vec2 got, Vec2 want) {
    EXPECT_NEAR(got.x, want.x, 1e-3) << "x";
    EXPECT_NEAR(got.y, want.y, 1e-3) << "y";
}

TEST(NodeTest, TransformsPlaceChildrenFromTheirParentsBottomLeft) {
    NodePtr parent = Node::create();
    parent->setPosition(100, 200);
    parent->setScale(2);
    NodePtr child = Node::create();
    child->setContentSize({40, 20});
    child->setAnchorPoint({0.5f, 0.5f});
    child->setPosition(10, 10);
    parent->addChild(child);

    // The anchor sits on the position: the box is centred on (10, 10) of the parent.
    EXPECT_EQ(child->boundingBox(), (Rect{-10, 0, 40, 20}));
    // (20, 10) is the centre of the 40x20 box and so lies on its anchor, at (10, 10) in the
    // parent. The parent doubles that and adds its position: 100 + 2 * 10 = 120 and 200 + 2 * 10 =
    // 220.
    expectNear(child->convertToWorldSpace({20, 10}), {120, 220});
    expectNear(child->convertToNodeSpace({120, 220}), {20, 10});
    // The box starts at (-10, 0) in the parent, so in the world at (100 - 20, 200 + 0) = (80,
    // 200), and its width of 40 doubles to 80.
    const Rect world = child->worldBoundingBox();
    expectNear(world.origin, {80, 200});
    EXPECT_NEAR(world.size.width, 80, 1e-3);

    // Rotation is clockwise on screen: a quarter turn takes +x to -y.
    NodePtr turned = Node::create();
    turned->setRotation(90);
    expectNear(turned->convertToWorldSpace({1, 0}), {0, -1});
    // Going out and back must return the same point, which ties the inverse transform to the
    // forward one.
    const Vec2 back = turned->convertToNodeSpace(turned->convertToWorldSpace({3, 4}));
    expectNear(back, {3, 4});
}

TEST(NodeTest, OpacityCascadesAndVisibilityIsInheritedFromAncestors) {
    NodePtr a = Node::create(), b = Node::create(), c = Node::create();
    a->addChild(b);
    b->addChild(c);
    a->setOpacity(128);
    b->setOpacity(51);
    // The product is 25.6, rounded to 26. c keeps its own full opacity, so it shows the same value
    // as b.
    EXPECT_EQ(c->displayedOpacity(), 26);  // 255 * 128/255 * 51/255
    EXPECT_EQ(b->displayedOpacity(), 26);
    EXPECT_TRUE(c->isVisibleInTree());
    a->setVisible(false);
    // isVisible() reads the node's own flag, which hiding an ancestor leaves alone. Only
    // isVisibleInTree() looks upwards.
    EXPECT_TRUE(c->isVisible());
    EXPECT_FALSE(c->isVisibleInTree());
}

TEST(NodeTest, CloneIsADeepIndependentCopyWithoutTimersOrListeners) {
    HeadlessApp app;
    NodePtr original = named("card");
    original->setPosition(5, 6);
    original->setOpacity(90);
    original->setTag(3);
    original->addChild(named("picture"), 2, 8);
    original->setTouchListener(std::make_shared<TouchListener>());
    // The original is running, with a timer and a listener, so their absence from the copy shows
    // that clone() leaves them behind.
    app.scene().addChild(original);
    original->schedule([] {}, 1, 1);

    NodePtr copy = original->clone();
    EXPECT_EQ(copy->name(), "card");
    EXPECT_EQ(copy->position(), (Vec2{5, 6}));
    EXPECT_EQ(copy->opacity(), 90);
    EXPECT_EQ(copy->tag(), 3);
    EXPECT_EQ(copy->parent(), nullptr);
    EXPECT_FALSE(copy->isScheduled(1));
    EXPECT_EQ(copy->touchListener(), nullptr);
    ASSERT_EQ(copy->children().size(), 1u);
    NodePtr picture = copy->getChildByTag(8);
    ASSERT_NE(picture, nullptr);
    // The child was cloned too, not shared, and kept its tag 8 and z-order 2. Renaming the copy's
    // picture must leave the original's name alone.
    EXPECT_NE(picture, original->getChildByTag(8));
    EXPECT_EQ(picture->localZOrder(), 2);
    picture->setName("changed");
    EXPECT_EQ(original->getChildByTag(8)->name(), "picture");
}

TEST(NodeTest, SceneAndDirectorAreKnownOnlyWhileRunning) {
    HeadlessApp app;
    NodePtr layer = Node::create(), leaf = Node::create();
    // Joined before either is in a scene, so leaf gains and loses its scene and director purely
    // through its ancestor.
    layer->addChild(leaf);
    EXPECT_EQ(leaf->scene(), nullptr);
    EXPECT_EQ(leaf->director(), nullptr);
    app.scene().addChild(layer);
    EXPECT_EQ(leaf->scene(), &app.scene());
    EXPECT_EQ(leaf->director(), &app.director());
    EXPECT_TRUE(leaf->isRunning());
    layer->removeFromParent();
    EXPECT_FALSE(leaf->isRunning());
    EXPECT_EQ(leaf->director(), nullptr);
}

TEST(HeadlessAppTest, FindsVisibleNodesByNameWithAnIndexForClones) {
    HeadlessApp app;
    NodePtr list = Node::create();
    app.scene().addChild(list);
    NodePtr row = named("row");
    row->setContentSize({100, 50});
    for (int i = 0; i < 3; ++i) {
        NodePtr r = row->clone();
        r->setPosition(0, 100.0f * i);
        list->addChild(r);
    }
    // The index counts visible matches only. With the row at y 100 hidden, index 1 is the row at y
    // 200 and index 2 finds nothing: findVisible() returns null there, while require() throws.
    list->children()[1]->setVisible(false);
    EXPECT_EQ(app.countVisible("row"), 2u);
    EXPECT_EQ(app.findVisible("row", 1)->positionY(), 200);
    EXPECT_EQ(app.findVisible("row", 2), nullptr);
    EXPECT_THROW(app.require("row", 2), std::runtime_error);
    try {
        app.tap("nothing");
        ADD_FAILURE() << "tap on a missing node did not throw";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("nothing"), std::string::npos);
    }

    bool tapped = false;
    auto l = std::make_shared<TouchListener>();
    NodePtr target = list->children()[2];
    // Captures a raw pointer because the node owns the listener. A shared pointer here would make
    // the two keep each other alive.
    l->onBegan = [&, raw = target.get()](const Touch& t) {
        return raw->worldBoundingBox().contains(t.location);
    };
    // Row 1 of the visible ones covers (0, 200) to (100, 250), so a tap at its centre lands on
    // (50, 225).
    l->onEnded = [&](const Touch& t) { tapped = t.location == Vec2{50, 225}; };
    target->setTouchListener(l);
    app.tap("row", 1);
    EXPECT_TRUE(tapped);

    const double before = app.now();
    // 18 frames of 1/60 s cover 0.30 s, and a shorter one of 0.01 s brings the clock to exactly
    // the time asked for.
    app.advance(0.31);
    EXPECT_NEAR(app.now() - before, 0.31, 1e-9);
    EXPECT_EQ(app.director().frameCount(), 19u);  // 18 whole frames and the rest
}

}  // namespace
}  // namespace pelora
