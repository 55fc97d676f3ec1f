#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/ServerProcess.h"
#include "tests/support/RefusedAddress.h"

namespace pelora::test {

inline constexpr const char* kAppId = "wx5e1f0c3a9b7d2468";
inline constexpr const char* kSecret = "9c2e4a6b8d0f1e3c5a7b9d1f3e5c7a9b";

// How much faster than real time the sessions and their server run. Every wait in the
// scripts is app time, and every step that depends on the server waits for its condition,
// so the same requests, replies and screens come in the same order as at 1x, only sooner.
// PELORA_E2E_TIME_SCALE in the environment sets another (1: real time).
inline constexpr double kFastClock = 10;

inline double sessionTimeScale() {
    const char* text = std::getenv("PELORA_E2E_TIME_SCALE");
    if (!text || !*text)
        return kFastClock;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    // A value the app would refuse is a mistake of whoever set it: say so in every test.
    if (*end != '\0' || !(scale >= 1 && scale <= 100))
        throw std::invalid_argument("PELORA_E2E_TIME_SCALE wants 1 to 100");
    return scale;
}

// An update configuration whose every address refuses at once.
inline std::string refusingUpdateServer(const std::string& url) {
    return R"({"hotupdate_android_txt":")" + url + R"(/v.json","hotupdate_android_zip":")" + url +
           R"(/p.zip","hotupdate_ios_txt":")" + url + R"(/v.json","hotupdate_ios_zip":")" + url +
           R"(/p.zip"})";
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Script lines the sessions share. A first start signs in through the desktop login sheet
// and waits for the lobby with its doll list; entering the bunny's room taps its card, which
// heads the right column of the first tab (its one machine is free), and waits until the
// room has slid in and answered. The short waits after a widget shows let its slide-in end,
// so a tap at its centre lands where it comes to rest. A wait's limit only ends a run that
// went wrong, so every one is a minute of app time: ample on a loaded machine.
inline const std::string kSignInToLobby =
    "await tappable wechatButton 60\nwait 0.5\ntap wechatButton\n"
    "await tappable authConfirmBtn 60\nwait 0.5\ntap authConfirmBtn\n"
    "await trace reply queryDoll.json 60\nawait visible mainLayer 60\n"
    "await tappable Panel_temple 60\nwait 1\n";
inline const std::string kEnterBunnyRoom =
    "touch down 558 480\ntouch up 558 480\n"
    "await trace reply queryMachine.json 60\nawait tappable Button_start 60\nwait 1\n";
// A start that is signed in already: the lobby with its doll list and the scores, and the
// loading view gone from above it (the user centre's button takes a touch).
inline const std::string kBackInLobby =
    "await visible mainLayer 60\nawait trace reply queryDoll.json 60\n"
    "await trace reply queryUserScore.json 60\nawait tappable Button_role 60\n"
    "await tappable Panel_temple 60\nwait 1\n";
// Starting a round: the tap, the start's reply, then the 2.4-s count-in before the claw
// takes commands.
inline const std::string kStartRound =
    "await tappable Button_start 60\ntap Button_start\nawait trace reply startGame.json 60\nwait "
    "2.7\n";

// In the room, an order for the shop's fourth pack, then the kit's "paid" from someone else
// while the pay sheet waits, not from the sheet: the app believes it, the server credits
// nothing.
inline const std::string kForgedRoomPayment =
    "await tappable Button_gold 60\ntap Button_gold\nawait tappable Panel_temple 4 60\nwait 1\ntap "
    "Panel_temple 4\n"
    "await tappable Button_ok 60\nwait 1\ntap Button_ok\n"
    "await trace reply queryAlipayOrderInfo.json 60\nawait tappable paySheetPay 60\n"
    "native ALIPAY_NEW_RESULT {\"success\":\"T\"}\nawait trace toast 付款成功 60\n";

// Sessions of the real program, off-screen, against the demo server on loopback, each in
// a folder of its own that goes with the test.
class EndToEndSession : public ::testing::Test {
  protected:
    using json = nlohmann::json;

    explicit EndToEndSession(const std::string& name)
        : dir_(std::filesystem::temp_directory_path() /
               ("pelora-e2e-" + name + "-" + std::to_string(::getpid()))) {
        namespace fs = std::filesystem;
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "app-data");
        // An update server that refuses at once, whatever this machine's name lookup does
        // with the packaged addresses: start-up then hands over without waiting.
        fs::create_directories(dir_ / "res" / "config");
        std::ofstream(dir_ / "res" / "config" / "downloadURL.json")
            << refusingUpdateServer(refused_.url());
    }
    ~EndToEndSession() override { std::filesystem::remove_all(dir_); }

    void writeSettings(const std::string& serverUrl) {
        std::ofstream(dir_ / "settings.json")
            << json{{"serverUrl", serverUrl}, {"pictureUrl", serverUrl + "/pictures"},
                    {"shareHost", serverUrl}, {"courierUrl", serverUrl + "/courier"},
                    {"wechatAppId", kAppId},  {"wechatAppSecret", kSecret}}
                   .dump(2);
    }

    // The flags of a server that runs on the sessions' clock, after `flags`.
    std::vector<std::string> serverFlags(std::vector<std::string> flags = {}) const {
        if (timeScale_ != 1) {
            flags.push_back("--time-scale");
            flags.push_back(scaleText());
        }
        return flags;
    }

    // Runs one session of the app with `script`; its trace lands in `trace`.
    int runApp(const std::string& name, const std::string& script,
               const std::string& extraFlags = "") {
        const std::filesystem::path scriptFile = dir_ / (name + ".script");
        std::ofstream(scriptFile) << script;
        // The time limit only guards against a hang; a session takes a few seconds.
        const std::string command =
            "timeout 120 " + std::string(PELORA_BINARY_DIR) + "/src/pelora --headless --data-dir " +
            (dir_ / "app-data").string() + " --res-dir " + (dir_ / "res").string() +
            " --settings " + (dir_ / "settings.json").string() + " --script " +
            scriptFile.string() + " --trace " + (dir_ / (name + ".jsonl")).string() +
            (timeScale_ != 1 ? " --time-scale " + scaleText() : std::string()) + " " + extraFlags +
            " 2> " + (dir_ / (name + ".stderr")).string();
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

    std::string scaleText() const {
        std::ostringstream text;
        text << timeScale_;
        return text.str();
    }

    // Held for the session: the update server's addresses point at it.
    RefusedAddress refused_;
    std::filesystem::path dir_;
    // A test that checks real time sets 1 in its constructor.
    double timeScale_ = sessionTimeScale();
};

}  // namespace pelora::test
