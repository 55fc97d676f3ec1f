#include <sys/stat.h>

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

// The whole journey (sign-in through the login sheet, a room, a round, the coin shop and a
// payment through the pay sheet), then a look at everything the app left behind: the user
// token and the WeChat secret are in no log line, trace line or analytics record, and a file
// that holds one of them is for its owner only, in a folder for its owner only.
class SecretsEndToEndTest : public EndToEndSession {
  protected:
    SecretsEndToEndTest() : EndToEndSession("secrets") {
        // The app makes its data folder itself, as on a first start anywhere.
        fs::remove_all(dir_ / "app-data");
    }

    static unsigned modeOf(const fs::path& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 07777;
    }
};

TEST_F(SecretsEndToEndTest, NoSecretReachesALogATraceOrAnAnalyticsFileAndSecretFilesAreOwnerOnly) {
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "1"}));
    writeSettings(server.address());
    // The round (start, a step right, the drop, stop), then the room's coin button, the
    // first 60-coin pack, its confirmation and the pay sheet's pay button.
    const std::string script = kSignInToLobby + kEnterBunnyRoom + kStartRound +
                               "key down right\n"
                               "wait 0.5\n"
                               "key up right\n"
                               "key down space\n"
                               "key up space\n"
                               "await tappable Button_no 60\n"
                               "wait 0.5\n"
                               "tap Button_no\n"
                               "await tappable Button_gold 60\n"
                               "wait 1\n"
                               "tap Button_gold\n"
                               "await tappable Panel_temple 4 60\n"
                               "wait 1\n"
                               "tap Panel_temple 4\n"
                               "await tappable Button_ok 60\n"
                               "wait 1\n"
                               "tap Button_ok\n"
                               "await tappable paySheetPay 60\n"
                               "wait 0.5\n"
                               "tap paySheetPay\n"
                               "await trace toast 付款成功 60\n"
                               "wait 1\n"
                               "quit\n";
    ASSERT_EQ(runApp("journey", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "journey.stderr");
    const std::vector<json> lines = trace("journey");
    const std::vector<std::string> endpoints = requested(lines);
    for (const char* endpoint : {"bindingUser.json", "startGame.json", "queryAlipayOrderInfo.json"})
        ASSERT_NE(std::find(endpoints.begin(), endpoints.end(), endpoint), endpoints.end())
            << "the journey came as far as " << endpoint;
    bool paid = false;
    for (const json& line : lines)
        paid = paid || (line["kind"] == "toast" && line["text"] == "付款成功");
    ASSERT_TRUE(paid) << "the journey reached the payment";

    const fs::path data = dir_ / "app-data";
    const json prefs = json::parse(readFile(data / "preferences.json"));
    const std::string token = prefs.value("userToken", "");
    ASSERT_GE(token.size(), 16u) << "the player signed in";
    const std::vector<std::string> secrets = {token, kSecret};

    // Everything the app wrote: its own files, and what it said on stderr and in its trace.
    std::vector<fs::path> written = {dir_ / "journey.stderr", dir_ / "journey.jsonl"};
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (entry.is_regular_file())
            written.push_back(entry.path());
    }
    bool sawAnalytics = false;
    for (const fs::path& file : written) {
        const std::string text = readFile(file);
        bool holdsSecret = false;
        for (const std::string& secret : secrets)
            holdsSecret = holdsSecret || text.find(secret) != std::string::npos;
        if (file.filename().string().find("analytics") != std::string::npos)
            sawAnalytics = true;
        if (file == data / "preferences.json") {
            // The one place the token is meant to be kept.
            EXPECT_TRUE(holdsSecret);
        } else {
            EXPECT_FALSE(holdsSecret) << file << " holds the user token or the WeChat secret";
        }
        if (holdsSecret) {
            EXPECT_EQ(modeOf(file), 0600u) << file;
            EXPECT_EQ(modeOf(file.parent_path()), 0700u) << file.parent_path();
        }
    }
    EXPECT_TRUE(sawAnalytics) << "the journey wrote analytics, and they were looked at";
}

}  // namespace
}  // namespace pelora::test
