/*
 * Runs the app as a separate process with a written script, against a demo server process, and
 * judges each run afterwards from the trace it wrote as one JSON object a line. The fixture turns
 * that trace into lists by kind (probes, toasts, replies, native commands), and the tests compare
 * these in the order of the script. The server has to be up before the settings are written, as
 * they carry its address. Sessions of one test share the app's data folder, so a later one goes on
 * from the state an earlier one left, even one that was killed in the middle of a round.
 */
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The honey bear heads the left column of the lobby's first tab, beside the bunny; its first
// machine is free and a lost round of it offers the bear as a consolation.
const std::string kEnterBearRoom =
    "touch down 192 480\ntouch up 192 480\n"
    "await trace reply queryMachine.json 60\nawait tappable Button_start 60\nwait 1\n";

// Rounds that must not be lost to a dropped connection, their replays and the consolation
// offer of a lost one, each against the demo server process. The shots stay in
// build/<preset>/e2e-shots/rounds/.
class RoundSafetyEndToEndTest : public EndToEndSession {
  protected:
    // The base class gets the fixture's name; the shots folder is worked out from the build folder
    // and not from dir_, the folder that holds the traces and the app's data.
    RoundSafetyEndToEndTest()
        : EndToEndSession("rounds"), shots_(fs::path(PELORA_BINARY_DIR) / "e2e-shots" / "rounds") {
        // The scripts name files in this folder, so it is made before a session runs. A folder
        // left by an earlier test or run is no error here.
        fs::create_directories(shots_);
    }

    // Gives one whole script line with its line break, so it can be joined between two other
    // pieces of script without breaking either.
    std::string shot(const std::string& name) const {
        return "shot " + (shots_ / name).string() + "\n";
    }

    // Keeps the order of the trace, which is the order of the script's probe lines: the tests find
    // a probe by its index, so adding or moving one in a script shifts the indexes below it. The
    // trace is read again at each call.
    std::vector<json> probes(const std::string& session) {
        std::vector<json> out;
        for (const json& line : trace(session)) {
            if (line["kind"] == "probe")
                out.push_back(line);
        }
        return out;
    }

    // The first probe line of `name` in the session's trace.
    std::optional<json> probed(const std::string& session, const std::string& name) {
        // A probe of something not on screen still writes a line, with "found" false. An empty
        // optional therefore means that the session wrote no probe of that name at all, and a
        // caller's value() then throws and fails the test.
        for (const json& line : probes(session)) {
            if (line["name"] == name)
                return line;
        }
        return std::nullopt;
    }

    // The kind is tested before the text is read, because operator[] on a const json needs the key
    // to be there and other kinds of line may have no text.
    static std::vector<std::string> toasts(const std::vector<json>& lines) {
        std::vector<std::string> out;
        for (const json& line : lines) {
            if (line["kind"] == "toast")
                out.push_back(line["text"]);
        }
        return out;
    }

    // One entry for each reply, in order, so the size tells how often the endpoint was answered
    // and an empty list means not yet. runAppAndKillAfterStart polls on that emptiness.
    static std::vector<std::string> outcomes(const std::vector<json>& lines,
                                             const std::string& endpoint) {
        std::vector<std::string> out;
        for (const json& line : lines) {
            if (line["kind"] == "reply" && line["endpoint"] == endpoint)
                out.push_back(line["outcome"]);
        }
        return out;
    }

    // The parameters of the native commands `command` the app sent, in order. The bridge's
    // envelope is written with single quotes; the parameter inside it is JSON.
    static std::vector<json> nativeCommands(const std::vector<json>& lines,
                                            const std::string& command) {
        std::vector<json> out;
        // For PLAY_REPLAY this makes {'nativeCmd':'PLAY_REPLAY','nativeParam': which is 41
        // characters long. The closing quote after the command keeps a longer command with the
        // same beginning from matching.
        const std::string head = "{'nativeCmd':'" + command + "','nativeParam':";
        for (const json& line : lines) {
            if (line["kind"] != "native" || line["service"] != "NATIVE_NOTIFICATION")
                continue;
            const std::string param = line["param"];
            // rfind with position 0 is a test for a prefix. What lies between the head and the
            // envelope's last brace is the parameter: with a head of 41 characters and a text of
            // 60, substr(41, 18) leaves out just that brace. A parameter that is not JSON does not
            // throw but comes out as a discarded value, so it still counts in the size of the
            // list.
            if (param.rfind(head, 0) == 0 && param.size() > head.size() && param.back() == '}')
                out.push_back(json::parse(param.substr(head.size(), param.size() - head.size() - 1),
                                          nullptr, false));
        }
        return out;
    }

    // The machine of the session's first start, from the request's envelope text.
    static std::string startedMachine(const std::vector<json>& lines) {
        for (const json& line : lines) {
            if (line["kind"] != "request" || line["endpoint"] != "startGame.json")
                continue;
            const std::string body = line["body"];
            const size_t at = body.find("'machineId':");
            if (at == std::string::npos)
                return {};
            // The searched key is 12 characters long, so at + 12 is the first character after its
            // colon. Looking for the first digit from there takes the number with or without a
            // quote before it.
            const size_t from = body.find_first_of("0123456789", at + 12);
            const size_t to = body.find_first_not_of("0123456789", from);
            // With 'machineId':1024, at position 0, from is 12 and to is 16, which gives "1024".
            // When the digits run to the end of the body, to is npos and substr stops at the end
            // by itself.
            return from == std::string::npos ? std::string{} : body.substr(from, to - from);
        }
        // An empty text stands for a session that sent no start, or a start without a machine
        // number; the caller has to check for it before asking the server about the machine.
        return {};
    }

    // The trace lines written so far; a line still being written is left for the next read.
    std::vector<json> traceSoFar(const std::string& name) {
        // Reads the file from its beginning at each call and keeps no position, so it can be
        // called again and again while the app is still writing.
        std::vector<json> lines;
        std::istringstream in(readFile(dir_ / (name + ".jsonl")));
        for (std::string line; std::getline(in, line);) {
            json parsed = json::parse(line, nullptr, false);
            // An object cut off in the middle is not valid JSON, and parse is told to return a
            // discarded value instead of throwing. Reading stops at that line, so the result is an
            // unbroken beginning of the trace.
            if (parsed.is_discarded())
                break;
            lines.push_back(std::move(parsed));
        }
        return lines;
    }

    // Runs a session of the app that never ends by itself and kills it outright, as a phone
    // kills an app, once its trace shows the server's answer to a round's start: nothing of
    // the app's own shutdown (leaving the room, stopping the channel) may run. False when
    // the start was never answered within the limit.
    bool runAppAndKillAfterStart(const std::string& name, const std::string& script) {
        // The stream is a temporary, so it is flushed and closed at the end of the next statement.
        // The script is whole on disk before the child process starts.
        const fs::path scriptFile = dir_ / (name + ".script");
        std::ofstream(scriptFile) << script;
        const std::string binary = std::string(PELORA_BINARY_DIR) + "/src/pelora";
        // These strings are built before the fork, so the child has only to pass their pointers
        // on. They have to outlive the execl call, which is why they are named variables and not
        // temporaries.
        const std::string data = (dir_ / "app-data").string(), res = (dir_ / "res").string(),
                          settings = (dir_ / "settings.json").string(),
                          traceFile = (dir_ / (name + ".jsonl")).string(),
                          errors = (dir_ / (name + ".stderr")).string(), scale = scaleText();
        const pid_t pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            // Sends the app's stderr to the file that the test prints when the run fails. The
            // child leaves through _exit, so the test program's own exit handlers and buffered
            // output do not run a second time in the copy.
            if (!freopen(errors.c_str(), "w", stderr))
                _exit(127);
            // On success execl does not return, as the app replaces the child. The cast on the
            // last argument matters: a variadic call needs a null of pointer type to end the list.
            execl(binary.c_str(), binary.c_str(), "--headless", "--data-dir", data.c_str(),
                  "--res-dir", res.c_str(), "--settings", settings.c_str(), "--script",
                  scriptFile.c_str(), "--trace", traceFile.c_str(), "--seed", "1", "--local-hour",
                  "10", "--time-scale", scale.c_str(), static_cast<char*>(nullptr));
            // Reached only when the app could not be started. The parent then sees a child that
            // ended by itself and returns false without waiting for the deadline.
            _exit(127);
        }
        // Sign-in and the room take some 12 s; the sanitizers' build is slower.
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        bool started = false;
        // Looks at the trace every 100 ms, which also bounds how long the app lives on after the
        // answer is in the file: the kill has to come while the round is still in its count-in.
        while (!started && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            started = !outcomes(traceSoFar(name), "startGame.json").empty();
            // With WNOHANG the call gives 0 while the app runs and its pid once it has ended. It
            // also reaps the ended child, so returning here keeps the kill below from reaching a
            // pid that is no longer ours.
            if (waitpid(pid, nullptr, WNOHANG) == pid)
                return false;  // it ended by itself: no round to leave behind
        }
        // SIGKILL cannot be caught, so no handler or destructor of the app runs. This is also the
        // way out when the deadline has passed.
        kill(pid, SIGKILL);
        // Waits until the process is really gone, so the trace no longer grows and the next
        // session does not share the data folder with a running app.
        waitpid(pid, nullptr, 0);
        // The test of started comes first because front() needs a list that is not empty. An
        // answered start that the server refused also gives false, since it leaves no round
        // behind.
        return started && outcomes(traceSoFar(name), "startGame.json").front() == "success";
    }

    // Waits until the server has finished the round on `machine` by itself: dropped at its
    // limit of 40 s after the start, and the result given 3 s later, on the server's clock.
    // The limit leaves 20 s of real time to spare, and no more: a server that ignored its
    // time scale would miss it.
    bool waitForServerResult(const std::string& address, const std::string& machine) const {
        httplib::Client client(address);
        // Bounds the wait for a silent server to 5 s a read, so that one request cannot hold the
        // loop far beyond its deadline.
        client.set_read_timeout(5, 0);
        // The 43 s are on the server's clock and are divided by the time scale to get real time:
        // at a scale of 10 they are 4.3 s, and with the 20 s to spare the wait ends after 24.3 s.
        const auto deadline =
            Clock::now() + std::chrono::milliseconds(static_cast<long long>(43'000 / timeScale_)) +
            std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            // A request that fails gives an empty result, which counts as not finished yet: the
            // loop sleeps and asks again until the deadline.
            if (auto res = client.Post("/room/state", "machineId=" + machine,
                                       "application/x-www-form-urlencoded")) {
                const json state = json::parse(res->body, nullptr, false);
                // value() throws on anything but an object, so the type is tested first. IDLE
                // counts beside RESULT for a poll that comes after the result phase; a machine
                // with no round would therefore pass at once, and the caller has to know that the
                // round was started.
                if (state.is_object() &&
                    (state.value("phase", "") == "RESULT" || state.value("phase", "") == "IDLE"))
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Shared by the tests of this fixture and not emptied between them, so each shot needs a file
    // name of its own.
    fs::path shots_;
};

// Three sessions over one server and one data folder: the first is killed after its start, the
// second has to show the card, the third must not. A win rate of 0 fixes the result, so the card's
// text can be compared exactly.
TEST_F(RoundSafetyEndToEndTest, ARoundOfAKilledAppIsFinishedByTheServerAndShownOnce) {
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "0"}));
    writeSettings(server.address());

    // The app is killed during the count-in, before any command: the round is the server's.
    ASSERT_TRUE(runAppAndKillAfterStart(
        "killed", kSignInToLobby + kEnterBunnyRoom +
                      "await tappable Button_start 60\ntap Button_start\nwait 600\nquit\n"))
        << readFile(dir_ / "killed.stderr");
    // The number is taken from the request the app sent, so the test does not depend on which
    // machine the lobby led to.
    const std::string machine = startedMachine(trace("killed"));
    ASSERT_FALSE(machine.empty());
    // The next session may start only after this, or it would ask for the last round while that
    // round is still being played.
    ASSERT_TRUE(waitForServerResult(server.address(), machine))
        << "the server never finished the round of machine " << machine;

    // This script has no sign-in, because the killed session already signed in and its data folder
    // is used again. The last probe comes after the tap on the close button and asks for the title
    // once more.
    ASSERT_EQ(runApp("next",
                     "await trace reply queryLastRound.json 60\nawait tappable lastRoundClose 60\n"
                     "wait 1\n" +
                         shot("last-round-card.png") +
                         "probe lastRoundTitle\nprobe lastRoundName\nprobe lastRoundResult\n"
                         "tap lastRoundClose\nwait 1\nprobe lastRoundTitle\nquit\n",
                     "--seed 1 --local-hour 10"),
              0)
        << readFile(dir_ / "next.stderr");
    const std::vector<json> next = probes("next");
    ASSERT_EQ(next.size(), 4u);
    // These are assertions that end the test, so the texts below are compared only for probes that
    // found something.
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(next[i]["found"] && next[i]["visible"]) << next[i].dump();
    EXPECT_EQ(next[0]["text"], "上一局结果");
    EXPECT_EQ(next[1]["text"], "奶糖兔兔");
    EXPECT_EQ(next[2]["text"], "没有抓中") << "the bunny's rounds at a win rate of 0 are lost";
    EXPECT_FALSE(next[3]["found"]) << "its close button takes the card away";
    EXPECT_EQ(outcomes(trace("next"), "queryLastRound.json"), std::vector<std::string>{"success"});

    // Told once: the next start asks again and shows nothing.
    ASSERT_EQ(
        runApp("third", kBackInLobby + "probe lastRoundTitle\nquit\n", "--seed 1 --local-hour 10"),
        0)
        << readFile(dir_ / "third.stderr");
    // A successful reply shows that the question was asked and answered, so the missing card below
    // is not just the effect of a failed request.
    EXPECT_EQ(outcomes(trace("third"), "queryLastRound.json"), std::vector<std::string>{"success"});
    EXPECT_FALSE(probed("third", "lastRoundTitle").value()["found"]);
    // The probe sees only the moment it runs; this looks through the trace of the whole session
    // for the layer.
    EXPECT_FALSE(screenOpened(trace("third"), "LastRoundLayer"));
    // A PNG file begins with one byte that is not text, followed by the letters PNG, hence the
    // three characters from position 1.
    EXPECT_EQ(readFile(shots_ / "last-round-card.png").substr(1, 3), "PNG");
}

// Plays a won round with known steps, opens it from the list of catches and compares what the
// player sent with what the replay player was given. The win matters, as the replay is reached
// through the caught doll.
TEST_F(RoundSafetyEndToEndTest, APlayedRoundIsReplayedFromMyCatches) {
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "1"}));
    writeSettings(server.address());
    // A few steps to the right and back before the drop, so the replay has a path to draw.
    const std::string script = kSignInToLobby + kEnterBunnyRoom + kStartRound +
                               "key down right\nkey up right\nwait 0.4\n"
                               "key down right\nkey up right\nwait 0.4\n"
                               "key down right\nkey up right\nwait 0.4\n"
                               "key down up\nkey up up\nwait 0.4\n"
                               "key down up\nkey up up\nwait 0.4\n"
                               "key down space\nkey up space\n"
                               "await tappable Button_no 60\n"
                               "wait 0.5\n"
                               "tap Button_no\n"
                               "await tappable Button_close 60\n"
                               "wait 1\n"
                               "tap Button_close\n"
                               "await gone Button_start 60\n"
                               "wait 1\n"
                               "await tappable Button_box 60\ntap Button_box\n"
                               "await tappable replayBtn 1 60\n"
                               "wait 1\n"
                               "tap replayBtn 1\n"
                               "await trace reply queryRoundReplay.json 60\n"
                               "await tappable replayClose 60\n"
                               "wait 1.5\n" +
                               shot("replay-start.png") +
                               "probe replayClose\n"
                               "wait 2.5\n" +
                               shot("replay-moved.png") +
                               "await tappable replayScrubber 60\ntap replayScrubber\n"
                               "wait 0.5\n" +
                               shot("replay-scrubbed.png") +
                               "await tappable replayClose 60\ntap replayClose\n"
                               "wait 0.5\n"
                               "probe replayClose\n"
                               "quit\n";
    ASSERT_EQ(runApp("replay", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "replay.stderr");
    const std::vector<json> lines = trace("replay");
    EXPECT_EQ(outcomes(lines, "queryRoundReplay.json"), std::vector<std::string>{"success"});
    // Counts the commands sent to the doll except the drop. The script taps right three times and
    // up twice, each a short press with a pause after it, which makes 5.
    size_t directions = 0;
    for (const json& line : lines) {
        if (line["kind"] == "request" && line["endpoint"] == "dollCommand.json" &&
            line["body"].get<std::string>().find("CATCH") == std::string::npos)
            ++directions;
    }
    EXPECT_EQ(directions, 5u);
    const std::vector<json> replays = nativeCommands(lines, "PLAY_REPLAY");
    ASSERT_EQ(replays.size(), 1u) << "the replay button hands the round to the replay player";
    EXPECT_TRUE(replays[0].value("won", false));
    EXPECT_EQ(replays[0]["dollName"], "奶糖兔兔");
    ASSERT_TRUE(replays[0]["commands"].is_array());
    // The size equals the count without the drop, so a drop stored among these commands would make
    // this fail.
    EXPECT_EQ(replays[0]["commands"].size(), directions) << "every direction the player sent";

    const std::vector<json> seen = probes("replay");
    // Both probes ask for the player's close button, the first while the replay runs and the
    // second after the tap on it. Gone from the screen or merely hidden both count as closed.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0]["found"] && seen[0]["visible"]) << "the replay player is open";
    EXPECT_FALSE(seen[1]["found"] && seen[1]["visible"]) << "and closed by its button";
    const std::string start = readFile(shots_ / "replay-start.png");
    const std::string moved = readFile(shots_ / "replay-moved.png");
    EXPECT_EQ(start.substr(1, 3), "PNG");
    EXPECT_EQ(moved.substr(1, 3), "PNG");
    // The shots are taken on either side of a 2.5 s wait in the script, so a replay standing still
    // would give the same picture twice.
    EXPECT_NE(start, moved) << "the replay plays on";
    EXPECT_EQ(readFile(shots_ / "replay-scrubbed.png").substr(1, 3), "PNG");
}

// Loses a round on purpose, buys the doll offered for it, then asks for the same offer again
// through the native command. The list of catches is opened last, so it shows the state after both
// the purchase and the refused second ask.
TEST_F(RoundSafetyEndToEndTest, ALostRoundsConsolationIsBoughtOnceAndTheDollIsHeld) {
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "0"}));
    writeSettings(server.address());
    const std::string script = kSignInToLobby + kEnterBearRoom + kStartRound +
                               "key down space\nkey up space\n"
                               "await tappable Button_no 60\n"
                               "wait 0.5\n" +
                               shot("consolation-result.png") +
                               "probe Text_1 1\n"
                               "probe Text_1 2\n"
                               "tap Button_no\n"
                               "await trace reply queryConsolation.json 60\n"
                               "await tappable buyButton 60\n"
                               "wait 1\n" +
                               shot("consolation-offer.png") +
                               "probe dollNameText\n"
                               "probe priceText\n"
                               "await tappable alipayPanel 60\ntap alipayPanel\n"
                               "tap buyButton\n"
                               "await tappable paySheetPay 60\n"
                               "wait 0.5\n" +
                               shot("consolation-pay-sheet.png") +
                               "tap paySheetPay\n"
                               "await trace toast 购买成功，娃娃已放入我的娃娃 60\n"
                               "wait 1\n"
                               // The offer asked for again, as the result card would: taken.
                               "native OPEN_YIYUAN_VIEW\n"
                               "await trace reply queryConsolation.json 60\n"
                               "wait 2\n"
                               "await tappable Button_close 60\ntap Button_close\n"
                               "await gone Button_start 60\n"
                               "wait 1\n"
                               "await tappable Button_box 60\ntap Button_box\n"
                               "await visible item_name 60\n"
                               "wait 2\n" +
                               shot("consolation-my-catches.png") +
                               "probe item_name 1\n"
                               "probe item_name 2\n"
                               "probe buy_text\n"
                               "quit\n";
    ASSERT_EQ(runApp("consolation", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "consolation.stderr");
    const std::vector<json> lines = trace("consolation");
    const std::vector<json> seen = probes("consolation");
    // In order: the two labels named Text_1, the offer's doll and price, the first two names in my
    // catches, and the ship bar's text.
    ASSERT_EQ(seen.size(), 7u);
    // The lobby's hidden title shares the stop label's name; the card's label is the one seen.
    const json& stop = seen[0]["visible"] == true ? seen[0] : seen[1];
    EXPECT_TRUE(stop["visible"]);
    EXPECT_EQ(stop["text"], "领取安慰") << "a lost bear offers its consolation";
    EXPECT_EQ(seen[2]["text"], "蜂蜜小熊");
    EXPECT_EQ(seen[3]["text"], "¥19.90");
    EXPECT_EQ(seen[4]["text"], "蜂蜜小熊") << "the bought bear heads my catches";
    EXPECT_FALSE(seen[5]["found"]) << "the bear is given once; the lost round is no catch";
    EXPECT_TRUE(seen[6]["found"] && seen[6]["visible"]) << "held, so the ship bar shows";

    bool ordered = false;
    for (const json& line : lines) {
        // The test is made on the request the app sent, so it covers the price that was ordered
        // and not just the one on screen. Each order request sets the flag anew, so the last one
        // decides.
        if (line["kind"] == "request" && line["endpoint"] == "queryAlipayOrderInfo.json") {
            const std::string body = line["body"];
            ordered = body.find("CONSOLATION") != std::string::npos &&
                      body.find("19.90") != std::string::npos;
        }
    }
    EXPECT_TRUE(ordered) << "the order is the consolation at the offer's price";
    // The first reply belongs to the tap on the result card, the second to the native command sent
    // after the purchase.
    EXPECT_EQ(outcomes(lines, "queryConsolation.json"),
              (std::vector<std::string>{"success", "failure"}))
        << "the offer stands once; asked again after the purchase it is refused";
    const std::vector<std::string> shown = toasts(lines);
    EXPECT_NE(std::find(shown.begin(), shown.end(), "购买成功，娃娃已放入我的娃娃"), shown.end());
    bool taken = false;
    // Looks for a part of the text, so words around it do not matter, while the purchase toast
    // above has to match as a whole.
    for (const std::string& text : shown)
        taken = taken || text.find("安慰奖已经领取过了") != std::string::npos;
    EXPECT_TRUE(taken) << "the second ask says the consolation is taken";
    for (const char* name : {"consolation-result.png", "consolation-offer.png",
                             "consolation-pay-sheet.png", "consolation-my-catches.png"})
        EXPECT_EQ(readFile(shots_ / name).substr(1, 3), "PNG") << name;
}

}  // namespace
}  // namespace pelora::test
