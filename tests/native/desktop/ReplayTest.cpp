// Replays: the timeline that turns a recorded round back into claw states, the desktop's
// replay player, and a round played on the demo server whose replay draws what its live
// view drew.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "native/desktop/DesktopNativeBridge.h"
#include "native/desktop/OverlayHost.h"
#include "native/desktop/ReplaySheet.h"
#include "native/desktop/ReplayTimeline.h"
#include "native/desktop/RoomVideo.h"
#include "platform/render/Renderer.h"
#include "platform/render/Texture.h"
#include "platform/scene/Director.h"
#include "platform/ui/Text.h"
#include "tests/server/RoomTestSupport.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

using nlohmann::json;

// A won round: three commands, a drop at 4 s, the middle prize lifted.
json wonRound() {
    // The drop starts at 4000 and lasts dropTime, so the round ends at 4000 + 3000 = 7000 ms.
    // Within it the claw goes down until 5200, grips until 5500 and spends the remaining 1500 ms
    // coming up. The tests below take their expected values from these numbers, and most of them
    // alter a fresh copy of this round.
    return json::parse(R"({
        "actionId": 5, "dollName": "蜂蜜小熊", "isSuccess": "SUCCESS", "step": 0.05,
        "start": {"x": 0.1, "y": 0.1},
        "prizes": [{"x": 0.3, "y": 0.3}, {"x": 0.5, "y": 0.5}, {"x": 0.7, "y": 0.7}],
        "commands": [[2500, "RIGHT", 0.15, 0.1], [2800, "BACK", 0.15, 0.15],
                     [3000, "RIGHT", 0.2, 0.15]],
        "drop": {"t": 4000, "by": "PLAYER", "x": 0.2, "y": 0.15},
        "dropTime": 3000, "dropDown": 1200, "dropGrab": 300,
        "won": true, "guaranteed": false, "prize": 1})");
}

// Checks one won and one lost timeline against the same table of moments. Both share positions,
// depth and duration, and differ only in what the claw holds and which prizes remain in the pile.
TEST(ReplayTimeline, TheClawStandsWhereEachCommandLeftItAndDropsAsTheMachineDoes) {
    std::string why;
    const auto won = ReplayTimeline::read(wonRound(), &why);
    ASSERT_TRUE(won) << why;
    // The same round without a catch: won is false and prize is -1 instead of an index into
    // prizes.
    json lostReplay = wonRound();
    lostReplay["won"] = false;
    lostReplay["prize"] = -1;
    const auto lost = ReplayTimeline::read(lostReplay);
    ASSERT_TRUE(lost);
    EXPECT_EQ(won->duration(), 7000);
    EXPECT_EQ(won->dollName(), "蜂蜜小熊");

    struct Case {
        int64_t ms;
        const char* phase;
        float x, y, z;
        bool holding;  // for the won round; the lost one never holds
    };
    // The rows sit on both sides of each change. A command counts from its own millisecond: at
    // 2499 x is still 0.1, at 2500 it is 0.15. Depth is linear: 4600 is 600 of 1200 ms down, so z
    // is 0.5, and 6250 is 750 of 1500 ms up, so z is 0.5 again. Holding begins at 5200, when the
    // claw reaches the bottom. Times before 0 give the start state and times after 7000 keep the
    // result.
    const Case cases[] = {
        {-5, "PLAYING", 0.1f, 0.1f, 0, false},        {0, "PLAYING", 0.1f, 0.1f, 0, false},
        {2499, "PLAYING", 0.1f, 0.1f, 0, false},      {2500, "PLAYING", 0.15f, 0.1f, 0, false},
        {2799, "PLAYING", 0.15f, 0.1f, 0, false},     {2800, "PLAYING", 0.15f, 0.15f, 0, false},
        {3999, "PLAYING", 0.2f, 0.15f, 0, false},     {4000, "DROPPING", 0.2f, 0.15f, 0, false},
        {4600, "DROPPING", 0.2f, 0.15f, 0.5f, false}, {5200, "DROPPING", 0.2f, 0.15f, 1, true},
        {5499, "DROPPING", 0.2f, 0.15f, 1, true},     {6250, "DROPPING", 0.2f, 0.15f, 0.5f, true},
        {7000, "RESULT", 0.2f, 0.15f, 0, true},       {99999, "RESULT", 0.2f, 0.15f, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        const ClawState w = won->stateAt(c.ms);
        EXPECT_EQ(w.phase, c.phase);
        EXPECT_FLOAT_EQ(w.x, c.x);
        EXPECT_FLOAT_EQ(w.y, c.y);
        EXPECT_FLOAT_EQ(w.z, c.z);
        EXPECT_EQ(w.holding, c.holding);
        // The lifted prize leaves the pile while the claw holds it.
        ASSERT_EQ(w.prizes.size(), c.holding ? 2u : 3u);
        if (c.holding) {
            // Prize 1 was the one at 0.5, 0.5. With it gone the list closes up, so the third prize
            // at 0.7, 0.7 is now at index 1.
            EXPECT_EQ(w.prizes[1], (ClawState::Prize{0.7f, 0.7f}));
        }
        const ClawState l = lost->stateAt(c.ms);
        EXPECT_FLOAT_EQ(l.z, c.z);
        EXPECT_FALSE(l.holding);
        EXPECT_EQ(l.prizes.size(), 3u);
    }
}

// Covers two fallbacks: commands without coordinates are worked out from the start by the round's
// step of 0.05, and a replay marked as cut takes its drop position from the drop itself.
TEST(ReplayTimeline, AReplayWithoutPositionsIsSteppedWithinTheGlassAndACutOneDropsWhereItSays) {
    json old = wonRound();
    // Starting this close to the right and front glass makes the steps hit both limits: 0.95 +
    // 0.05 is 1.0, the second RIGHT stays at 1.0, FRONT takes 0.02 to 0 instead of below it, and
    // LEFT brings x back to 0.95.
    old["start"] = {{"x", 0.95}, {"y", 0.02}};
    old["commands"] = json::parse(R"([[100,"RIGHT"],[200,"RIGHT"],[300,"FRONT"],[400,"LEFT"]])");
    old.erase("dropDown");
    old.erase("dropGrab");
    // The drop agrees with where the four steps end, at 0.95, 0.0.
    old["drop"]["x"] = 0.95;
    old["drop"]["y"] = 0.0;
    const auto t = ReplayTimeline::read(old);
    ASSERT_TRUE(t);
    const std::vector<std::pair<float, float>> expected = {
        {1.0f, 0.02f}, {1.0f, 0.02f}, {1.0f, 0.0f}, {0.95f, 0.0f}};
    ASSERT_EQ(t->steps().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_FLOAT_EQ(t->steps()[i].x, expected[i].first) << i;
        EXPECT_FLOAT_EQ(t->steps()[i].y, expected[i].second) << i;
    }
    // Without its own timing the drop takes the server's: down in 1.2 s, held 0.3 s.
    EXPECT_FLOAT_EQ(t->stateAt(4600).z, 0.5f);
    // 5400 lies between reaching the bottom at 5200 and leaving it at 5500, so this holds only if
    // the default grip time is applied as well as the default way down.
    EXPECT_FLOAT_EQ(t->stateAt(5400).z, 1.0f);

    json cut = wonRound();
    // With commands missing, the path can't lead to the drop point. The claw therefore stays at
    // the last command's 0.2 until 3999 and jumps to the drop's 0.8, 0.6 at 4000.
    cut["commandsCut"] = true;
    cut["drop"]["x"] = 0.8;
    cut["drop"]["y"] = 0.6;
    const auto c = ReplayTimeline::read(cut);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->stateAt(3999).x, 0.2f) << "the last command kept";
    EXPECT_FLOAT_EQ(c->stateAt(4000).x, 0.8f);
    EXPECT_FLOAT_EQ(c->stateAt(4000).y, 0.6f);
}

// Each case spoils one thing in an otherwise playable round. The reason is checked too, so a
// replay refused on other grounds than the intended one still fails the test.
TEST(ReplayTimeline, AReplayThatCannotBePlayedSaysWhy) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        const char* says;
    };
    // One command more than the 5000 allowed. All have the same time, which lies before the drop,
    // and a valid position, so only their number is out of bounds.
    json many = json::array();
    for (int i = 0; i < 5001; ++i) {
        many.push_back(json::array({100, "LEFT", 0.1, 0.1}));
    }
    // Some limits depend on other fields of the round: 2000 comes before the first command's 2500,
    // 4500 comes after the drop at 4000, and a grab of 1800 plus 1200 down uses up the whole
    // dropTime of 3000, leaving nothing for the way up.
    const Case cases[] = {
        {"not an object", [](json& r) { r = json::array(); }, "not an object"},
        {"no outcome", [](json& r) { r.erase("won"); }, "no 'won'"},
        {"no drop", [](json& r) { r.erase("drop"); }, "no 'drop'"},
        {"times out of order", [](json& r) { r["commands"][1][0] = 2000; }, "command time"},
        {"a command after the drop", [](json& r) { r["commands"][2][0] = 4500; }, "command time"},
        {"too many commands", [&](json& r) { r["commands"] = many; }, "more than 5000"},
        {"an unknown direction without a position",
         [](json& r) {
             // The whole command is replaced so that its coordinates go too. Without them the
             // direction is the only way to find the new position, and UP isn't one that can be
             // stepped.
             r["commands"][0] = json::array({2500, "UP"});
         },
         "unknown direction"},
        {"a position that is text", [](json& r) { r["commands"][0][2] = "left"; }, "not a number"},
        {"no drop time", [](json& r) { r["dropTime"] = 0; }, "dropTime"},
        {"a grab that fills the drop", [](json& r) { r["dropGrab"] = 1800; }, "whole drop"},
        {"a drop before the start", [](json& r) { r["drop"]["t"] = -1; }, "drop.t"},
        {"a round of an hour", [](json& r) { r["drop"]["t"] = 3'600'000; }, "drop.t"},
    };
    for (const Case& c : cases) {
        // A fresh round for each case, so changes don't add up.
        json replay = wonRound();
        c.change(replay);
        std::string why;
        EXPECT_FALSE(ReplayTimeline::read(replay, &why)) << c.what;
        EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    }
}

// --- The player ---------------------------------------------------------------------------

class ReplaySheetTest : public ::testing::Test {
  protected:
    ReplaySheetTest() {
        DesktopNativeConfig config;
        config.serverUrl = "http://127.0.0.1:9/dollServer";
        config.dataFolder = data.path();
        // Tasks the bridge posts go to the director's queue of this app, so they run as the test
        // moves the app on.
        config.post = [this](std::function<void()> task) { app.director().post(std::move(task)); };
        config.director = &app.director();
        bridge = std::make_unique<DesktopNativeBridge>(std::move(config));
        app.frame();
    }
    // The bridge goes first because it uses the app's director. Resetting is harmless when a test
    // has already let the bridge go.
    ~ReplaySheetTest() override { bridge.reset(); }

    // Sends the replay the way the game does, as a native command with the JSON text as its
    // parameter, then runs a frame. That frame may already move a playing replay on a little,
    // which is why the tests allow a fresh one a position of up to 50 ms.
    void send(const std::string& param) {
        bridge->invorkNativeService(kNativeNotificationService,
                                    makeNativeCommand("PLAY_REPLAY", param));
        app.frame();
    }
    const ReplaySheet& sheet() { return *bridge->replay(); }
    std::string timeText() { return dynamic_cast<Text&>(app.require("replayTime")).string(); }
    // A point of the scrubber's track, `fraction` of the way along.
    Vec2 along(float fraction) {
        Node& scrubber = app.require("replayScrubber");
        const Rect box = scrubber.worldBoundingBox();
        // Fractions below 0 or above 1 give points beyond the ends of the track, which the drag
        // tests use.
        return {box.minX() + box.size.width * fraction, box.minY() + box.size.height / 2};
    }
    // Saves the current scene as a picture for a person to look at. Nothing is compared with it.
    void shot(const std::string& name) {
        auto renderer = Renderer::createHeadless({750, 1334});
        const auto folder =
            std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "DesktopReplay";
        std::filesystem::create_directories(folder);
        renderer->drawFrame(app.scene());
        renderer->saveFrame((folder / (name + ".png")).string());
    }

    test::HeadlessApp app;
    test::TempFolder data;
    // Declared after app so that it is also destroyed before it: the bridge keeps a pointer to the
    // director, and its post function captures this fixture.
    std::unique_ptr<DesktopNativeBridge> bridge;
};

TEST_F(ReplaySheetTest, PlaysAtTheRoundsOwnSpeedAndStopsAtTheResult) {
    send(wonRound().dump());
    ASSERT_TRUE(sheet().isOpen());
    EXPECT_TRUE(sheet().isPlaying());
    EXPECT_NE(app.findVisible(ReplaySheet::kVideoName), nullptr);
    EXPECT_EQ(dynamic_cast<Text&>(app.require("replayTitle")).string(), "回放 · 蜂蜜小熊");
    EXPECT_EQ(dynamic_cast<Text&>(app.require("replayResult")).string(), "这一局抓中了");

    // Kept as the base for the next check, so that the 2.6 s can be compared exactly whatever the
    // opening frame added.
    const int64_t opened = sheet().position();  // the frame drawn since it opened
    EXPECT_LT(opened, 50);
    app.advance(2.6);
    EXPECT_EQ(sheet().position(), opened + 2600);
    // Times are cut to whole seconds: a little over 2600 ms reads 00:02.
    EXPECT_EQ(timeText(), "00:02 / 00:07");
    ASSERT_TRUE(sheet().video()->isShown());
    // The player is up to 50 ms past 2600, but the claw stands still between the commands at 2500
    // and 2800, so both moments give the same x.
    EXPECT_FLOAT_EQ(
        sheet().video()->layout().claw.position.x,
        RoomVideoLayout::of(sheet().timeline()->stateAt(2600), RoomCamera::front).claw.position.x);
    shot("steering");
    app.advance(3.0);  // 5.6 s: the claw comes up holding the bear
    EXPECT_NE(app.findVisible("desktopVideoHeldPrize"), nullptr);
    EXPECT_NE(app.findVisible("desktopVideoClawClosed"), nullptr);
    shot("rising");

    // This would carry the position to about 10.6 s. It has to stop at the duration, 7000, and
    // playing has to end by itself.
    app.advance(5);
    EXPECT_FALSE(sheet().isPlaying());
    EXPECT_EQ(sheet().position(), 7000);
    EXPECT_EQ(timeText(), "00:07 / 00:07");
    // At the end the play button starts it over.
    app.tap("replayPlay");
    EXPECT_TRUE(sheet().isPlaying());
    EXPECT_EQ(sheet().position(), 0);
    app.advance(1);
    app.tap("replayPlay");
    EXPECT_FALSE(sheet().isPlaying());
    app.advance(2);
    EXPECT_EQ(sheet().position(), 1000) << "paused";
}

TEST_F(ReplaySheetTest, TheScrubberSeeksWhereItIsTappedOrDraggedAndCloseEndsIt) {
    send(wonRound().dump());
    app.tap("replayPlay");  // paused, so positions stay put
    ASSERT_FALSE(sheet().isPlaying());

    // A quarter of 7000 ms is 1750. The margin of 30 ms leaves room for touch points that don't
    // fall exactly on a millisecond.
    app.tapAt(along(0.25f));
    EXPECT_NEAR(static_cast<double>(sheet().position()), 1750, 30);
    // The position is checked while the finger is still down: seeking happens on touch and on each
    // move, not on release.
    app.touchBegan(along(0.5f));
    EXPECT_NEAR(static_cast<double>(sheet().position()), 3500, 30);
    app.touchMoved(along(0.8f));
    EXPECT_NEAR(static_cast<double>(sheet().position()), 5600, 30);
    // The claw closed at the bottom even though the picture never saw the drop play.
    app.frame();
    EXPECT_NE(app.findVisible("desktopVideoClawClosed"), nullptr);
    // Points off either end are held to the range, so 1.4 gives 7000 and, below, -0.5 gives 0.
    app.touchMoved(along(1.4f));  // past the end of the track
    app.touchEnded(along(1.4f));
    EXPECT_EQ(sheet().position(), 7000);
    app.touchBegan(along(0.1f));
    app.touchMoved(along(-0.5f));
    app.touchEnded(along(-0.5f));
    EXPECT_EQ(sheet().position(), 0);
    EXPECT_NE(app.findVisible("desktopVideoClawOpen"), nullptr);
    // 0.63 of 7000 is 4410 ms, about a third of the way down.
    app.tapAt(along(0.63f));
    app.frame();
    shot("dropping");

    app.tap("replayClose");
    app.frame();
    EXPECT_FALSE(sheet().isOpen());
    EXPECT_EQ(app.findVisible(ReplaySheet::kVideoName), nullptr);
    EXPECT_EQ(app.findVisible("replayClose"), nullptr);
    app.advance(1);  // its timer went with it
}

// Goes through one bridge for all the bad parameters and then the good ones, so a refused replay
// must also leave the player usable.
TEST_F(ReplaySheetTest, AReplayThatCannotBePlayedShowsNothingAndANewOneTakesThePlace) {
    // In turn: text that isn't JSON, an object without any fields, an empty replay inside a
    // wrapper, arrays nested 70 deep, and a parameter one byte over the size limit.
    for (const std::string& bad :
         {std::string("not json"), std::string("{}"), std::string(R"({"replay":{}})"),
          std::string(std::string(70, '[') + std::string(70, ']')),
          std::string(ReplaySheet::kMaxParamBytes + 1, ' ')}) {
        send(bad);
        EXPECT_FALSE(sheet().isOpen()) << bad.substr(0, 30);
    }
    send(wonRound().dump());
    // Takes the first replay well past 50 ms. Otherwise the position check below couldn't tell a
    // new start from the old position carried on.
    app.advance(1);
    json other = wonRound();
    other["dollName"] = "小兔";
    other["won"] = false;
    send(other.dump());
    // Exactly one close button means the second replay replaced the first instead of opening on
    // top of it.
    EXPECT_EQ(app.countVisible("replayClose"), 1u);
    EXPECT_LT(sheet().position(), 50) << "from its own start";
    EXPECT_EQ(dynamic_cast<Text&>(app.require("replayResult")).string(), "这一局没抓中");
    // The bridge going away takes the player with it.
    bridge.reset();
    app.advance(1);
    EXPECT_EQ(app.findVisible("replayClose"), nullptr);
}

// --- A round on the demo server, live and replayed ------------------------------------------

using server::testing::RoomServer;

// One reading of the live state, with ms counted from the start of the round.
struct Sample {
    int64_t ms;
    ClawState live;
};

// Plays a round on the bear's machine, reading its state reply every 50 ms as the live
// view would, steering at fixed moments (into the glass on the left and at the front, so
// the walls stop the claw) and dropping at 6.0 s; the samples run until the result.
std::vector<Sample> playRound(RoomServer& server, const RoomServer::Player& p) {
    struct Move {
        int64_t ms;
        const char* word;
    };
    // The times must be in order and multiples of 50, because the loop below sends a move only
    // when its time equals the current tick. One that never matched would hold back all moves
    // after it. There are 16 steering moves and then the CATCH that drops the claw.
    const std::vector<Move> moves = {
        {2450, "RIGHT"}, {2800, "RIGHT"}, {3000, "BACK"}, {3300, "LEFT"},  {3300, "LEFT"},
        {3350, "LEFT"},  {3500, "LEFT"},  {3550, "LEFT"}, {3600, "FRONT"}, {3650, "FRONT"},
        {3700, "FRONT"}, {3700, "FRONT"}, {4100, "BACK"}, {4150, "RIGHT"}, {4500, "RIGHT"},
        {5000, "BACK"},  {6000, "CATCH"}};
    std::vector<Sample> samples;
    EXPECT_EQ(server.start(p, RoomServer::kBear)["success"], true);
    size_t next = 0;
    for (int64_t ms = 0; ms <= 6000 + 3000; ms += 50) {
        if (ms > 0) {
            server.advance(0.05);
        }
        // A loop rather than a single check, since two moves can share a tick, as at 3300 and
        // 3700. They are sent before the state is read, so the sample already includes them, just
        // as the timeline applies a command at its own millisecond.
        while (next < moves.size() && moves[next].ms == ms) {
            EXPECT_EQ(server.command(p, RoomServer::kBear, moves[next++].word)["success"], true);
        }
        const auto state = ClawState::fromReply(server.state(RoomServer::kBear));
        EXPECT_TRUE(state);
        if (state) {
            samples.push_back({ms, *state});
        }
    }
    EXPECT_EQ(samples.back().live.phase, "RESULT");
    return samples;
}

// Compares the replay with the live round twice: first state by state on the numbers, then picture
// by picture at chosen moments.
TEST(ReplayOfAPlayedRound, ThePathComesBackExactlyAndDrawsTheSameFramesAsTheLiveView) {
    RoomServer server({.winRate = 1});
    const RoomServer::Player p = server.guest();
    const std::vector<Sample> samples = playRound(server, p);
    const int64_t id = server.store().lastPlayedRound(p.userId, RoomServer::kBear)->roundId;
    const json reply =
        server.call("queryRoundReplay.json",
                    "{'userToken':'" + p.token + "', 'actionId':" + std::to_string(id) + "}");
    ASSERT_EQ(reply["success"], true) << reply;
    std::string why;
    const auto timeline = ReplayTimeline::read(reply["replay"], &why);
    ASSERT_TRUE(timeline) << why;
    // The 16 steering moves, including those the walls stopped. CATCH isn't a step; it appears as
    // the drop at 6000.
    ASSERT_EQ(timeline->steps().size(), 16u);
    EXPECT_EQ(timeline->dropAt(), 6000);

    // At every moment the live view read, the replay has the claw in the same place, as
    // far down, holding the same and over the same pile.
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.ms);
        const ClawState replayed = timeline->stateAt(s.ms);
        // Compared exactly, without the tolerance used in the timeline tests above: the replay has
        // to arrive at the very same float values as the live state.
        EXPECT_EQ(replayed.x, s.live.x);
        EXPECT_EQ(replayed.y, s.live.y);
        EXPECT_EQ(replayed.z, s.live.z);
        EXPECT_EQ(replayed.holding, s.live.holding);
        if (s.live.phase != "RESULT") {  // the result tops the pile up with a new prize
            EXPECT_EQ(replayed.prizes, s.live.prizes);
        }
    }
    // The walls stopped the claw: the path reached the glass on the left and at the front.
    const auto& steps = timeline->steps();
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s.x == 0; }));
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const auto& s) { return s.y == 0; }));

    // The pictures: the live video fed the samples in order, and the replay player at the
    // same moment, compared over the case (the player's bars cover the top and bottom).
    test::HeadlessApp app;
    test::TempFolder data;
    // Both hosts share one director and so one scene. Live view and player take turns in it, and
    // each is stopped or closed before the other is drawn.
    auto under = OverlayHost::create(app.director(), OverlayHost::kUnderlayZOrder, "under");
    auto over = OverlayHost::create(app.director());
    LayoutLoader layouts(
        LayoutLoader::folderResolver({std::string(PELORA_SOURCE_DIR) + "/native/desktop"}));
    RoomVideo live(*under, nullptr);
    ReplaySheet player(*over, layouts);
    auto renderer = Renderer::createHeadless({750, 1334});
    const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "DesktopReplay";
    std::filesystem::create_directories(folder);
    const std::string replayText = reply["replay"].dump();
    // Every moment is a multiple of 50, so a live sample exists for exactly that time. They cover
    // the start, the steering, the way down, the grip at the bottom and the way up, ending one
    // tick before the result at 9000.
    for (const int64_t moment : {1000, 3350, 3750, 5100, 6600, 7300, 7650, 8400, 8950}) {
        SCOPED_TRACE(moment);
        live.start();
        for (const Sample& s : samples) {
            if (s.ms <= moment) {
                live.setState(s.live);
            }
        }
        app.frame();
        renderer->drawFrame(app.scene());
        const TexturePtr livePicture = renderer->readFrame();
        live.stop();

        ASSERT_TRUE(player.open(replayText));
        // Paused before seeking, so that the frame drawn next doesn't move the replay past the
        // moment being compared.
        player.pause();
        player.seek(moment);
        app.frame();
        renderer->drawFrame(app.scene());
        const TexturePtr replayPicture = renderer->readFrame();
        if (moment == 7300) {
            Renderer::savePng(*livePicture, (folder / "live-7300.png").string());
            Renderer::savePng(*replayPicture, (folder / "replay-7300.png").string());
        }
        player.close();

        ASSERT_EQ(livePicture->width(), replayPicture->width());
        int worst = 0;
        for (int y = 140; y < 1110; ++y) {
            for (int x = 0; x < livePicture->width(); x += 1) {
                const Color4B a = livePicture->pixelAt(x, y);
                const Color4B b = replayPicture->pixelAt(x, y);
                // Keeps the largest difference in any colour channel over the whole area, so a
                // single wrong pixel is enough to fail.
                worst = std::max(
                    {worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            }
        }
        // A difference of up to 2 levels per channel is accepted as drawing noise, unlike the
        // states above, which must match exactly.
        EXPECT_LE(worst, 2);
    }
    // The hosts are shut down while the app and its director still exist.
    under->shutDown();
    over->shutDown();
}

}  // namespace
}  // namespace pelora
