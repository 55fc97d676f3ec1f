/*
 * Checks how NotificationCenter registers, replaces, removes and calls handlers in its two tables,
 * one for notifications and one for messages. Handlers append to `heard`, so a single comparison
 * shows who ran, in what order and with which parameter. The bridge stub records the names
 * announced to the native side. Owners are plain shared ints, since the centre only watches their
 * lifetime.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/NativeBridge.h"
#include "src/app/common/NotificationCenter.h"

namespace pelora {
namespace {

// Only the announcements matter here; the centre never asks the bridge anything else.
struct AnnouncementLog : NativeBridge {
    std::vector<std::string> observed;
    std::string invorkNativeService(std::string_view, std::string_view) override { return {}; }
    std::string getEnvHTTPUrl(std::string_view) override { return {}; }
    std::shared_ptr<Node> downloadImage(const std::string&, const std::string&, int, float, float,
                                        const std::shared_ptr<Node>&, int) override {
        return nullptr;
    }
    void addAnalyzeEvent(std::string_view) override {}
    void addObserver(std::string_view name) override { observed.emplace_back(name); }
    void playEffect(std::string_view, bool, bool) override {}
    void stopBackgroundMusic() override {}
};

class NotificationCenterTest : public ::testing::Test {
  protected:
    AnnouncementLog native;
    NotificationCenter centre{native};
    std::vector<std::string> heard;

    NotificationHandler recordAs(std::string who) {
        // The brackets keep an empty parameter apart from a missing one: "" is recorded as "h:[]"
        // and nullopt as "h:absent".
        return [this, who](const NotificationParam& p) {
            heard.push_back(who + ":" + (p ? "[" + *p + "]" : "absent"));
        };
    }
};

// A name holds one handler at a time, so the delivery is heard once, by the second.
TEST_F(NotificationCenterTest, LaterRegistrationReplacesTheEarlierOne) {
    centre.addObserver("KIVO_SEND_TEXT", recordAs("first"));
    centre.addObserver("KIVO_SEND_TEXT", recordAs("second"));
    centre.deliverNativeNotification("KIVO_SEND_TEXT", R"({"textContent":"hi"})");
    EXPECT_EQ(heard, std::vector<std::string>{R"(second:[{"textContent":"hi"}])"});
}

// Registering the same name twice announces it twice. Posting, removing, adding a message listener
// and registering an empty name add nothing to the list.
TEST_F(NotificationCenterTest, EveryRegistrationIsAnnouncedToNativeButNothingElse) {
    centre.addObserver("PAY_FOR_CHARGE", recordAs("a"));
    centre.addObserver("PAY_FOR_CHARGE", recordAs("b"));
    centre.postObserver("PAY_FOR_CHARGE");
    centre.removeObserver("PAY_FOR_CHARGE");
    centre.addMessageListener("UPDATE_SCROLL_VIEW", recordAs("m"));
    centre.addObserver("", recordAs("nameless"));
    EXPECT_EQ(native.observed, (std::vector<std::string>{"PAY_FOR_CHARGE", "PAY_FOR_CHARGE"}));
    EXPECT_FALSE(centre.hasObserver(""));
}

TEST_F(NotificationCenterTest, ParametersPassUntouchedAndAbsentIsNotEmpty) {
    centre.addObserver("SHOW_TOAST", recordAs("h"));
    centre.postObserver("SHOW_TOAST");
    centre.postObserver("SHOW_TOAST", "");
    // Leading spaces, mixed quotes and the final newline must arrive unchanged, which rules out
    // any trimming or parsing on the way.
    centre.postObserver("SHOW_TOAST", "  {'a': \"b\"}\n");
    centre.deliverNativeNotification("SHOW_TOAST", std::nullopt);
    EXPECT_EQ(heard,
              (std::vector<std::string>{"h:absent", "h:[]", "h:[  {'a': \"b\"}\n]", "h:absent"}));
}

// Posting to or removing an unknown name is allowed in either table and has no effect, so callers
// need not check first.
TEST_F(NotificationCenterTest, PostingANameWithoutHandlerDoesNothing) {
    centre.postObserver("OPEN_YIYUAN_VIEW");
    centre.postMessage("UPDATE_SCROLL_VIEW", std::nullopt);
    centre.removeObserver("OPEN_YIYUAN_VIEW");
    EXPECT_TRUE(heard.empty());
    EXPECT_TRUE(native.observed.empty());
}

TEST_F(NotificationCenterTest, PlainRemoveDropsWhoeverRegistered) {
    // The first screen's plain removal silences the second screen too.
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    centre.addObserver("PAY_SUCCESS", first, recordAs("first"));
    centre.addObserver("PAY_SUCCESS", second, recordAs("second"));
    // Called without an owner, the removal goes by name alone and takes the handler that `second`
    // had registered.
    centre.removeObserver("PAY_SUCCESS");
    centre.postObserver("PAY_SUCCESS");
    EXPECT_TRUE(heard.empty());
    EXPECT_FALSE(centre.hasObserver("PAY_SUCCESS"));
}

TEST_F(NotificationCenterTest, OwnedRemoveLeavesANameALaterScreenTookOver) {
    auto first = std::make_shared<int>(1);
    auto second = std::make_shared<int>(2);
    centre.addObserver("PAY_SUCCESS", first, recordAs("first"));
    centre.addObserver("PAY_SUCCESS", second, recordAs("second"));
    // The entry now belongs to `second`, so a removal on behalf of `first` leaves it in place and
    // the next post is still heard.
    centre.removeObserver("PAY_SUCCESS", first);
    centre.postObserver("PAY_SUCCESS");
    // With the matching owner the removal takes effect, so the last post adds nothing and `heard`
    // holds a single entry.
    centre.removeObserver("PAY_SUCCESS", second);
    centre.postObserver("PAY_SUCCESS");
    EXPECT_EQ(heard, std::vector<std::string>{"second:absent"});
}

TEST_F(NotificationCenterTest, OwnedRemoveNeverTouchesAnUnownedHandler) {
    auto screen = std::make_shared<int>(1);
    // Registered without an owner, this handler matches no screen, so neither form of owned
    // removal can take it away.
    centre.addObserver("PAY_FOR_CHARGE", recordAs("manager"));
    centre.removeObserver("PAY_FOR_CHARGE", screen);
    centre.removeObserversOf(screen);
    centre.postObserver("PAY_FOR_CHARGE");
    EXPECT_EQ(heard, std::vector<std::string>{"manager:absent"});
}

TEST_F(NotificationCenterTest, HandlerOfAClosedScreenIsNeverCalled) {
    auto screen = std::make_shared<int>(1);
    centre.addObserver("REFRESH_ROOM_CRYSTAL", screen, recordAs("room"));
    centre.addMessageListener("UPDATE_SCROLL_VIEW", screen, recordAs("detail"));
    // The centre holds owners weakly, so this drops the last reference. Nothing is unregistered by
    // hand, yet both tables stop calling.
    screen.reset();
    centre.postObserver("REFRESH_ROOM_CRYSTAL");
    centre.postMessage("UPDATE_SCROLL_VIEW", std::nullopt);
    EXPECT_TRUE(heard.empty());
    // The lookups also treat an entry with a dead owner as absent, not just the calls.
    EXPECT_FALSE(centre.hasObserver("REFRESH_ROOM_CRYSTAL"));
    EXPECT_FALSE(centre.hasMessageListener("UPDATE_SCROLL_VIEW"));
}

TEST_F(NotificationCenterTest, RemoveObserversOfDropsOnlyThatOwnersEntriesInBothTables) {
    auto detail = std::make_shared<int>(1);
    auto room = std::make_shared<int>(2);
    centre.addObserver("PLAY_VIDEO_BEGIN", room, recordAs("room"));
    centre.addObserver("KIVO_SEND_TEXT", detail, recordAs("detail"));
    centre.addMessageListener("UPDATE_SCROLL_VIEW", detail, recordAs("detail-msg"));
    // One call clears the owner's entries from both tables, so a closing screen need not list the
    // names it used. The room's handler has another owner and stays.
    centre.removeObserversOf(detail);
    centre.postObserver("KIVO_SEND_TEXT");
    centre.postMessage("UPDATE_SCROLL_VIEW", std::nullopt);
    centre.postObserver("PLAY_VIDEO_BEGIN");
    EXPECT_EQ(heard, std::vector<std::string>{"room:absent"});
}

TEST_F(NotificationCenterTest, HandlerMayReplaceOrRemoveItselfWhileRunning) {
    centre.addObserver("CLOSE_SETTING", [this](const NotificationParam&) {
        // Replacing the entry must not destroy the handler still running, because the next line
        // uses its captured `this`. The first post therefore records "original", and the second
        // reaches the replacement.
        centre.addObserver("CLOSE_SETTING", recordAs("replacement"));
        heard.push_back("original");
    });
    centre.postObserver("CLOSE_SETTING");
    centre.postObserver("CLOSE_SETTING");
    centre.addObserver("ONCE", [this](const NotificationParam&) {
        // Removing itself has the same need: the handler goes on to record "once" after its entry
        // is gone, and the second post finds nothing.
        centre.removeObserver("ONCE");
        heard.push_back("once");
    });
    centre.postObserver("ONCE");
    centre.postObserver("ONCE");
    EXPECT_EQ(heard, (std::vector<std::string>{"original", "replacement:absent", "once"}));
}

TEST_F(NotificationCenterTest, OwnerStaysAliveWhileItsHandlerRuns) {
    auto screen = std::make_shared<int>(7);
    std::weak_ptr<int> watch = screen;
    bool aliveDuringCall = false;
    centre.addObserver("PAY_FAIL", screen, [&](const NotificationParam&) {
        // This drops the test's only reference, so the owner survives the rest of the handler only
        // if the centre holds one during the call.
        screen.reset();  // the screen closes itself from its own handler
        aliveDuringCall = !watch.expired();
    });
    centre.postObserver("PAY_FAIL");
    EXPECT_TRUE(aliveDuringCall);
    // The reference held for the call is released afterwards, so the centre does not prolong the
    // owner's life.
    EXPECT_TRUE(watch.expired());
}

TEST_F(NotificationCenterTest, MessageTableIsSeparateAndSilentTowardsNative) {
    // Within the message table a later listener replaces the earlier one too, so the one effective
    // post is heard by "second".
    centre.addMessageListener("UPDATE_SCROLL_VIEW", recordAs("first"));
    centre.addMessageListener("UPDATE_SCROLL_VIEW", recordAs("second"));
    centre.postObserver("UPDATE_SCROLL_VIEW");  // the notification table has no such name
    centre.postMessage("UPDATE_SCROLL_VIEW", std::nullopt);
    centre.removeMessageListener("UPDATE_SCROLL_VIEW");
    // After the removal this post finds no listener and leaves `heard` as it was.
    centre.postMessage("UPDATE_SCROLL_VIEW", std::nullopt);
    EXPECT_EQ(heard, std::vector<std::string>{"second:absent"});
    EXPECT_TRUE(native.observed.empty());
}

TEST_F(NotificationCenterTest, NativeEntriesAreWiredThroughTheBridge) {
    // Connects the bridge's incoming calls to the centre, and must come before the deliveries
    // below for them to reach its handlers.
    native.attachEntries(&centre);
    centre.addObserver("INIT_ROOM_MEMBER_NUM", recordAs("room"));
    centre.addMessageListener("UPDATE_SCROLL_VIEW", recordAs("detail"));
    // The parameter travels with a notification, while a message posted without one arrives as
    // absent.
    native.deliverNativeNotification("INIT_ROOM_MEMBER_NUM", "12");
    native.postMessage("UPDATE_SCROLL_VIEW");
    // The bridge's string entry goes through the same connection, and answers with the database
    // path even for this arbitrary type and key.
    EXPECT_EQ(native.getStringByTypeAndKey("anything", "ignored"), "db/tovrik-zh.db");
    EXPECT_EQ(heard, (std::vector<std::string>{"room:[12]", "detail:absent"}));
}

}  // namespace
}  // namespace pelora
