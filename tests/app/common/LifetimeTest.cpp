/*
 * Checks that callbacks tied to an object stop working when that object goes. bindWeak, withWeak
 * and withWeakOr watch a shared owner, while LifetimeToken guards callbacks that have no such
 * owner. The tests call each callback both before and after the end of its owner or token.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/base/Lifetime.h"
#include "platform/scene/Node.h"

namespace pelora {
namespace {

struct Counter : Node {
    int calls = 0;
    std::string last;
    void hear(const std::string& text) {
        ++calls;
        last = text;
    }
    void closeSelf() { removeFromParent(); }
};

TEST(Lifetime, BoundCallbacksStopWithTheirOwner) {
    auto owner = std::make_shared<Counter>();
    std::function<void(const std::string&)> method = bindWeak(owner.get(), &Counter::hear);
    std::function<void(const std::string&)> lambda = withWeak(
        owner.get(), [](Counter& counter, const std::string& text) { counter.hear(text + "!"); });
    method("a");
    lambda("b");
    EXPECT_EQ(owner->calls, 2);
    EXPECT_EQ(owner->last, "b!");

    std::weak_ptr<Counter> gone = owner;
    owner.reset();
    // Proves that neither stored callback keeps the owner alive; otherwise the late calls below
    // would test nothing.
    ASSERT_TRUE(gone.expired());
    method("late");  // must reach nothing (ASan would see freed memory)
    lambda("late");
}

// A callback with a result must still return something when its owner is gone, so the given
// fallback, false, is returned without running the body. The same argument 1 gave true before.
TEST(Lifetime, AnsweringCallbacksAnswerTheFallbackOnceTheOwnerIsGone) {
    auto owner = std::make_shared<Counter>();
    std::function<bool(int)> consumes =
        withWeakOr(owner.get(), false, [](Counter& counter, int key) {
            ++counter.calls;
            return key > 0;
        });
    EXPECT_TRUE(consumes(1));
    EXPECT_FALSE(consumes(-1));
    EXPECT_EQ(owner->calls, 2);
    owner.reset();
    EXPECT_FALSE(consumes(1));
}

TEST(Lifetime, TheCallKeepsItsOwnerAliveWhileItRemovesItself) {
    auto parent = Node::create();
    auto child = std::make_shared<Counter>();
    parent->addChild(child);
    auto close = bindWeak(child.get(), &Counter::closeSelf);
    std::weak_ptr<Counter> weak = child;
    child.reset();
    // Removing the child drops the last stored reference, so the callback must hold its own until
    // the method returns.
    close();  // the only owner is the parent, which lets go during the call
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(parent->children().empty());
}

TEST(Lifetime, TokenGuardsEndWithTheTokenOrWhenExpired) {
    int calls = 0;
    std::function<void(int)> guarded;
    {
        LifetimeToken token;
        guarded = token.guard([&calls](int n) { calls += n; });
        guarded(2);
        LifetimeToken copy = token;  // a copy is a fresh owner, not a second key
        auto fromCopy = copy.guard([&calls] { calls += 100; });
        // Expiring the copy silences its own callback and leaves the original guard working, so 3
        // is still added.
        copy.expire();
        fromCopy();
        guarded(3);
        EXPECT_FALSE(token.expired());
    }
    guarded(1000);
    // Only 2 and 3 were let through; the 100 was refused after expire() and the 1000 after the
    // token left its scope.
    EXPECT_EQ(calls, 5);
}

}  // namespace
}  // namespace pelora
