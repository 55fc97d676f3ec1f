/*
 * Starts the app twice against one running server and one data folder, each time with a text
 * script that waits for screens, taps and quits. The outcome is judged from what a run leaves
 * behind: its exit code, its trace lines, the screenshots and the saved preferences. The order of
 * the runs matters, because the second skips the login only thanks to the token the first one
 * stored.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A first start signs in through the desktop login sheet, and a second start with the same
// data folder goes straight to the lobby.
class SignInEndToEndTest : public EndToEndSession {
  protected:
    SignInEndToEndTest() : EndToEndSession("signin") {}
};

TEST_F(SignInEndToEndTest, FirstStartSignsInWithWechatAndTheSecondGoesStraightToTheLobby) {
    // Lives until the end of the test, since the second start presents the first one's token to
    // this same server.
    ServerProcess server(dir_ / "server-data", serverFlags());
    writeSettings(server.address());

    const std::string loginShot = (dir_ / "shots" / "login.png").string();
    const std::string agreementShot = (dir_ / "shots" / "agreement.png").string();
    // One command a line, carried out in order. Taps and shots follow an await, so they don't hit
    // a screen that is still opening. The wait for the hxImOAuth.json reply matters most: it is
    // the last request expected below, and quitting sooner could cut it from the trace.
    const std::string firstScript = "await tappable introPanel 60\nwait 0.5\nshot " + loginShot +
                                    "\n"
                                    "tap introPanel\n"
                                    "await tappable backBtn 60\n"
                                    "wait 0.5\n"
                                    "shot " +
                                    agreementShot +
                                    "\n"
                                    "tap backBtn\n"
                                    "await tappable wechatButton 60\n"
                                    "wait 0.5\n"
                                    "tap wechatButton\n"
                                    "await tappable authConfirmBtn 60\n"
                                    "wait 0.5\n"
                                    "tap authConfirmBtn\n"
                                    "await trace reply hxImOAuth.json 60\n"
                                    "await visible mainLayer 60\n"
                                    "quit\n";
    ASSERT_EQ(runApp("first", firstScript), 0) << readFile(dir_ / "first.stderr");

    const std::vector<json> first = trace("first");
    EXPECT_TRUE(screenOpened(first, "WechatLoginLayer"));
    EXPECT_TRUE(screenOpened(first, "AgreeLayer"));
    EXPECT_TRUE(screenOpened(first, "mainLayer"));
    // The requests go out in the order the sign-in makes them: the bought first-charge
    // packs, the doll list and a round finished while away as the lobby is built, the
    // scores with it, then the messaging registration.
    const std::vector<std::string> expected{
        "getSystemConfig.json", "bindingUser.json",    "queryNewDetail.json", "queryDoll.json",
        "queryLastRound.json",  "queryUserScore.json", "hxImOAuth.json"};
    // Compares the whole list, so an extra, repeated, missing or swapped request fails as well.
    EXPECT_EQ(requested(first), expected);

    bool registerHx = false;
    bool loginToast = false;
    for (const json& line : first) {
        // Searches the dumped line, so the check doesn't depend on which field carries the marker.
        if (line["kind"] == "native" && line.dump().find("NEED_REGISTER_HX") != std::string::npos)
            registerHx = true;
        if (line["kind"] == "toast" && line["text"] == "登录成功" && line["type"] == "SUCCESS")
            loginToast = true;
    }
    EXPECT_TRUE(registerHx);
    EXPECT_TRUE(loginToast);

    const json prefs = json::parse(readFile(dir_ / "app-data" / "preferences.json"));
    const std::string token = prefs.value("userToken", "");
    // Has to stop the test here: an empty token would be found at position 0 of any text, and the
    // leak checks below would then fail for the wrong reason.
    ASSERT_FALSE(token.empty());
    EXPECT_FALSE(prefs.value("userId", "").empty());
    EXPECT_EQ(prefs.value("loginState", ""), "login");
    const std::string raw = readFile(dir_ / "first.jsonl");
    EXPECT_EQ(raw.find(kSecret), std::string::npos);
    EXPECT_EQ(raw.find(token), std::string::npos);

    for (const std::string& shot : {loginShot, agreementShot}) {
        const std::string picture = readFile(shot);
        // Stops before substr, which throws when its start lies past the end. A PNG has the
        // letters "PNG" in bytes 1 to 3, after one non-text byte.
        ASSERT_GT(picture.size(), 8u) << shot;
        EXPECT_EQ(picture.substr(1, 3), "PNG") << shot;
    }

    ASSERT_EQ(
        runApp("second",
               "await visible mainLayer 60\nawait trace reply queryUserScore.json 60\nquit\n"),
        0)
        << readFile(dir_ / "second.stderr");
    const std::vector<json> second = trace("second");
    EXPECT_TRUE(screenOpened(second, "mainLayer"));
    EXPECT_FALSE(screenOpened(second, "WechatLoginLayer"));
    const std::vector<std::string> again = requested(second);
    EXPECT_EQ(std::count(again.begin(), again.end(), "bindingUser.json"), 0);
    // The script waited for this reply, so a count of 1 shows the stored token was used for a
    // request and not just kept.
    EXPECT_EQ(std::count(again.begin(), again.end(), "queryUserScore.json"), 1);
    EXPECT_EQ(readFile(dir_ / "second.jsonl").find(token), std::string::npos);
}

}  // namespace
}  // namespace pelora::test
