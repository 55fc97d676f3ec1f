/*
 * Opens the user page as a child of a bare lobby node and checks what it shows, stores, posts and
 * releases. The balance goes from the stored "crystal" to the label at opening; the page then asks
 * queryUserScore.json, and a good answer updates both the preference and the label.
 * REFRESH_USER_CRYSTAL makes the page read the preference again. The tests set preferences before
 * open(), because the page reads them while opening.
 */
#include "src/app/views/DollUser/User/UserLayer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollUser/User/UserRules.h"
#include "tests/app/views/DollUser/UserGroupApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

class UserLayerTest : public ::testing::Test, protected UserGroupApp {
  protected:
    // The base class has already put its blank scene in place when this runs, so the lobby lands
    // in the scene the tests use.
    UserLayerTest() {
        preferences->setString("WechatName", "小桃");
        // The installed build and the newest one the server knows.
        setClientVersion(50);
        preferences->setString("NEW_BUILD_VERSION", "100");
        lobby = Node::create();
        app.scene().addChild(lobby);
    }

    // As the lobby opens it: through the registry, as its child, dropped in from the top.
    std::shared_ptr<Node> open() {
        auto screen = context.screens().make("UserLayer", context);
        EXPECT_TRUE(screen);
        lobby->addChild(screen, 10);
        openCoverLayerWithAction(context, screen);
        // Lets the drop from the top finish, so that taps and positions are checked on a page at
        // rest.
        app.advance(0.6);
        return screen;
    }
    std::string balance(Node& screen) {
        return seekWidgetByName<Text>(screen, "CryScore")->string();
    }
    // Finds hidden widgets too, so false means hidden. The name must exist, as the result is
    // dereferenced unchecked.
    bool shown(Node& screen, const char* name) {
        return WidgetLookup::findNode(screen, name)->isVisible();
    }
};

TEST_F(UserLayerTest, LayoutHoldsEveryNameTheScreenLooksUp) {
    // Loads the layout without the screen's code, so a name that is gone from it is reported here
    // by name, and the loop goes on to the others.
    WidgetPtr root = context.loadLayout("UserLayer");
    for (const char* name :
         {"basePanel", "name", "CryScore", "CryImg", "Panel_pic", "CryImg_lv", "CryScore_lv",
          "closeButton", "SetButton", "GetButton", "DepositButton", "FriendButton", "GetText",
          "DepositText", "FriendText"})
        EXPECT_NE(WidgetLookup::findNode(*root, name), nullptr) << name;
}

TEST_F(UserLayerTest, OpeningAsksTheServerForTheBalanceAndShowsItsAnswer) {
    preferences->setString("crystal", "20");
    int roomRefreshes = 0;
    context.notifications().addObserver("REFRESH_ROOM_CRYSTAL",
                                        [&](const NotificationParam&) { ++roomRefreshes; });
    auto screen = open();
    EXPECT_EQ(balance(*screen), "20") << "the stored balance until the answer comes";
    ASSERT_EQ(requestBodies("queryUserScore.json").size(), 1u);
    // The 80 has to reach three places: the label, the stored preference and the room, which hears
    // of it through one REFRESH_ROOM_CRYSTAL.
    reply("queryUserScore.json",
          R"({"success":true,"resultList":[{"scoreType":"crystal","scoreValue":80}]})");
    EXPECT_EQ(balance(*screen), "80");
    EXPECT_EQ(preferences->getString("crystal"), "80");
    EXPECT_EQ(roomRefreshes, 1);

    // A failed or empty answer keeps what is shown, quietly: the player asked for nothing.
    screen->removeFromParent();
    auto again = open();
    // Counted after opening, so a toast caused by the failed answer would show as a difference.
    const size_t shownToasts = toasts().size();
    reply("queryUserScore.json", R"({"success":false,"resultDesc":"x","resultView":"x"})", 500);
    EXPECT_EQ(toasts().size(), shownToasts);
    EXPECT_EQ(balance(*again), "80");
    again->removeFromParent();
    auto third = open();
    // A successful reply without any score must not be taken for a balance of 0.
    reply("queryUserScore.json", R"({"success":true,"resultList":[]})");
    EXPECT_EQ(balance(*third), "80");
}

TEST_F(UserLayerTest, TheBalanceShowsTheStoredCoinsOr0AtOpenAndOnEveryRefresh) {
    struct Case {
        const char* stored;  // null: never written
        const char* shown;
    };
    // Stored text is shown as it stands, not parsed as a number: 007 keeps its zeros. Unset and
    // empty both read 0.
    const Case cases[] = {{nullptr, "0"}, {"", "0"}, {"25", "25"}, {"007", "007"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "unset");
        preferences->remove("crystal");
        if (c.stored)
            preferences->setString("crystal", c.stored);
        // The score request stays unanswered in this test, so the label depends on the preference
        // alone.
        auto screen = open();
        EXPECT_EQ(balance(*screen), c.shown);

        preferences->setString("crystal", "99");
        context.notifications().postObserver("REFRESH_USER_CRYSTAL");
        EXPECT_EQ(balance(*screen), "99");
        // Puts the case's value back before a second refresh, so the rule for unset and empty text
        // is checked on the refresh path as well as at opening.
        if (c.stored)
            preferences->setString("crystal", c.stored);
        else
            preferences->remove("crystal");
        context.notifications().postObserver("REFRESH_USER_CRYSTAL");
        EXPECT_EQ(balance(*screen), c.shown);
        screen->removeFromParent();
        app.frame();
    }
}

TEST_F(UserLayerTest, ThePictureIsDownloadedFromItsAddressOrTheBuiltInOneIsShown) {
    {
        auto screen = open();
        EXPECT_TRUE(native.downloads().empty()) << "no address, nothing asked of the native side";
        auto frame = WidgetLookup::findNode(*screen, "Panel_pic");
        ASSERT_EQ(frame->children().size(), 1u);
        auto& picture = dynamic_cast<ImageView&>(*frame->children()[0]);
        EXPECT_EQ(picture.pictureName(), "doll_img/touxiang.png");
        EXPECT_EQ(picture.contentSize(), frame->contentSize());
        // Half the frame's width and height: the picture sits at the middle of its frame.
        EXPECT_EQ(picture.position(),
                  Vec2(frame->contentSize().width / 2, frame->contentSize().height / 2));
        EXPECT_EQ(seekWidgetByName<Text>(*screen, "name")->string(), "小桃");
        screen->removeFromParent();
    }
    preferences->setString("WechatIconurl", "https://pictures.example/me.png");
    auto screen = open();
    ASSERT_EQ(native.downloads().size(), 1u);
    const auto& call = native.downloads()[0];
    auto frame = WidgetLookup::findNode(*screen, "Panel_pic");
    EXPECT_EQ(call.name, "https://pictures.example/me.png");
    EXPECT_EQ(call.placeholder, "Image/PhotoLoading.png");
    EXPECT_EQ(call.index, 10);
    EXPECT_EQ(call.mode, 0);
    EXPECT_EQ(call.width, frame->contentSize().width);
    EXPECT_EQ(call.height, frame->contentSize().height);
    // The call holds its parent weakly, so a download under way does not keep a closed page alive.
    EXPECT_EQ(call.parent.lock().get(), frame);
    // One child again: the built-in picture is not left beside the downloaded one.
    ASSERT_EQ(frame->children().size(), 1u);
    EXPECT_EQ(frame->children()[0]->position(),
              Vec2(frame->contentSize().width / 2, frame->contentSize().height / 2));
}

TEST_F(UserLayerTest, ANewerBuildHidesOnlyThePayForAnotherButtonAndItsCaption) {
    struct Case {
        const char* installed;
        const char* newest;
        bool friendShown;
    };
    // The builds are compared as numbers: as text, "50" would rank above "100" and hide the
    // button. Equal builds and an empty newest build keep it shown, while 101 against 100 hides
    // it.
    const Case cases[] = {
        {"101", "100", false}, {"100", "100", true}, {"50", "100", true}, {"101", "", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " vs " + c.newest);
        setClientVersion(c.installed);
        preferences->setString("NEW_BUILD_VERSION", c.newest);
        auto screen = open();
        EXPECT_EQ(shown(*screen, "FriendButton"), c.friendShown);
        EXPECT_EQ(shown(*screen, "FriendText"), c.friendShown);
        EXPECT_EQ(seekWidgetByName<Text>(*screen, "FriendText")->string(), "朋友代付");
        for (const char* always : {"closeButton", "SetButton", "GetButton", "DepositButton",
                                   "GetText", "DepositText", "CryImg", "CryScore"})
            EXPECT_TRUE(shown(*screen, always)) << always;
        EXPECT_FALSE(shown(*screen, "CryImg_lv"));
        EXPECT_FALSE(shown(*screen, "CryScore_lv"));
        screen->removeFromParent();
        app.frame();
    }
}

TEST_F(UserLayerTest, TheControlsPostTheirNotificationsOrOpenTheirScreenOnTop) {
    std::vector<std::string> posted;
    // The handlers share one list, so the comparison below checks the order of the posts as well
    // as their names.
    for (const char* name : {"PAY_FOR_CHARGE", "OPEN_ACTION_RECORD", "PAY_FOR_ANOTHER"})
        context.notifications().addObserver(
            name, [&posted, name](const NotificationParam&) { posted.push_back(name); });
    auto screen = open();
    app.tap("CryImg");
    app.tap("GetButton");
    app.tap("FriendButton");
    EXPECT_EQ(posted, (std::vector<std::string>{"PAY_FOR_CHARGE", "OPEN_ACTION_RECORD",
                                                "PAY_FOR_ANOTHER"}));
    // One effect for each of the three taps; the total goes on to 4 with SetButton, which clicks
    // even though nothing opens.
    EXPECT_EQ(native.effects().size(), 3u);

    // No settings screen in this build: the tap only clicks.
    app.tap("SetButton");
    EXPECT_EQ(native.effects().size(), 4u);
    EXPECT_FLOAT_EQ(screen->positionY(), 0);

    app.tap("DepositButton");
    // The history is a child of this page, so moving the page moves both.
    auto history = screen->getChildByName("DepositRecordLayer");
    ASSERT_TRUE(history);
    EXPECT_EQ(analytics("CheckPayHistory"), 1u);
    EXPECT_EQ(requestBodies("queryScoreDetail.json").size(), 1u);
    // Opening puts the page at -kWinH at once, and 0.3 s later it is back at 0.
    EXPECT_FLOAT_EQ(screen->positionY(), -kWinH) << "the page rises with the history on top";
    app.advance(0.3);
    EXPECT_FLOAT_EQ(screen->positionY(), 0);

    // With a settings screen registered it opens the same way.
    context.screens().add("SettingLayer", [](AppContext&) {
        auto settings = Node::create();
        settings->setName("SettingLayer");
        return settings;
    });
    // Taken away first, so that the history no longer lies over SetButton.
    history->removeFromParent();
    app.tap("SetButton");
    EXPECT_TRUE(screen->getChildByName("SettingLayer"));
    // Read right after the tap, before any time passes, to catch the page at the start of its
    // rise.
    EXPECT_FLOAT_EQ(screen->positionY(), -kWinH);
}

TEST_F(UserLayerTest, ClosingDropsOnlyItsOwnRefreshHandler) {
    std::weak_ptr<Node> weak;
    {
        // The inner scope drops the test's strong reference and leaves the page to its parent;
        // otherwise `weak` could not expire below.
        auto screen = open();
        weak = screen;
    }
    EXPECT_TRUE(context.notifications().hasObserver("REFRESH_USER_CRYSTAL"));
    app.tap("closeButton");
    // This tap comes while the page is already closing and must be ignored: two taps, one effect.
    app.tap("closeButton");
    EXPECT_EQ(native.effects().size(), 1u);
    // Enough for the closing move. The page then has to be destroyed, not just hidden.
    app.advance(0.31);
    app.frame();
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(context.notifications().hasObserver("REFRESH_USER_CRYSTAL"));
    // Posting after the page is gone must not reach into it.
    context.notifications().postObserver("REFRESH_USER_CRYSTAL");

    // A second page's handler survives the first page going.
    auto first = open();
    auto second = open();
    // The first page goes after the second has registered under the same name, so a cleanup by
    // name alone would take the second page's handler with it.
    first->removeFromParent();
    app.frame();
    EXPECT_TRUE(context.notifications().hasObserver("REFRESH_USER_CRYSTAL"));
    preferences->setString("crystal", "12");
    context.notifications().postObserver("REFRESH_USER_CRYSTAL");
    EXPECT_EQ(balance(*second), "12");
}

TEST_F(UserLayerTest, ThePageLooksLikeTheDesign) {
    preferences->setString("crystal", "1280");
    // The score request is left unanswered, so the picture shows the stored 1280.
    auto screen = open();
    shot("UserLayer", "open.png");
    EXPECT_EQ(balance(*screen), "1280");
}

// The rule on its own, without an app: empty text becomes 0, and other text passes through
// unchanged.
TEST(UserRules, AnEmptyBalanceReads0) {
    EXPECT_EQ(balanceText(""), "0");
    EXPECT_EQ(balanceText("3"), "3");
}

}  // namespace
}  // namespace pelora::test
