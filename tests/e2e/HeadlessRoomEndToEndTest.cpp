#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// An off-screen run behaves as a window does, pixels aside: without a single shot, the
// room hears its video begin and takes the blurred cover away before its 5 s fallback.
class HeadlessRoomEndToEndTest : public EndToEndSession {
  protected:
    HeadlessRoomEndToEndTest() : EndToEndSession("headless-room") {}
};

TEST_F(HeadlessRoomEndToEndTest, TheVideoBeginsWithoutAnyShot) {
    ServerProcess server(dir_ / "server-data");
    writeSettings(server.address());
    // The room's entry takes 0.3 s and its first state poll a moment; 2 s is well inside
    // the cover's 5 s fallback.
    const std::string script = kSignInToLobby +
                               "touch down 558 480\ntouch up 558 480\n"
                               "wait 2\n"
                               "probe Image_mbl\n"
                               "quit\n";
    ASSERT_EQ(runApp("room", script), 0) << readFile(dir_ / "room.stderr");
    const std::vector<json> lines = trace("room");
    double began = -1, entered = -1;
    bool coverShown = true;
    for (const json& line : lines) {
        if (line["kind"] == "deliver" && line["name"] == "PLAY_VIDEO_BEGIN" && began < 0)
            began = line["t"];
        if (line["kind"] == "native" && entered < 0 &&
            line["param"].get<std::string>().find("'nativeCmd':'ENTER_ROOM'") != std::string::npos)
            entered = line["t"];
        if (line["kind"] == "probe")
            coverShown = line.value("visible", true);
    }
    ASSERT_GE(entered, 0) << "no room opened";
    ASSERT_GE(began, 0) << "the video never said it began";
    EXPECT_LT(began - entered, 5.0);
    EXPECT_FALSE(coverShown) << "the blurred cover still hides the video";
}

}  // namespace
}  // namespace pelora::test
