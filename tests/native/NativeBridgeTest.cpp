/*
 * Checks the messages that pass between the app and the native side in both directions. Going out,
 * commands are wrapped in an envelope and sent as a service call, which RecordingNativeBridge logs
 * and answers from a script. Coming in, the bridge forwards notifications, messages and lookups to
 * whichever NativeEntries object is attached, and drops them when there is none. The entries are
 * held by pointer, so they have to stay alive while attached.
 */
#include <gtest/gtest.h>

#include "native/NativeBridge.h"
#include "native/NativeEntries.h"
#include "native/RecordingNativeBridge.h"

namespace pelora {
namespace {

TEST(NativeCommand, EnvelopeInsertsTheParameterVerbatim) {
    struct Case {
        const char* command;
        const char* param;
        const char* expected;
    };
    // The parameter goes in without quoting or escaping, so the caller supplies any quotes: 'T'
    // with its quotes gives a string, while {} gives an object. The envelope's own keys use single
    // quotes, so the result is not strict JSON.
    const Case cases[] = {
        {"SET_LIVE_ACC_MODE", "'T'", "{'nativeCmd':'SET_LIVE_ACC_MODE','nativeParam':'T'}"},
        {"EXIT_ROOM", "''", "{'nativeCmd':'EXIT_ROOM','nativeParam':''}"},
        {"ANALYZE_EVENT_ANDROID", R"({"eventId":"DoCatch"})",
         R"({'nativeCmd':'ANALYZE_EVENT_ANDROID','nativeParam':{"eventId":"DoCatch"}})"},
        {"PAY", "{'a':'b'}", "{'nativeCmd':'PAY','nativeParam':{'a':'b'}}"},
        {"EMPTY", "{}", "{'nativeCmd':'EMPTY','nativeParam':{}}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(makeNativeCommand(c.command, c.param), c.expected) << c.command;
    }
}

TEST(NativeCommand, TravelsThroughTheNotificationService) {
    RecordingNativeBridge bridge;
    sendNativeCommand(bridge, "EXIT_ROOM", "''");
    // The size is asserted first because the next line indexes the list.
    ASSERT_EQ(bridge.serviceCalls().size(), 1u);
    EXPECT_EQ(bridge.serviceCalls()[0].service, "NATIVE_NOTIFICATION");
    EXPECT_EQ(bridge.commands(),
              std::vector<std::string>{"{'nativeCmd':'EXIT_ROOM','nativeParam':''}"});
}

// Copies each name into a string, since a string_view need not outlive the call. The parameter
// stays optional so that a missing one can be told from one that was passed.
struct RecordingEntries : NativeEntries {
    std::vector<std::pair<std::string, std::optional<std::string>>> notifications, messages;
    void deliverNativeNotification(std::string_view name,
                                   const std::optional<std::string>& param) override {
        notifications.emplace_back(std::string(name), param);
    }
    void postMessage(std::string_view name, const std::optional<std::string>& param) override {
        messages.emplace_back(std::string(name), param);
    }
    std::string getStringByTypeAndKey(std::string_view, std::string_view) override {
        return "db/catalogue.db";
    }
};

TEST(NativeBridgeEntries, ReachTheAttachedEntriesOnlyWhileAttached) {
    RecordingNativeBridge bridge;
    RecordingEntries entries;
    bridge.deliverNativeNotification("PLAY_VIDEO_BEGIN");  // nothing attached: dropped
    EXPECT_EQ(bridge.getStringByTypeAndKey("k", "t"), "");

    bridge.attachEntries(&entries);
    bridge.deliverNativeNotification("PLAY_VIDEO_BEGIN");
    bridge.deliverNativeNotification("INIT_ROOM_MEMBER_NUM", "");
    bridge.postMessage("UPDATE_SCROLL_VIEW");
    EXPECT_EQ(bridge.getStringByTypeAndKey("k", "t"), "db/catalogue.db");

    // Three notifications were sent but only two arrive: the one sent before attaching was
    // dropped, not queued for later.
    ASSERT_EQ(entries.notifications.size(), 2u);
    EXPECT_EQ(entries.notifications[0].second, std::nullopt);
    EXPECT_EQ(entries.notifications[1].second, std::optional<std::string>(""));
    ASSERT_EQ(entries.messages.size(), 1u);
    EXPECT_EQ(entries.messages[0].first, "UPDATE_SCROLL_VIEW");

    // Detaching also matters for lifetime, as entries is declared after the bridge and is
    // destroyed before it.
    bridge.attachEntries(nullptr);
    bridge.deliverNativeNotification("PLAY_VIDEO_BEGIN");
    // The count stays at two, so the last notification never reached the detached object.
    EXPECT_EQ(entries.notifications.size(), 2u);
}

TEST(RecordingNativeBridge, AnswersWithScriptedRepliesAndRecordsInOrder) {
    RecordingNativeBridge bridge;
    bridge.setReply("LOAD_LOCAL_VERSION", R"({"data":{"nowVersionNum":"3"}})");
    // The replier handles services without a fixed reply. For LOAD_LOCAL_VERSION the fixed reply
    // wins, since this function would have returned something else.
    bridge.setReplier([](const RecordingNativeBridge::ServiceCall& call) {
        return call.service == "LOAD_DATA_SERVICE" ? std::string(R"({"clientVersion":"12"})")
                                                   : std::string();
    });
    EXPECT_EQ(bridge.invorkNativeService("LOAD_LOCAL_VERSION", ""),
              R"({"data":{"nowVersionNum":"3"}})");
    EXPECT_EQ(bridge.invorkNativeService("LOAD_DATA_SERVICE", "x"), R"({"clientVersion":"12"})");
    EXPECT_EQ(bridge.invorkNativeService("SHOW_LOADING_VIEW", ""), "");
    bridge.addObserver("PAY_SUCCESS");
    bridge.playEffect("sound/other/clickButton.mp3", false, false);
    bridge.setBaseUrl("http://127.0.0.1:8080");
    EXPECT_EQ(bridge.getEnvHTTPUrl("startGame.json"), "http://127.0.0.1:8080/startGame.json");

    // The log holds calls made through the bridge's interface. The set-up calls setReply,
    // setReplier and setBaseUrl do not appear in it.
    EXPECT_EQ(bridge.callOrder(),
              (std::vector<std::string>{"invorkNativeService", "invorkNativeService",
                                        "invorkNativeService", "addObserver", "playEffect",
                                        "getEnvHTTPUrl"}));
    // at() throws when nothing was recorded, where operator[] would read past the end.
    EXPECT_EQ(bridge.callsTo("LOAD_DATA_SERVICE").at(0).param, "x");
    EXPECT_EQ(bridge.observedNames(), std::vector<std::string>{"PAY_SUCCESS"});
    EXPECT_EQ(bridge.effects().at(0).path, "sound/other/clickButton.mp3");
}

}  // namespace
}  // namespace pelora
