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

#include "tests/integration/ServerProcess.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kAppId = "wx5e1f0c3a9b7d2468";
constexpr const char* kSecret = "9c2e4a6b8d0f1e3c5a7b9d1f3e5c7a9b";

constexpr const char* kRefusingUpdateServer =
    R"({"hotupdate_android_txt":"http://127.0.0.1:9/v.json","hotupdate_android_zip":"http://127.0.0.1:9/p.zip",)"
    R"("hotupdate_ios_txt":"http://127.0.0.1:9/v.json","hotupdate_ios_zip":"http://127.0.0.1:9/p.zip"})";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The real program, off-screen, against the demo server on loopback: a first start signs
// in through the desktop login sheet, and a second start with the same data folder goes
// straight to the lobby.
class SignInEndToEndTest : public ::testing::Test {
  protected:
    SignInEndToEndTest()
        : dir_(fs::temp_directory_path() / ("pelora-e2e-signin-" + std::to_string(::getpid()))) {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "app-data");
        // An update server that refuses at once, whatever this machine's name lookup does
        // with the packaged addresses: start-up then hands over without waiting.
        fs::create_directories(dir_ / "res" / "config");
        std::ofstream(dir_ / "res" / "config" / "downloadURL.json") << kRefusingUpdateServer;
    }
    ~SignInEndToEndTest() override { fs::remove_all(dir_); }

    void writeSettings(const std::string& serverUrl) {
        std::ofstream(dir_ / "settings.json")
            << json{{"serverUrl", serverUrl}, {"pictureUrl", serverUrl + "/pictures"},
                    {"shareHost", serverUrl}, {"courierUrl", serverUrl + "/courier"},
                    {"wechatAppId", kAppId},  {"wechatAppSecret", kSecret}}
                   .dump(2);
    }

    // Runs one session of the app with `script`; its trace lands in `trace`.
    int runApp(const std::string& name, const std::string& script) {
        const fs::path scriptFile = dir_ / (name + ".script");
        std::ofstream(scriptFile) << script;
        // The time limit only guards against a hang; a session takes a few seconds.
        const std::string command =
            "timeout 120 " + std::string(PELORA_BINARY_DIR) + "/src/pelora --headless --data-dir " +
            (dir_ / "app-data").string() + " --res-dir " + (dir_ / "res").string() +
            " --settings " + (dir_ / "settings.json").string() + " --script " +
            scriptFile.string() + " --trace " + (dir_ / (name + ".jsonl")).string() + " 2> " +
            (dir_ / (name + ".stderr")).string();
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::vector<json> trace(const std::string& name) {
        std::vector<json> lines;
        std::istringstream in(readFile(dir_ / (name + ".jsonl")));
        for (std::string line; std::getline(in, line);)
            lines.push_back(json::parse(line));
        return lines;
    }

    static std::vector<std::string> requested(const std::vector<json>& lines) {
        std::vector<std::string> out;
        for (const json& line : lines) {
            if (line["kind"] == "request")
                out.push_back(line["endpoint"]);
        }
        return out;
    }

    static bool screenOpened(const std::vector<json>& lines, const std::string& screen) {
        for (const json& line : lines) {
            if (line["kind"] == "screen" && line["name"] == screen && line["event"] == "open")
                return true;
        }
        return false;
    }

    fs::path dir_;
};

TEST_F(SignInEndToEndTest, FirstStartSignsInWithWechatAndTheSecondGoesStraightToTheLobby) {
    ServerProcess server(dir_ / "server-data");
    writeSettings(server.address());

    const std::string loginShot = (dir_ / "shots" / "login.png").string();
    const std::string agreementShot = (dir_ / "shots" / "agreement.png").string();
    const std::string firstScript =
        "wait 3\n"
        "shot " +
        loginShot +
        "\n"
        "tap introPanel\n"
        "wait 1\n"
        "shot " +
        agreementShot +
        "\n"
        "tap backBtn\n"
        "wait 1\n"
        "tap wechatButton\n"
        "wait 1\n"
        "tap authConfirmBtn\n"
        "wait 3\n"
        "quit\n";
    ASSERT_EQ(runApp("first", firstScript), 0) << readFile(dir_ / "first.stderr");

    const std::vector<json> first = trace("first");
    EXPECT_TRUE(screenOpened(first, "WechatLoginLayer"));
    EXPECT_TRUE(screenOpened(first, "AgreeLayer"));
    EXPECT_TRUE(screenOpened(first, "mainLayer"));
    // The requests go out in the order the sign-in makes them: the doll list as the lobby
    // is built, the scores with it, then the messaging registration.
    const std::vector<std::string> expected{"getSystemConfig.json", "bindingUser.json",
                                            "queryDoll.json",       "queryUserScore.json",
                                            "hxImOAuth.json"};
    EXPECT_EQ(requested(first), expected);

    bool registerHx = false;
    bool loginToast = false;
    for (const json& line : first) {
        if (line["kind"] == "native" && line.dump().find("NEED_REGISTER_HX") != std::string::npos)
            registerHx = true;
        if (line["kind"] == "toast" && line["text"] == "登录成功" && line["type"] == "SUCCESS")
            loginToast = true;
    }
    EXPECT_TRUE(registerHx);
    EXPECT_TRUE(loginToast);

    const json prefs = json::parse(readFile(dir_ / "app-data" / "preferences.json"));
    const std::string token = prefs.value("userToken", "");
    ASSERT_FALSE(token.empty());
    EXPECT_FALSE(prefs.value("userId", "").empty());
    EXPECT_EQ(prefs.value("loginState", ""), "login");
    const std::string raw = readFile(dir_ / "first.jsonl");
    EXPECT_EQ(raw.find(kSecret), std::string::npos);
    EXPECT_EQ(raw.find(token), std::string::npos);

    for (const std::string& shot : {loginShot, agreementShot}) {
        const std::string picture = readFile(shot);
        ASSERT_GT(picture.size(), 8u) << shot;
        EXPECT_EQ(picture.substr(1, 3), "PNG") << shot;
    }

    ASSERT_EQ(runApp("second", "wait 3\nquit\n"), 0) << readFile(dir_ / "second.stderr");
    const std::vector<json> second = trace("second");
    EXPECT_TRUE(screenOpened(second, "mainLayer"));
    EXPECT_FALSE(screenOpened(second, "WechatLoginLayer"));
    const std::vector<std::string> again = requested(second);
    EXPECT_EQ(std::count(again.begin(), again.end(), "bindingUser.json"), 0);
    EXPECT_EQ(std::count(again.begin(), again.end(), "queryUserScore.json"), 1);
    EXPECT_EQ(readFile(dir_ / "second.jsonl").find(token), std::string::npos);
}

}  // namespace
}  // namespace pelora::test
