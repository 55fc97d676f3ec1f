/*
 * Drives the list loader through a real scroll view: it hands out page requests as tickets, takes
 * their answers, lays out items and shows a footer and a loading picture. The request callback
 * only stores the ticket, so a test decides when, and whether, queryFinish answers it. Time is
 * moved by hand across a 2 s cool-down and a 5 s time-out, which run from the request. A ticket
 * carries a page number and a generation, and a reset of the list makes older generations
 * worthless.
 */
#include "src/app/common/ScrollManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

constexpr float kViewW = 375, kViewH = 600;

// A 375 x 600 view on a screen of its own, with a footer unless told otherwise, and a
// loader over it that records its page requests and stacks its items in one column.
class ScrollManagerTest : public ::testing::Test, protected test::AppFixture {
  protected:
    // The panels have to be in the inner container before the loader is created, because creation
    // looks them up by name. Each call makes a new screen, so a test that calls this in a loop
    // removes the old one at the end of the turn.
    void build(bool withFooter = true, std::optional<float> contentPanelHeight = std::nullopt) {
        screen = Node::create();
        app.scene().addChild(screen);
        view = ScrollView::create();
        view->setContentSize({kViewW, kViewH});
        view->setBounceEnabled(true);
        screen->addChild(view);
        if (contentPanelHeight) {
            auto panel = Panel::create();
            panel->setName("Panel_content");
            panel->setContentSize({kViewW, *contentPanelHeight});
            // Puts the panel's top edge at the top of the view: a height of 100 gives y = 500.
            panel->setPosition(0, kViewH - *contentPanelHeight);
            view->innerContainer().addChild(panel);
        }
        if (withFooter) {
            auto footer = Panel::create();
            footer->setName("Panel_load");
            footer->setContentSize({kViewW, 40});
            auto text = Text::create();
            text->setName("Text_load");
            text->setString("上拉加载更多");
            footer->addChild(text);
            view->innerContainer().addChild(footer);
        }
        // The ticket is kept and not answered, so the request stays in flight until a test calls
        // queryFinish with it.
        loader = scrollManager::create(
            context, view, [this](const PageTicket& ticket) { tickets.push_back(ticket); },
            [](const std::vector<ItemEntry>& items, int index) { return stackItem(items, index); });
        screen->addChild(loader);
    }

    std::shared_ptr<Panel> item(float height) {
        auto panel = Panel::create();
        panel->setContentSize({kViewW, height});
        return panel;
    }
    // Items go in one at a time, so the layout is brought up to date after each.
    void insert(const std::vector<float>& heights) {
        for (float h : heights)
            loader->insertItem(item(h));
    }

    // A finger pulls the list up past its end and lets go; the list springs back.
    void pullPastTheEnd() {
        // Starting from the bottom, any upward drag goes straight past the end. The finger travels
        // 6 x 30 = 180 upwards over six frames. The function returns as the finger lifts, so the
        // spring-back runs in the frames the caller plays afterwards.
        view->jumpToBottom();
        const Vec2 from{187, 300};
        app.touchBegan(from);
        for (int i = 1; i <= 6; ++i) {
            app.frame();
            app.touchMoved(from + Vec2{0, 30.0f * static_cast<float>(i)});
        }
        app.advance(0.3);
        app.touchEnded(from + Vec2{0, 180});
    }

    size_t toastsOf(const std::string& text) {
        size_t n = 0;
        // Each comparison adds 0 or 1. Toasts of another type are not counted, even with the same
        // text.
        for (const auto& toast : traces.of("toast"))
            n += toast.at("text") == text && toast.at("type") == "FAILURE";
        return n;
    }
    bool footerShown() { return loader->footer()->isVisible(); }
    std::string footerText() {
        return seekWidgetByName<Text>(loader->footer(), "Text_load")->string();
    }
    // The height of the item's origin on the screen. It takes in both the scroll position and the
    // content panel's place, so it stays equal only if the user sees no movement.
    float worldY(const ItemEntry& entry) { return entry.itemPanel->convertToWorldSpace({0, 0}).y; }

    NodePtr screen;
    ScrollViewPtr view;
    std::shared_ptr<scrollManager> loader;
    std::vector<PageTicket> tickets;
};

TEST_F(ScrollManagerTest, StartsReadyWithItsPartsHidden) {
    build();
    EXPECT_EQ(loader->curPageNum(), 1);
    // The value is optional, so it is compared with true: testing it as a condition would only say
    // that a value is there, and a stored false would pass.
    EXPECT_EQ(loader->hasNextPage(), true);
    EXPECT_FALSE(loader->isQueryNextCDing());
    EXPECT_FALSE(loader->isQueryNextPageing());
    EXPECT_FALSE(footerShown());
    EXPECT_EQ(loader->footer()->localZOrder(), 10);
    EXPECT_EQ(loader->loadingImage()->pictureName(), "Normal/loading.png");
    EXPECT_FALSE(loader->loadingImage()->isVisible());
    EXPECT_EQ(loader->loadingImage()->position(), Vec2(kViewW / 2, kViewH / 2));
    EXPECT_EQ(view->innerContainerSize(), Size(375, kViewH));
    EXPECT_EQ(loader->contentPanel()->parent(), &view->innerContainer());
    // The panel's origin lies at the top of the content and items hang below it at negative y.
    EXPECT_FLOAT_EQ(loader->contentPanel()->positionY(), kViewH);
    EXPECT_TRUE(tickets.empty());
}

TEST_F(ScrollManagerTest, RequestsWaitForTheCoolDownAndForTheAnswer) {
    build();
    loader->queryNextPage();
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].pageNum, 1);
    EXPECT_TRUE(loader->isQueryNextPageing());
    EXPECT_TRUE(loader->loadingImage()->isVisible());
    EXPECT_TRUE(footerShown());

    // Two separate locks hold requests back, and the steps below lift them one at a time to show
    // that each is enough alone.
    loader->queryNextPage();  // in flight and cooling down
    app.advance(1.0);
    ASSERT_TRUE(loader->queryFinish(tickets[0], true));
    EXPECT_EQ(loader->curPageNum(), 2);
    EXPECT_FALSE(loader->loadingImage()->isVisible());
    EXPECT_FALSE(footerShown());
    loader->queryNextPage();  // answered, but still cooling down
    app.advance(0.99);
    loader->queryNextPage();
    EXPECT_EQ(tickets.size(), 1u);

    // 1.0 + 0.99 + 0.02 = 2.01 s since the first request. The cool-down counts from the request,
    // not from the answer given at 1.0 s.
    app.advance(0.02);
    loader->queryNextPage();
    ASSERT_EQ(tickets.size(), 2u);
    EXPECT_EQ(tickets[1].pageNum, 2);
    // This is 2.5 s after the second request, so only the missing answer still blocks.
    app.advance(2.5);  // cooled down, but page 2 is still on its way
    loader->queryNextPage();
    EXPECT_EQ(tickets.size(), 2u);
}

TEST_F(ScrollManagerTest, TheAnswerDecidesWhatLaterPullsDo) {
    struct Case {
        const char* name;
        std::optional<bool> hasNext;
        size_t requestsAfterPull;
        bool footerShownOnPull;
        const char* footerText;
    };
    // The request counts include the first query, so 2 means that the pull asked for a page and 1
    // that it did not. An answer without a word on further pages stops paging like the last page
    // does, but leaves the footer hidden and its text unchanged.
    const Case cases[] = {
        {"more pages", true, 2, true, "上拉加载更多"},
        {"last page", false, 1, true, "没有更多内容了.."},
        {"no word", std::nullopt, 1, false, "上拉加载更多"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's list of tickets outlives the turn, while at(0) below must be this turn's
        // first request.
        tickets.clear();
        build();
        // 900 of content in a 600 view, so there is an end to pull past.
        insert({300, 300, 300});
        loader->queryNextPage();
        ASSERT_TRUE(loader->queryFinish(tickets.at(0), c.hasNext));
        EXPECT_EQ(loader->hasNextPage(), c.hasNext);
        EXPECT_EQ(footerText(), c.footerText);
        // Past the cool-down, so only the answer can decide whether the pull asks again.
        app.advance(2.1);

        // Every frame of the pull is watched: the footer may show only for a moment.
        bool footerSeen = false;
        pullPastTheEnd();
        for (int i = 0; i < 60; ++i) {
            footerSeen |= footerShown();
            app.frame();
        }
        // The loop looks before each frame, so the state after the last one needs a look of its
        // own.
        footerSeen |= footerShown();
        EXPECT_EQ(tickets.size(), c.requestsAfterPull);
        EXPECT_EQ(footerSeen, c.footerShownOnPull);
        // An empty optional is not equal to false, so this holds for the last-page case alone.
        if (c.hasNext == false) {
            EXPECT_FALSE(footerShown()) << "the end of the spring-back hides it again";
        }
        screen->removeFromParent();
    }
}

TEST_F(ScrollManagerTest, ALatePageIsReportedOnceAndStaysInFlight) {
    build();
    loader->queryNextPage();
    // 4.99 s and then 5.01 s fall on either side of the 5 s time-out.
    app.advance(4.99);
    EXPECT_EQ(toastsOf("请求超时！"), 0u);
    EXPECT_TRUE(loader->loadingImage()->isVisible());
    app.advance(0.02);
    EXPECT_EQ(toastsOf("请求超时！"), 1u);
    EXPECT_FALSE(loader->loadingImage()->isVisible());
    // The time-out only informs the player and hides the picture. The request keeps its lock, so
    // the same page cannot be asked for twice.
    EXPECT_TRUE(loader->isQueryNextPageing());

    // The cool-down ended long ago, so the refusal can only come from the page still in flight.
    loader->queryNextPage();
    pullPastTheEnd();
    app.advance(10);
    EXPECT_EQ(tickets.size(), 1u);
    EXPECT_EQ(toastsOf("请求超时！"), 1u);

    // The page that finally comes is still taken, once.
    EXPECT_TRUE(loader->queryFinish(tickets[0], true));
    EXPECT_FALSE(loader->queryFinish(tickets[0], true));
    EXPECT_EQ(loader->curPageNum(), 2);
}

TEST_F(ScrollManagerTest, AnAnsweredPageRaisesNoTimeOut) {
    build();
    loader->queryNextPage();
    // Answered at 1 s and then watched until 11 s, well past the 5 s at which the time-out would
    // have come.
    app.advance(1);
    ASSERT_TRUE(loader->queryFinish(tickets[0], true));
    app.advance(10);
    EXPECT_EQ(toastsOf("请求超时！"), 0u);
}

TEST_F(ScrollManagerTest, ContentGrowsWithTheListAndRestsAtTheTopWhenShort) {
    struct Case {
        const char* name;
        std::optional<float> contentPanel;  // a panel of the layout, at the top
        std::vector<float> items;
        float contentHeight;
        float panelY;
    };
    // The content height is the layout panel plus the items, but at least the view's 600: 100 +
    // 600 gives 700, while 100 + 100 is raised to 600. The panel's y is that height less the
    // layout panel's, so 700 - 100 = 600 and 600 - 100 = 500, and the items start right below the
    // layout panel.
    const Case cases[] = {
        {"short list", std::nullopt, {100, 100}, 600, 600},
        {"exactly the view", std::nullopt, {300, 300}, 600, 600},
        {"long list", std::nullopt, {400, 400}, 800, 800},
        {"layout panel, short", 100, {100}, 600, 500},
        {"layout panel, long", 100, {300, 300}, 700, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(false, c.contentPanel);
        insert(c.items);
        EXPECT_EQ(view->innerContainerSize(), Size(375, c.contentHeight));
        EXPECT_FLOAT_EQ(loader->contentPanel()->positionY(), c.panelY);
        // The top of the content shows.
        EXPECT_FLOAT_EQ(view->innerContainerPosition().y, kViewH - c.contentHeight);
        // Stacked one under the other from the panel's origin.
        float y = 0;
        // For two items of 400 the positions are -400 and -800, and totalHeight runs along as 400
        // and 800, the sum up to and including the item.
        for (const ItemEntry& entry : loader->itemList()) {
            y -= entry.itemPanel->contentSize().height;
            EXPECT_FLOAT_EQ(entry.itemPanel->positionY(), y);
            EXPECT_FLOAT_EQ(entry.totalHeight, -y);
        }
        screen->removeFromParent();
    }
}

TEST_F(ScrollManagerTest, AppendingKeepsWhatTheUserLooksAtInPlace) {
    build(false);
    insert({250, 250, 250, 250});  // 1000 tall
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(loader->itemList()[static_cast<size_t>(i - 1)].index, i);
    // With 1000 of content in a 600 view the container's y runs from -400 at the top to 0 at the
    // bottom, so -200 is halfway.
    view->setInnerContainerPosition({0, -200});  // the middle of the list
    const float before = worldY(loader->itemList()[1]);

    // The content hangs from its top, so 500 more at the end moves every item up inside the
    // container. The container has to go down by as much, from -200 to -700, for the item to stay
    // where the user sees it.
    insert({250, 250});
    EXPECT_EQ(view->innerContainerSize().height, 1500);
    EXPECT_FLOAT_EQ(worldY(loader->itemList()[1]), before);
    EXPECT_LT(worldY(loader->itemList()[5]), worldY(loader->itemList()[4]));
    // Indexes count from 1 and go on across separate insertions.
    EXPECT_EQ(loader->itemList()[5].index, 6);

    // At the top it stays at the top.
    view->jumpToTop();
    // The container now rests at 600 - 1500 = -900. One more item of 250 must take it to -1150 to
    // keep the top in view.
    const float top = worldY(loader->itemList()[0]);
    insert({250});
    EXPECT_FLOAT_EQ(worldY(loader->itemList()[0]), top);
}

TEST_F(ScrollManagerTest, UpdateAllItemMovesEveryItemToItsNewPlace) {
    build(false);
    loader->setHasNextPage(false);
    insert({400, 400});
    for (const ItemEntry& entry : loader->itemList())
        entry.itemPanel->setContentSize({kViewW, 100});
    // Resizing the panels does not lay the list out again by itself; this call works out the new
    // places from the current heights, 100 + 100 here.
    loader->updateAllItem();
    // Placed at once by height, moving there in 0.3 s.
    EXPECT_FLOAT_EQ(loader->itemList()[1].targetPos.y, -200);
    // Still the old place, 400 + 400 down, because the move has only begun.
    EXPECT_FLOAT_EQ(loader->itemList()[1].itemPanel->positionY(), -800);
    app.advance(0.3);
    EXPECT_FLOAT_EQ(loader->itemList()[1].itemPanel->positionY(), -200);
    // A list that shrank below the view rests at the top again.
    EXPECT_EQ(view->innerContainerSize(), Size(375, kViewH));
    EXPECT_FLOAT_EQ(loader->contentPanel()->positionY(), kViewH);

    pullPastTheEnd();
    app.advance(1);
    // No page was asked for before the pull, so an empty list shows that the pull asked for none
    // either.
    EXPECT_TRUE(tickets.empty()) << "paging is off";
}

TEST_F(ScrollManagerTest, ResetStartsAgainAtPageOneAndRefusesTheOldList) {
    build();
    loader->queryNextPage();
    ASSERT_TRUE(loader->queryFinish(tickets[0], false));
    insert({400, 400});
    app.advance(2.1);
    // The last answer said there are no more pages, so paging is opened again by hand. That answer
    // had still moved the page number on, which is why the next ticket is for page 2.
    loader->setHasNextPage(true);
    loader->queryNextPage();
    ASSERT_EQ(tickets.size(), 2u);
    const PageTicket stale = tickets[1];
    EXPECT_EQ(stale.pageNum, 2);
    app.advance(1);

    // The reset comes 1 s after the second request, while that request is in flight and its
    // cool-down is running.
    loader->removeAllItem();
    EXPECT_EQ(loader->curPageNum(), 1);
    EXPECT_EQ(loader->hasNextPage(), true);
    EXPECT_TRUE(loader->itemList().empty());
    EXPECT_TRUE(loader->contentPanel()->children().empty());
    EXPECT_EQ(view->innerContainerSize(), Size(375, kViewH));
    EXPECT_FALSE(loader->loadingImage()->isVisible());
    EXPECT_EQ(footerText(), "上拉加载更多") << "the list is no longer exhausted";

    // This goes through at once, so the reset has lifted both the cool-down and the lock of the
    // unanswered request.
    loader->queryNextPage();
    ASSERT_EQ(tickets.size(), 3u);
    const PageTicket fresh = tickets[2];
    EXPECT_EQ(fresh.pageNum, 1);
    // Page 1 is asked for both before and after a reset, so the number alone cannot tell an old
    // answer from a new one; the generation can.
    EXPECT_NE(fresh.generation, stale.generation);

    // The old page 2 arrives first: refused, nothing changes.
    EXPECT_FALSE(loader->queryFinish(stale, true));
    EXPECT_EQ(loader->curPageNum(), 1);
    EXPECT_TRUE(loader->isQueryNextPageing());
    // A ticket of the same page number from before the reset is no better.
    EXPECT_FALSE(loader->queryFinish(tickets[0], true));

    // The old request's time-out would have fallen here: silent over the new list.
    app.advance(4.5);
    // The old request is now 1 + 4.5 = 5.5 s old and the new one 4.5 s. A time-out that had
    // survived the reset would have shown by now, and the new one is not due yet.
    EXPECT_EQ(toastsOf("请求超时！"), 0u);
    EXPECT_TRUE(loader->loadingImage()->isVisible());
    EXPECT_TRUE(loader->queryFinish(fresh, true));
    EXPECT_EQ(loader->curPageNum(), 2);
    app.advance(10);
    EXPECT_EQ(toastsOf("请求超时！"), 0u);
}

TEST_F(ScrollManagerTest, AQueryThatAnswersAtOnceLeavesNothingRunning) {
    screen = Node::create();
    app.scene().addChild(screen);
    view = ScrollView::create();
    view->setContentSize({kViewW, kViewH});
    screen->addChild(view);
    // The callback needs the loader it is given to. A weak pointer avoids the loader owning itself
    // through its own callback.
    std::weak_ptr<scrollManager> weak;
    loader = scrollManager::create(
        context, view,
        [&weak](const PageTicket& ticket) { EXPECT_TRUE(weak.lock()->queryFinish(ticket, true)); },
        nullptr);
    // Has to be set before the first query, because the callback locks it during that call.
    weak = loader;
    screen->addChild(loader);
    loader->queryNextPage();
    // The answer came while queryNextPage was still running, so whatever it starts must be in
    // place before the callback is called. Anything started afterwards would be left on, such as
    // the loading picture or the time-out.
    EXPECT_EQ(loader->curPageNum(), 2);
    EXPECT_FALSE(loader->loadingImage()->isVisible());
    app.advance(6);
    EXPECT_EQ(toastsOf("请求超时！"), 0u);
}

TEST_F(ScrollManagerTest, NothingRunsAfterTheScreenHasGone) {
    build();
    loader->queryNextPage();
    std::weak_ptr<scrollManager> weak = loader;
    // The scene and the three fixture members are all dropped while a request is in flight, so a
    // loader still alive after this would be held by something it started itself.
    screen->removeFromParent();
    screen.reset();
    view.reset();
    loader.reset();
    // Past the 5 s time-out, which must neither fire nor keep the loader alive.
    app.advance(6);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(toastsOf("请求超时！"), 0u);
}

TEST_F(ScrollManagerTest, AFooterWithoutItsTextIsALayoutError) {
    screen = Node::create();
    view = ScrollView::create();
    view->setContentSize({kViewW, kViewH});
    auto footer = Panel::create();
    footer->setName("Panel_load");
    view->innerContainer().addChild(footer);
    // A view with no footer at all is accepted, as build(false) shows. One that has Panel_load
    // without Text_load inside is refused at creation and not at the first change of the text.
    EXPECT_THROW(scrollManager::create(context, view, nullptr, nullptr), LayoutError);
}

}  // namespace
}  // namespace pelora
