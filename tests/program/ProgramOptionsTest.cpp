/*
 * Checks how the command line and the deployment settings text are turned into plain structs, and
 * how bad input is refused. Flags go in as a list of strings without a program name, and a bad one
 * must raise UsageError with a helpful message. Settings go in as JSON text with a file name, and
 * a bad form must raise a runtime_error.
 */
#include <gtest/gtest.h>

#include "src/DeploymentSettings.h"
#include "src/ProgramOptions.h"

namespace pelora {
namespace {

TEST(ProgramOptions, ReadsEveryFlag) {
    const ProgramOptions o = parseProgramOptions(
        {"--headless", "--data-dir", "/tmp/d", "--res-dir", "/tmp/r", "--settings", "s.json",
         "--platform", "android", "--client-version", "42", "--seed", "7", "--local-hour", "0",
         "--script", "a.txt", "--trace", "t.jsonl"});
    EXPECT_TRUE(o.headless);
    EXPECT_EQ(o.dataDir, "/tmp/d");
    EXPECT_EQ(o.resDir, "/tmp/r");
    EXPECT_EQ(o.settingsFile, "s.json");
    EXPECT_EQ(o.platform, "android");
    EXPECT_EQ(o.clientVersion, 42);
    EXPECT_EQ(o.seed, 7u);
    // An empty optional does not equal 0, so this also proves that hour 0 was stored as a value
    // and not taken for a missing flag.
    EXPECT_EQ(o.localHour, 0);
    EXPECT_EQ(o.scriptFile, "a.txt");
    EXPECT_EQ(o.traceFile, "t.jsonl");
}

TEST(ProgramOptions, DesktopCountsAsIosByDefault) {
    const ProgramOptions o = parseProgramOptions({});
    EXPECT_EQ(o.platform, "ios");
    EXPECT_FALSE(o.headless);
    EXPECT_FALSE(o.clientVersion.has_value());
    EXPECT_FALSE(o.seed.has_value());
    EXPECT_FALSE(o.localHour.has_value());
    EXPECT_FALSE(o.frameTimes);
    EXPECT_TRUE(parseProgramOptions({"--frame-times"}).frameTimes);
    EXPECT_EQ(o.renderer, "auto");
    for (const char* renderer : {"auto", "software", "accelerated"}) {
        EXPECT_EQ(parseProgramOptions({"--renderer", renderer}).renderer, renderer);
    }
    // Off-screen runs accept the software renderer; the table of bad flags below holds the pair
    // that is refused, headless with accelerated.
    EXPECT_EQ(parseProgramOptions({"--headless", "--renderer", "software"}).renderer, "software");
}

TEST(ProgramOptions, BadFlagsNameTheProblem) {
    const struct {
        std::vector<std::string> args;
        std::string mentions;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"--platform", "windows"}, "android or ios"},
        {{"--client-version", "12a"}, "--client-version"},
        {{"--seed", "-1"}, "--seed"},
        {{"--local-hour", "24"}, "0 to 23"},
        {{"--local-hour", "-1"}, "0 to 23"},
        {{"--data-dir"}, "needs a value"},
        {{"--trace", ""}, "non-empty"},
        {{"--frame-times", "--headless"}, "--headless"},
        {{"--renderer", "opengl"}, "auto, software or accelerated"},
        {{"--renderer"}, "needs a value"},
        {{"--headless", "--renderer", "accelerated"}, "needs a window"},
    };
    for (const auto& c : cases) {
        try {
            parseProgramOptions(c.args);
            // Without this a wrongly accepted list would pass unnoticed, since the message check
            // runs only in the handler.
            ADD_FAILURE() << "accepted " << c.args.front();
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST(DeploymentSettings, ReadsTextsAndChecksWechatForms) {
    const DeploymentSettings s = parseDeploymentSettings(
        R"({"serverUrl":"http://127.0.0.1:9/","pictureUrl":"http://p","wechatAppId":"wx0123456789abcdef",
            "wechatAppSecret":"0123456789abcdef0123456789abcdef"})",
        "s.json");
    EXPECT_EQ(s.serverUrl, "http://127.0.0.1:9");  // the trailing slash would double up
    EXPECT_EQ(s.wechatAppId, "wx0123456789abcdef");
    // A key left out of the JSON is no error and leaves its text empty.
    EXPECT_TRUE(s.shareHost.empty());

    // In turn: not an object, a number for a text, an app id that is too short, a secret of the
    // right 32 characters that starts with two letters outside hexadecimal, and JSON that breaks
    // off.
    for (const char* bad : {R"([1])", R"({"serverUrl":5})", R"({"wechatAppId":"wx12"})",
                            R"({"wechatAppSecret":"zz23456789abcdef0123456789abcdef"})", "{"}) {
        EXPECT_THROW(parseDeploymentSettings(bad, "s.json"), std::runtime_error) << bad;
    }
}

}  // namespace
}  // namespace pelora
