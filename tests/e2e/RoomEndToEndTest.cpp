#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A whole paid round on the desktop against the demo server, which wins every round: into a
// room from the lobby, start, steer right with the arrow key for a second, drop with the space
// bar, the result card, stop, and back to idle. The shots stay in build/<preset>/e2e-shots/room/.
// This one round runs in real time, app and server alike, as a check that the real clock
// works as the fast one does.
class RoomEndToEndTest : public EndToEndSession {
  protected:
    RoomEndToEndTest() : EndToEndSession("room") { timeScale_ = 1; }

    // Works on lines already read and returns copies. Used directly in a range-for, the returned
    // vector lives until the loop ends.
    static std::vector<json> of(const std::vector<json>& lines, const std::string& kind) {
        std::vector<json> out;
        for (const json& line : lines) {
            if (line["kind"] == kind)
                out.push_back(line);
        }
        return out;
    }
};

TEST_F(RoomEndToEndTest, APlayerPaysStartsSteersDropsAndSeesTheResult) {
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "1"}));
    writeSettings(server.address());
    const fs::path shots = fs::path(PELORA_BINARY_DIR) / "e2e-shots" / "room";
    fs::create_directories(shots);
    auto shot = [&](const char* name) { return "shot " + (shots / name).string() + "\n"; };

    // The bunny's card heads the right column of the first tab; its one machine is free.
    const std::string script = kSignInToLobby + kEnterBunnyRoom + shot("room-idle.png") +
                               "probe Text_goldnum\n"
                               "probe Text_startnum\n"
                               "await tappable Button_start 60\ntap Button_start\n"
                               "await trace reply startGame.json 60\n"
                               "wait 1.2\n" +
                               shot("room-count-in.png") +
                               "wait 1.5\n"
                               "key down right\n"
                               "wait 1\n" +
                               shot("room-steering.png") +
                               "key up right\n"
                               "key down space\n"
                               "key up space\n"
                               "await tappable Button_no 60\n"
                               "wait 0.5\n" +
                               shot("room-result.png") +
                               "probe Text_goldnum\n"
                               "probe Text_left\n"
                               "tap Button_no\n"
                               "await tappable Button_start 60\n"
                               "wait 0.5\n"
                               "probe Button_start\n"
                               "quit\n";
    ASSERT_EQ(runApp("room", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "room.stderr");
    const std::vector<json> lines = trace("room");
    // The room came over its socket, never falling back to polls.
    EXPECT_EQ(readFile(dir_ / "room.stderr").find("reading the room by polls"), std::string::npos)
        << readFile(dir_ / "room.stderr");

    std::vector<std::string> endpoints;
    std::vector<std::string> words;
    for (const json& r : of(lines, "request")) {
        endpoints.push_back(r["endpoint"]);
        const std::string body = r["body"];
        const size_t at = body.find("'commandType':'");
        if (at != std::string::npos)
            words.push_back(body.substr(at + 15, body.find('\'', at + 15) - at - 15));
    }
    for (const char* endpoint : {"queryMachine.json", "startGame.json", "leftGameQueue.json"})
        EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), endpoint), 1) << endpoint;
    // A held arrow: one command at once and one every 0.2 s; then the drop.
    ASSERT_GE(words.size(), 5u);
    EXPECT_TRUE(std::all_of(words.begin(), words.end() - 1,
                            [](const std::string& w) { return w == "RIGHT"; }));
    EXPECT_EQ(words.back(), "CATCH");

    std::vector<std::string> commands;
    for (const json& n : of(lines, "native")) {
        const std::string param = n["param"];
        for (const char* name : {"ENTER_ROOM", "SET_LIVE_ACC_MODE", "EXIT_ROOM"}) {
            if (param.find(std::string("'nativeCmd':'") + name + "'") != std::string::npos)
                commands.push_back(name);
        }
    }
    EXPECT_EQ(commands,
              (std::vector<std::string>{"ENTER_ROOM", "SET_LIVE_ACC_MODE", "SET_LIVE_ACC_MODE"}));

    const std::vector<json> probes = of(lines, "probe");
    ASSERT_EQ(probes.size(), 5u);
    const int before = std::stoi(probes[0]["text"].get<std::string>());
    const int cost = std::stoi(probes[1]["text"].get<std::string>());
    EXPECT_EQ(std::stoi(probes[2]["text"].get<std::string>()), before - cost)
        << "the balance on screen falls by the cost";
    EXPECT_TRUE(probes[3]["found"] && probes[3]["visible"]) << "the result card shows";
    EXPECT_TRUE(probes[3].value("text", "").starts_with("继续(")) << probes[3].dump();
    EXPECT_TRUE(probes[4]["visible"]) << "back to the idle room";

    bool won = false;
    for (const json& line : lines) {
        if (line.dump().find("CatchSuccess") != std::string::npos)
            won = true;
    }
    EXPECT_TRUE(won);
    for (const char* name :
         {"room-idle.png", "room-count-in.png", "room-steering.png", "room-result.png"})
        EXPECT_EQ(readFile(shots / name).substr(1, 3), "PNG") << name;
}

}  // namespace
}  // namespace pelora::test
