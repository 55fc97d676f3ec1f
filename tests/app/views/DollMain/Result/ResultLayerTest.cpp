/*
 * Checks the card shown after a round, won or lost, and the three ways it can end: play again,
 * stop, or ten seconds without a press. Plain tests cover the rules for the consolation flag, the
 * button texts and the frame order; the others open the real panel in a room and advance simulated
 * time. The room records what it is asked to do in a list of calls, so the tests compare both what
 * happened and its order. Whichever ending comes first must be the only one, and later taps or
 * timers add nothing.
 */
#include "src/app/views/DollMain/Result/ResultLayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/render/Renderer.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/views/DollMain/Result/ResultRules.h"
#include "tests/app/views/DollMain/RoomPanelApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;
using Words = std::vector<std::string>;

// A value counts only if it is a whole number that fits an int, given as a number or as text, so
// 1.0 and "1.0" both give 1. Anything else gives 0: 1.5, 1e12, true, an object, or text such as
// "1x". The number itself is passed on without being narrowed to 0 or 1, hence 2 stays 2.
TEST(ResultRules, TheConsolationFlagIsSaleQualifyReadAsAWholeNumber) {
    struct Case {
        const char* name;
        json saleQualify;
        int flag;
    };
    const Case cases[] = {
        {"number 1", 1, 1},
        {"text 1", "1", 1},
        {"number 0", 0, 0},
        {"absent", nullptr, 0},
        {"not a number", "yes", 0},
        {"empty text", "", 0},
        {"text with more after the number", "1x", 0},
        {"a whole number written with a fraction", 1.0, 1},
        {"text of a whole number with a fraction", "1.0", 1},
        {"a fraction", 1.5, 0},
        {"two", 2, 2},
        {"beyond an int", 1e12, 0},
        {"a flag", true, 0},
        {"an object", {{"v", 1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result::consolationFlag(c.saleQualify), c.flag);
    }
}

TEST(ResultRules, OnlyALossWithFlag1OffersTheConsolation) {
    struct Case {
        bool win;
        int flag;
        const char* stop;
    };
    // Flags 2 and -1 show that the offer needs exactly 1, not just any value other than 0.
    const Case cases[] = {
        {true, 1, "取消"},  {true, 0, "取消"},  {false, 1, "领取安慰"},
        {false, 0, "取消"}, {false, 2, "取消"}, {false, -1, "取消"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.win ? "win " : "loss ") + std::to_string(c.flag));
        EXPECT_EQ(result::stopText(c.win, c.flag), c.stop);
        // Wrapping one side in std::string compares the characters; two char pointers would
        // compare addresses.
        EXPECT_EQ(result::offersConsolation(c.win, c.flag), c.stop == std::string("领取安慰"));
    }
    EXPECT_EQ(result::againText(10), "继续(10)");
    EXPECT_EQ(result::framePicture(false, 6), "DollRoom/lose_6.png");
    // Frames are numbered from 1 to 6, so the one after 6 is 1, not 0.
    EXPECT_EQ(result::nextFrame(6), 1);
}

class ResultLayerTest : public ::testing::Test, protected RoomPanelApp {
  protected:
    // Takes the raw saleQualify and runs it through consolationFlag, so the panel tests cover that
    // reading as well.
    std::shared_ptr<resultLayer> open(bool win, const json& saleQualify = 0) {
        panel = resultLayer::create(context, room, win, result::consolationFlag(saleQualify));
        roomLayout->addChild(panel);
        return panel;
    }
    // As the room does: the round's end removes the panel.
    void roomRemovesPanelOnGameOver() {
        room->onGameOver = [this] {
            if (panel)
                panel->removeFromParent();
        };
    }
    std::string text(const char* name) {
        return seekWidgetByName<Text>(static_cast<Node&>(*panel), name)->string();
    }
    std::string picture(const char* name) {
        return seekWidgetByName<ImageView>(static_cast<Node&>(*panel), name)->pictureName();
    }
    // The consolation's post lands in the room's list, so the order shows.
    void hearConsolation() {
        context.notifications().addObserver("OPEN_YIYUAN_VIEW", [this](const NotificationParam&) {
            room->calls.push_back("OPEN_YIYUAN_VIEW");
        });
    }

    std::shared_ptr<resultLayer> panel;
};

TEST_F(ResultLayerTest, LayoutHoldsEveryNameThePanelLooksUp) {
    using Check = std::function<bool(Node&, const std::string&)>;
    auto is = []<class T>(T*) -> Check {
        return [](Node& root, const std::string& name) {
            return findWidgetByName<T>(root, name) != nullptr;
        };
    };
    const std::pair<const char*, Check> names[] = {
        {"Image_resbg", is((ImageView*)nullptr)}, {"Image_resCover", is((ImageView*)nullptr)},
        {"Button_ok", is((Button*)nullptr)},      {"Text_left", is((Text*)nullptr)},
        {"Button_no", is((Button*)nullptr)},      {"Text_1", is((Text*)nullptr)},
        {"Node_effect", is((Widget*)nullptr)},    {"Text_caption", is((Text*)nullptr)},
    };
    WidgetPtr root = context.loadLayout(resultLayer::kLayout);
    for (const auto& [name, check] : names) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(check(*root, name));
    }
    EXPECT_EQ(root->contentSize().width, resultLayer::kAuthoredWidth);
}

TEST_F(ResultLayerTest, TheCardTheStopTextAndTheSoundFollowTheResult) {
    struct Case {
        const char* name;
        bool win;
        json saleQualify;
        const char* card;
        const char* frame;
        const char* stop;
    };
    const Case cases[] = {
        {"win, no offer", true, 0, "DollRoom/win.png", "DollRoom/win_1.png", "取消"},
        {"win whatever saleQualify says", true, 1, "DollRoom/win.png", "DollRoom/win_1.png",
         "取消"},
        {"loss with the offer", false, 1, "DollRoom/lose.png", "DollRoom/lose_1.png", "领取安慰"},
        {"loss with the offer as text", false, "1", "DollRoom/lose.png", "DollRoom/lose_1.png",
         "领取安慰"},
        {"loss without", false, 0, "DollRoom/lose.png", "DollRoom/lose_1.png", "取消"},
        {"loss, absent", false, nullptr, "DollRoom/lose.png", "DollRoom/lose_1.png", "取消"},
        {"loss, not a number", false, "x", "DollRoom/lose.png", "DollRoom/lose_1.png", "取消"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded sounds pile up over the cases, so each case counts from where the last one
        // ended.
        const size_t sounds = native.effects().size();
        open(c.win, c.saleQualify);
        // The fanfare or the sad tune, once, with the card.
        ASSERT_EQ(native.effects().size(), sounds + 1);
        EXPECT_EQ(native.effects().back().path, c.win ? kWinSound : kLoseSound);
        EXPECT_FALSE(native.effects().back().loop || native.effects().back().music);
        EXPECT_EQ(picture("Image_resbg"), c.card);
        EXPECT_EQ(picture("Image_resCover"), c.frame);
        EXPECT_EQ(text("Text_1"), c.stop);
        EXPECT_EQ(text("Text_left"), "继续(10)");
        // The card says the result in words, as the last-round card does.
        EXPECT_EQ(text("Text_caption"), c.win ? "抓中啦！" : "没有抓中");
        panel->removeFromParent();
    }
}

TEST_F(ResultLayerTest, TheFramesTurnEvery03SecondsAndLoop) {
    open(false);
    std::vector<int> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(panel->frame());
        // 0.29 s and then 0.01 s make one 0.3 s step, so the frame is checked just before every
        // turn.
        app.advance(0.29);
        EXPECT_EQ(panel->frame(), frames.back()) << "not before 0.3 s";
        app.advance(0.01);
    }
    EXPECT_EQ(frames, std::vector<int>({1, 2, 3, 4, 5, 6, 1, 2}));
    // The list holds the frame at the start of each of the eight steps; the eighth turn then moves
    // from 2 to 3.
    EXPECT_EQ(picture("Image_resCover"), "DollRoom/lose_3.png");
}

TEST_F(ResultLayerTest, TenSecondsOfNothingEndTheRoundWithoutLeavingTheQueue) {
    roomRemovesPanelOnGameOver();
    // Even with a consolation on offer, running out of time records gameOver alone, without
    // leftGameQueue.
    open(false, 1);
    app.advance(1);
    EXPECT_EQ(text("Text_left"), "继续(9)");
    app.advance(8);
    EXPECT_EQ(text("Text_left"), "继续(1)");
    EXPECT_EQ(room->calls, Words{});
    // Fetched before the timeout because the panel then leaves the room. The reference stays valid
    // since the fixture still owns the panel.
    Text& again = *seekWidgetByName<Text>(static_cast<Node&>(*panel), "Text_left");
    app.advance(1);
    EXPECT_EQ(room->calls, Words{"gameOver"});
    EXPECT_EQ(again.string(), "继续(1)") << "the last text holds 1";
    EXPECT_EQ(panel->parent(), nullptr);
    // Twice the whole countdown again, to show that gameOver is not repeated.
    app.advance(20);
    EXPECT_EQ(room->calls, Words{"gameOver"});
    EXPECT_EQ(clicks(), 0u);
}

TEST_F(ResultLayerTest, StopLeavesTheQueueAndEndsTheRoundPostingTheOfferOnlyForAConsolationLoss) {
    struct Case {
        const char* name;
        bool win;
        json saleQualify;
        Words calls;
    };
    // Order matters: the offer is posted first, then the queue is left, and gameOver comes last
    // because the room may remove the panel on it.
    const Case cases[] = {
        {"consolation loss", false, "1", {"OPEN_YIYUAN_VIEW", "leftGameQueue", "gameOver"}},
        {"plain loss", false, 0, {"leftGameQueue", "gameOver"}},
        {"win with saleQualify 1", true, 1, {"leftGameQueue", "gameOver"}},
    };
    // Registered once, outside the loop; a second observer would record the same post twice.
    hearConsolation();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        room->calls.clear();
        open(c.win, c.saleQualify);
        // Stopping at 3 s leaves 7 s on the countdown, so the 10 s advanced further down would
        // reach a timeout if the tap had not cancelled it.
        app.advance(3);
        const size_t clicksBefore = clicks();
        app.tap("Button_no");
        EXPECT_EQ(room->calls, c.calls);
        EXPECT_EQ(clicks(), clicksBefore + 1);
        // The room may take its time to remove the panel: nothing more happens meanwhile.
        app.tap("Button_ok");
        app.tap("Button_no");
        app.advance(10);
        EXPECT_EQ(room->calls, c.calls);
        // No gameOver handler is set in this test, so the panel has to be taken out by hand before
        // the next case.
        panel->removeFromParent();
    }
}

TEST_F(ResultLayerTest, PlayAgainRestartsTheRoundOnce) {
    roomRemovesPanelOnGameOver();
    hearConsolation();
    open(false, 1);
    app.advance(4.5);
    app.tap("Button_ok");
    // Only restart is recorded: playing again neither leaves the queue nor posts the offer, though
    // this loss carries one.
    EXPECT_EQ(room->calls, Words{"restart"});
    EXPECT_EQ(clicks(), 1u);
    EXPECT_EQ(panel->parent(), nullptr);
    // Goes past the ten-second mark, at 14.5 s in all, where a countdown still running would have
    // called gameOver.
    app.advance(10);
    EXPECT_EQ(room->calls, Words{"restart"});
}

TEST_F(ResultLayerTest, RemovalStopsEveryTimer) {
    open(true);
    app.advance(2);
    std::weak_ptr<resultLayer> weak = panel;
    panel->removeFromParent();
    // With the layout's share gone as well, this was the last one; a timer that owned the panel
    // would keep it from expiring.
    panel.reset();
    EXPECT_TRUE(weak.expired());
    app.advance(20);
    EXPECT_EQ(room->calls, Words{});
}

TEST_F(ResultLayerTest, TheEffectsPlaceStandsBehindTheCard) {
    open(true);
    const Widget& effect = *panel->effectNode();
    EXPECT_EQ(effect.name(), "Node_effect");
    // The node's position is relative to its parent and kEffectPosition to the panel, so both are
    // turned into world points before being compared.
    const Vec2 at = effect.parent()->convertToWorldSpace(effect.position());
    const Vec2 want = panel->convertToWorldSpace(resultLayer::kEffectPosition);
    EXPECT_FLOAT_EQ(at.x, want.x);
    EXPECT_FLOAT_EQ(at.y, want.y);
    // Drawn before the card, so behind it.
    const auto& siblings = effect.parent()->children();
    // Gives the place in the parent's list of children, where a lower number is drawn earlier.
    auto indexOf = [&](const char* name) {
        return std::find_if(siblings.begin(), siblings.end(),
                            [&](const NodePtr& n) { return n->name() == name; }) -
               siblings.begin();
    };
    EXPECT_LT(indexOf("Node_effect"), indexOf("Image_resbg"));
}

// Shots of both cards over a stand-in for the live picture, kept for people to look at.
TEST_F(ResultLayerTest, TheCardsLookLikeTheDesign) {
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "Result";
    std::filesystem::create_directories(folder);
    auto renderer = Renderer::createHeadless({750, 1334});
    for (bool win : {true, false}) {
        open(win, 1);
        // The first frame change comes at 0.3 s, so the shots show the second frame.
        app.advance(0.35);
        renderer->drawFrame(app.scene());
        renderer->saveFrame((folder / (win ? "win.png" : "lose.png")).string());
        TexturePtr frame = renderer->readFrame();
        // The play-again button is pink, the stop button white, under the card.
        const Color4B again = frame->pixelAt(250, 1334 - 352);
        // Rows run from the top, so 1334 - 352 is 352 above the bottom edge. High red with low
        // green tells the pink button from the white one, whose green is high too.
        EXPECT_GT(again.r, 230);
        EXPECT_LT(again.g, 140);
        const Color4B stop = frame->pixelAt(250, 1334 - 222);
        EXPECT_GT(stop.g, 230);
        // Leaves the room empty so that the second shot does not show both cards.
        panel->removeFromParent();
    }
}

}  // namespace
}  // namespace pelora::test
