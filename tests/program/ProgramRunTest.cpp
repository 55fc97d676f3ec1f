#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/storage/Preferences.h"
#include "tests/support/RefusedAddress.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// Both values are distinctive enough to search for in the whole trace. The secret also has the 32
// hex digits that the settings reader requires.
constexpr const char* kSecret = "0123456789abcdef0123456789abcdef";
constexpr const char* kToken = "tok9f3e1c2b7a6d5e4f";

struct RunResult {
    int exitCode = -1;
    std::string stderrText;
};

// Runs the real program off-screen, the way a person or CI would, against an address that
// refuses connections: nothing here depends on a server.
class ProgramRunTest : public ::testing::Test {
  protected:
    ProgramRunTest()
        : dir_(fs::temp_directory_path() /
               ("pelora-run-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        // An update server that refuses at once, whatever this machine's name lookup does
        // with the packaged addresses: start-up then hands over without waiting.
        fs::create_directories(dir_ / "res" / "config");
        const std::string refused = refused_.url();
        std::ofstream(dir_ / "res" / "config" / "downloadURL.json")
            << R"({"hotupdate_ios_txt":")" << refused << R"(/v.json","hotupdate_ios_zip":")"
            << refused << R"(/p.zip","hotupdate_android_txt":")" << refused
            << R"(/v.json","hotupdate_android_zip":")" << refused << R"(/p.zip"})";
        std::ofstream(dir_ / "settings.json")
            << R"({"serverUrl":")" << refused << R"(","wechatAppId":"wx0123456789abcdef",)"
            << R"("wechatAppSecret":")" << kSecret << R"("})";
    }
    ~ProgramRunTest() override { fs::remove_all(dir_); }

    // Blocks until the program ends. Each call replaces the script and the error output, but the
    // data folder stays, so a second run in one test sees what the first one stored.
    RunResult run(const std::string& script, const std::string& extraFlags = "") {
        std::ofstream(dir_ / "script.txt") << script;
        // Extra flags come after the standard ones, so a test can repeat --res-dir or --script;
        // the bad-input cases rely on the later value being the one used.
        const std::string command =
            std::string(PELORA_BINARY_DIR) + "/src/pelora --headless" + " --data-dir " +
            (dir_ / "data").string() + " --res-dir " + (dir_ / "res").string() + " --settings " +
            (dir_ / "settings.json").string() + " --script " + (dir_ / "script.txt").string() +
            " --trace " + (dir_ / "trace.jsonl").string() + " " + extraFlags + " 2> " +
            (dir_ / "stderr.txt").string();
        RunResult result;
        const int status = std::system(command.c_str());
        // system() returns a wait status, not the exit code itself, so it has to be unpacked. A
        // program ended by a signal gives -1, which matches none of the expected codes.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::ifstream err(dir_ / "stderr.txt");
        std::stringstream text;
        text << err.rdbuf();
        result.stderrText = text.str();
        return result;
    }

    // When `raw` is given, the unparsed text is appended to it as well, so a test can search the
    // complete trace and not just the fields it knows.
    std::vector<nlohmann::json> traceLines(std::string* raw = nullptr) {
        std::ifstream in(dir_ / "trace.jsonl");
        std::vector<nlohmann::json> lines;
        std::string line;
        while (std::getline(in, line)) {
            if (raw)
                *raw += line + "\n";
            lines.push_back(nlohmann::json::parse(line));  // every line must parse
        }
        return lines;
    }

    // Held while the test runs: every address the app is given points at it.
    test::RefusedAddress refused_;
    fs::path dir_;
};

TEST_F(ProgramRunTest, ScriptThatWaitsAndQuitsExitsCleanlyWithAParsableMaskedTrace) {
    {
        auto prefs = Preferences::open(dir_ / "data" / "preferences.json");
        prefs->setString("userToken", kToken);
    }
    const std::string script = std::string(
                                   "# the start-up hands over after its check fails at once\n"
                                   "await trace scene MainScene 20\n"
                                   "probe startupPanel\n"
                                   "pref userToken\n"
                                   "pref neverWritten\n") +
                               "native SOME_NOTE {\"wxSecret\":\"" + kSecret + "\",\"t\":\"" +
                               kToken + "\"}\n" + "quit\n";
    const RunResult r = run(script);
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;

    std::string raw;
    const auto lines = traceLines(&raw);
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> scenes;
    double lastT = 0;
    for (const auto& line : lines) {
        ASSERT_TRUE(line.contains("t") && line.contains("kind")) << line;
        EXPECT_GE(line["t"].get<double>(), lastT);
        lastT = line["t"].get<double>();
        if (line["kind"] == "scene") {
            scenes.push_back(line["name"]);
        } else if (line["kind"] == "pref" && line["key"] == "userToken") {
            EXPECT_EQ(line["value"], "***");
        } else if (line["kind"] == "pref" && line["key"] == "neverWritten") {
            EXPECT_TRUE(line["value"].is_null());
        } else if (line["kind"] == "probe") {
            EXPECT_EQ(line["found"], false);  // the start-up scene has gone
        }
    }
    EXPECT_EQ(scenes, (std::vector<std::string>{"StartupScene", "MainScene"}));
    // The delivery itself is traced, with both secrets hidden inside its parameter.
    EXPECT_NE(raw.find(R"("kind":"deliver","name":"SOME_NOTE")"), std::string::npos) << raw;
    EXPECT_EQ(raw.find(kSecret), std::string::npos);
    EXPECT_EQ(raw.find(kToken), std::string::npos);
}

TEST_F(ProgramRunTest, FailingLinesAndBadInputsSayWhere) {
    const struct {
        const char* script;
        const char* flags;
        int exitCode;
        const char* mentions;
    } cases[] = {
        {"wait 0.1\n\ntap noSuchWidget\nquit\n", "", 1, "line 3"},
        {"wait 0.1\ntext hello\n", "", 1, "line 2"},
        {"wait 0.1\nfly away\n", "", 2, "line 2"},
        {"quit\n", "--platform windows", 2, "android or ios"},
        {"quit\n", "--res-dir /no/such/folder", 2, "--res-dir"},
        {"quit\n", "--script /", 2, "cannot read the script"},
        {"wait 0.1\nawait visible noSuchWidget 0.5\n", "", 1, "line 2: no visible widget"},
        {"await trace reply noSuch.json 1\n", "--time-scale 20", 1, "after 1 s"},
        {"await pref\n", "", 2, "line 1"},
    };
    for (const auto& c : cases) {
        const RunResult r = run(c.script, c.flags);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.script << c.flags << "\n" << r.stderrText;
        EXPECT_NE(r.stderrText.find(c.mentions), std::string::npos) << r.stderrText;
    }
}

// A scaled run counts its script's waits in app time: twenty seconds of it pass in a fifth of a
// second of real time at 100 times, and the trace's times are the app's.
TEST_F(ProgramRunTest, ATimeScaleRunsTheAppsClockThatMuchFaster) {
    const auto began = std::chrono::steady_clock::now();
    const RunResult r = run("wait 20\npref neverWritten\nquit\n", "--time-scale 100");
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(r.exitCode, 0) << r.stderrText;
    // Real time would take the whole 20 s; even a loaded machine starts the app in far less.
    EXPECT_LT(real, 15.0);
    double prefAt = -1;
    for (const auto& line : traceLines()) {
        if (line["kind"] == "pref")
            prefAt = line["t"].get<double>();
    }
    EXPECT_GE(prefAt, 20.0) << "the trace counts app time";
}

}  // namespace
}  // namespace pelora
