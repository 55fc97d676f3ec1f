// Room messages come from other players through the messaging service: any text at all may
// arrive as "ON_CMD_MESSAGE_RECEIVED" while the room is open, and after it has closed.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzTargets.h"
#include "fuzz/Scratch.h"
#include "platform/scene/Scene.h"
#include "platform/storage/Log.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"
#include "tests/app/views/DollMain/Room/RoomRecord.h"

namespace pelora::fuzz {

namespace {

constexpr std::string_view kMessages = "ON_CMD_MESSAGE_RECEIVED";

// A signed-in app as the room's own tests build it, made afresh for every input with a
// writable folder of its own, so no input sees what another left: not its room, not its
// preferences, not its files.
struct RoomFixture : test::AppFixture {
    explicit RoomFixture(const std::filesystem::path& folder) : AppFixture(folder) {
        signIn();
        preferences->setString("WechatName", "小桃");
        context.setMainDataManager(MainDataManager::load(files));
        openLobbyScene();
    }

    void deliver(std::string_view message) {
        context.notifications().deliverNativeNotification(std::string(kMessages),
                                                          std::string(message));
    }
};

// The input's messages: lines, as the messaging service hands over one text per message.
std::vector<std::string_view> messagesOf(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty() && out.size() < 64) {
        const size_t end = std::min(text.find('\n'), text.size());
        out.push_back(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

}  // namespace

void roomMessages(std::span<const uint8_t> input) {
    static const bool quiet = [] {
        setLogSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    if (input.empty()) {
        return;
    }
    const std::filesystem::path folder = scratchFolder() / "room";
    std::filesystem::create_directories(folder);
    emptyFolder(folder);
    RoomFixture f(folder);
    // The first byte sets the scene: whether the machine is free, and whether a round's
    // result is awaited when each message arrives.
    const uint8_t scene = input[0];
    const std::vector<std::string_view> messages = messagesOf(asText(input.subspan(1)));

    f.context.session().setFixedSeed(7);
    f.preferences->setString("crystal", "20");
    std::shared_ptr<roomLayer> room = roomLayer::create(f.context, test::roomRecord());
    f.host->addChild(room, 0);
    f.app.frame();
    if (scene & 1) {
        f.replyAll("", R"({"success":true,"dollMachine":{"machineStatus":"FREE"}})");
    }
    for (std::string_view message : messages) {
        if ((scene & 2) && room->parent()) {
            room->setWaitingResult(true);
        }
        f.deliver(message);
        f.app.advance(0.1, 0.05);
    }
    // Long enough for every bullet to fly past and every card to settle.
    f.app.advance(3.5, 0.25);
    room->removeFromParent();
    f.app.frame();
    // A closed room hears nothing more.
    for (std::string_view message : messages) {
        f.deliver(message);
    }
    f.app.advance(1.0, 0.25);
    // Requests the closed room left waiting are answered too, as a slow server would.
    f.replyAll("", R"({"success":true})");
    if (f.context.notifications().hasObserver(std::string(kMessages))) {
        fuzzFailure("a closed room still listens to room messages");
    }
    // Nothing written outside the app's own folder; what it writes there goes with it.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(scratchFolder(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "room" && name != "pack" && name != "preferences") {
            fuzzFailure("the room wrote " + entry.path().string() + " outside its folder");
        }
    }
}

}  // namespace pelora::fuzz
