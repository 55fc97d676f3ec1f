/*
 * Checks how script source turns into a list of commands and how a command turns back into source.
 * Nothing is played here; the tests call the parser and look at the fields it fills. One command
 * type serves each kind of line, so which fields matter depends on the kind, and some are shared,
 * such as the phase used by both touches and keys. Bad source is reported by a thrown error that
 * carries a line number counted from 1.
 */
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
    // A missing number stays unset instead of becoming a default, so a plain tap can be told from
    // one that names a widget by number.
    EXPECT_FALSE(cmds[1].index.has_value());
    EXPECT_EQ(cmds[2].index, 3);
    EXPECT_EQ(cmds[3].kind, Kind::Press);
    EXPECT_DOUBLE_EQ(cmds[3].seconds, 0.4);
    EXPECT_EQ(cmds[4].phase, ScriptCommand::TouchPhase::Down);
    EXPECT_FLOAT_EQ(cmds[4].y, 667.5f);
    // Text runs to the end of its line, so a # in it is kept, unlike the one after "wait 1.5",
    // which starts a comment.
    EXPECT_EQ(cmds[5].text, "你好 it's # not a comment");
    EXPECT_EQ(cmds[6].kind, Kind::Text);
    EXPECT_EQ(cmds[6].text, "");
    EXPECT_EQ(cmds[7].name, "AUTH_FINISHED");
    // The flag tells a native result without a parameter from one that has it; the parameter
    // itself is kept as raw text, not parsed as JSON.
    EXPECT_TRUE(cmds[7].hasParam);
    EXPECT_EQ(cmds[7].text, "{\"uid\":\"u1\"}");
    EXPECT_FALSE(cmds[8].hasParam);
    EXPECT_EQ(cmds[9].kind, Kind::Probe);
    EXPECT_EQ(cmds[10].name, "crystal");
    // A # inside a word belongs to the word, and only one after a space starts a comment, so the
    // file name keeps its "#1".
    EXPECT_EQ(cmds[11].text, "out/login#1.png");
    EXPECT_EQ(cmds[12].kind, Kind::Quit);
    EXPECT_EQ(cmds[12].line, 15);
}

TEST(Script, ErrorsNameTheLine) {
    // Each source has one bad line. The rows cover unknown words, missing or extra words and
    // values out of range: widget numbers start at 1, and waits, limits and seeds may not be
    // negative.
    const struct {
        const char* source;
        int line;
    } cases[] = {
        {"wait 1\njump\n", 2},
        {"wait\n", 1},
        {"wait -2\n", 1},
        {"tap\n", 1},
        {"tap a 0\n", 1},
        {"touch left 1 2\n", 1},
        {"\n\ntouch up 1\n", 3},
        {"quit now\n", 1},
        {"press a\n", 1},
        {"shot\n", 1},
        {"wait 1 2\n", 1},
        {"native\n", 1},
        {"key down\n", 1},
        {"key hold left\n", 1},
        {"key up enter\n", 1},
        {"key up left 2\n", 1},
        {"monkey\n", 1},
        {"monkey 7\n", 1},
        {"monkey 7 0\n", 1},
        {"monkey -1 10\n", 1},
        {"monkey x 10\n", 1},
        {"monkey 7 10 3\n", 1},
        {"await\n", 1},
        {"await seen a 1\n", 1},
        {"await visible a\n", 1},
        {"await visible a 0 1\n", 1},
        {"await gone a 1 2 3\n", 1},
        {"await visible a -1\n", 1},
        {"await trace reply 5\n", 1},
        {"await trace reply a b 5\n", 1},
        {"await pref coins 5\n", 1},
        {"await tappable a x\n", 1},
    };
    for (const auto& c : cases) {
        try {
            parseScript(c.source);
            // Reached only when the parser accepts bad source. The failure doesn't stop the loop,
            // so the remaining rows are still checked.
            ADD_FAILURE() << "accepted: " << c.source;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.line(), c.line) << c.source << " -> " << e.what();
        }
    }
}

// What the monkey writes into its trace reads back as the same command, so the lines of a
// run make a script that plays its events again.
TEST(Script, AFormattedCommandParsesBackToItself) {
    // The rows lean on what is easily lost in writing: fractions, negative positions, quotes and
    // backslashes, a # within text, empty text, and the largest 64-bit seed.
    const char* lines[] = {
        "wait 0.125",
        "tap Panel_temple 4",
        "tap wechatButton",
        "press Button_left 1.5",
        "touch move -12.75 1400.5",
        "touch down 364.39032 720.2516",
        "key down space",
        "key up left",
        "text 他说\"抓到了\" a&b+c%d=e \\ # not a comment",
        "text ",
        "native ON_CMD_MESSAGE_RECEIVED {\"messageType\":\"PLAY_RESULT\"}",
        "native LACK_OF_MONEY",
        "probe Text_goldnum 2",
        "pref crystal",
        "await visible Button_start 10",
        "await tappable Panel_temple 4 2.5",
        "await gone ResultLayer 30",
        "await trace reply startGame.json 8",
        "await pref crystal 88 5",
        "shot out/a.png",
        "monkey 18446744073709551615 100000",
        "quit",
    };
    for (const char* line : lines) {
        const auto first = parseScript(line);
        ASSERT_EQ(first.size(), 1u) << line;
        // The written line itself isn't compared, so it may be spelled differently, but the fields
        // must match exactly. Positions and seconds therefore have to be written with enough
        // digits to read back as the same value.
        const std::string again = formatScriptCommand(first[0]);
        const auto second = parseScript(again);
        ASSERT_EQ(second.size(), 1u) << again;
        const ScriptCommand& a = first[0];
        const ScriptCommand& b = second[0];
        EXPECT_EQ(a.kind, b.kind) << line;
        EXPECT_EQ(a.name, b.name) << line;
        EXPECT_EQ(a.index, b.index) << line;
        EXPECT_EQ(a.seconds, b.seconds) << line;
        EXPECT_EQ(a.phase, b.phase) << line;
        EXPECT_EQ(a.key, b.key) << line;
        EXPECT_EQ(a.x, b.x) << line;
        EXPECT_EQ(a.y, b.y) << line;
        EXPECT_EQ(a.text, b.text) << line;
        EXPECT_EQ(a.hasParam, b.hasParam) << line;
        EXPECT_EQ(a.seed, b.seed) << line;
        EXPECT_EQ(a.events, b.events) << line;
        EXPECT_EQ(a.condition, b.condition) << line;
    }
    // The loop would miss a seed damaged the same way in both parses. 18446744073709551615 is 2^64
    // - 1, which a double can't hold exactly, so it is checked here against the literal.
    EXPECT_EQ(parseScript("monkey 18446744073709551615 100000")[0].seed, 18446744073709551615ull);
}

// Every word of an await but the last belongs to its condition; the last is its limit.
TEST(Script, AwaitReadsItsConditionAndLimit) {
    using Condition = ScriptCommand::Condition;
    const auto c = parseScript(
        "await visible Button_start 10\n"
        "await gone Panel_temple 3 0.5  # the third card\n"
        "await tappable authConfirmBtn 4\n"
        "await trace reply startGame.json 8\n"
        "await pref crystal 88 5\n");
    ASSERT_EQ(c.size(), 5u);
    EXPECT_EQ(c[0].kind, ScriptCommand::Kind::Await);
    EXPECT_EQ(c[0].condition, Condition::Visible);
    EXPECT_EQ(c[0].name, "Button_start");
    EXPECT_FALSE(c[0].index);
    EXPECT_EQ(c[0].seconds, 10);
    EXPECT_EQ(c[1].condition, Condition::Gone);
    EXPECT_EQ(c[1].index, 3);
    EXPECT_EQ(c[1].seconds, 0.5);
    EXPECT_EQ(c[2].condition, Condition::Tappable);
    EXPECT_EQ(c[3].condition, Condition::Trace);
    // For a trace condition the kind of line goes into text and the name looked for into name.
    EXPECT_EQ(c[3].text, "reply");
    EXPECT_EQ(c[3].name, "startGame.json");
    EXPECT_EQ(c[4].condition, Condition::Pref);
    EXPECT_EQ(c[4].name, "crystal");
    // A preference's expected value stays text, so 88 is kept as the string "88".
    EXPECT_EQ(c[4].text, "88");
    EXPECT_EQ(c[4].seconds, 5);
}

TEST(Script, KeysByName) {
    // In "key down down" the first word after key is the phase and the second is the key, so the
    // same word is read by its place.
    const auto cmds = parseScript(
        "key down left\nkey up right\nkey down up\nkey down down\n"
        "key up space # the drop\n");
    // Stops here on a wrong count, since the loop uses one index for both the commands and the
    // five expected keys.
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
