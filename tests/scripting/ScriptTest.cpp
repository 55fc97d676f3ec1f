#include <gtest/gtest.h>

#include "src/scripting/Script.h"

namespace pelora {
namespace {

using Kind = ScriptCommand::Kind;

TEST(Script, ParsesEveryCommand) {
    const auto cmds = parseScript(
        "# a comment\n"
        "\n"
        "wait 1.5   # let the start-up finish\n"
        "tap wechatButton\n"
        "tap Panel_temple 3\n"
        "press Button_left 0.4\n"
        "touch down 375 667.5\n"
        "text 你好 it's # not a comment\n"
        "text\n"
        "native AUTH_FINISHED {\"uid\":\"u1\"}\n"
        "native CANCEL_AUTH_FINISHED\n"
        "probe reconnectBtn 2\n"
        "pref crystal\n"
        "shot out/login#1.png # the first\n"
        "quit\n");
    ASSERT_EQ(cmds.size(), 13u);
    EXPECT_EQ(cmds[0].kind, Kind::Wait);
    EXPECT_DOUBLE_EQ(cmds[0].seconds, 1.5);
    EXPECT_EQ(cmds[0].line, 3);
    EXPECT_EQ(cmds[1].name, "wechatButton");
    EXPECT_FALSE(cmds[1].index.has_value());
    EXPECT_EQ(cmds[2].index, 3);
    EXPECT_EQ(cmds[3].kind, Kind::Press);
    EXPECT_DOUBLE_EQ(cmds[3].seconds, 0.4);
    EXPECT_EQ(cmds[4].phase, ScriptCommand::TouchPhase::Down);
    EXPECT_FLOAT_EQ(cmds[4].y, 667.5f);
    EXPECT_EQ(cmds[5].text, "你好 it's # not a comment");
    EXPECT_EQ(cmds[6].kind, Kind::Text);
    EXPECT_EQ(cmds[6].text, "");
    EXPECT_EQ(cmds[7].name, "AUTH_FINISHED");
    EXPECT_TRUE(cmds[7].hasParam);
    EXPECT_EQ(cmds[7].text, "{\"uid\":\"u1\"}");
    EXPECT_FALSE(cmds[8].hasParam);
    EXPECT_EQ(cmds[9].kind, Kind::Probe);
    EXPECT_EQ(cmds[10].name, "crystal");
    EXPECT_EQ(cmds[11].text, "out/login#1.png");
    EXPECT_EQ(cmds[12].kind, Kind::Quit);
    EXPECT_EQ(cmds[12].line, 15);
}

TEST(Script, ErrorsNameTheLine) {
    const struct {
        const char* source;
        int line;
    } cases[] = {
        {"wait 1\njump\n", 2},   {"wait\n", 1},
        {"wait -2\n", 1},        {"tap\n", 1},
        {"tap a 0\n", 1},        {"touch left 1 2\n", 1},
        {"\n\ntouch up 1\n", 3}, {"quit now\n", 1},
        {"press a\n", 1},        {"shot\n", 1},
        {"wait 1 2\n", 1},       {"native\n", 1},
        {"key down\n", 1},       {"key hold left\n", 1},
        {"key up enter\n", 1},   {"key up left 2\n", 1},
    };
    for (const auto& c : cases) {
        try {
            parseScript(c.source);
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.line(), c.line) << c.source << " -> " << e.what();
        }
    }
}

TEST(Script, KeysByName) {
    const auto cmds = parseScript(
        "key down left\nkey up right\nkey down up\nkey down down\n"
        "key up space # the drop\n");
    ASSERT_EQ(cmds.size(), 5u);
    const Key keys[] = {Key::Left, Key::Right, Key::Up, Key::Down, Key::Space};
    for (size_t i = 0; i < cmds.size(); ++i) {
        EXPECT_EQ(cmds[i].kind, Kind::Key);
        EXPECT_EQ(cmds[i].key, keys[i]) << i;
    }
    EXPECT_EQ(cmds[0].phase, ScriptCommand::TouchPhase::Down);
    EXPECT_EQ(cmds[1].phase, ScriptCommand::TouchPhase::Up);
    EXPECT_EQ(cmds[4].phase, ScriptCommand::TouchPhase::Up);
}

}  // namespace
}  // namespace pelora
