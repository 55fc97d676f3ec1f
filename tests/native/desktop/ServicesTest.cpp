/*
 * Checks the desktop native layer's small services without opening a window: parsing of loose JSON
 * and of command envelopes, character counting and text entry, then the stored user, the event log
 * and sound playback. The parsing and text tests compare results with literals. The user and log
 * tests go through real files in a temporary folder, and build the object again on the same folder
 * to stand for the next run. The sound tests pass in a resolver that maps a name to an existing
 * file, and steer playback through SDL's driver variable and in-memory preferences.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "native/desktop/AnalyticsLog.h"
#include "native/desktop/DesktopSound.h"
#include "native/desktop/DesktopUser.h"
#include "native/desktop/LenientJson.h"
#include "native/desktop/NativeCommand.h"
#include "native/desktop/TextInputState.h"
#include "native/desktop/Utf8.h"
#include "platform/storage/Preferences.h"
#include "tests/storage/TempFolder.h"

namespace pelora {
namespace {

using nlohmann::json;

// A final newline yields no extra empty entry, so the size equals the number of records. A file
// that cannot be opened gives an empty vector, which the callers' size checks then report.
std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(LenientJson, ReadsSingleQuotedTextsAsTheAppWritesThem) {
    struct Case {
        const char* text;
        json expected;
    };
    const Case cases[] = {
        {"{'delayTime':1.0}", json{{"delayTime", 1.0}}},
        {"{'clientVersion':'','platform':''}", json{{"clientVersion", ""}, {"platform", ""}}},
        {"''", json("")},
        {"'main'", json("main")},
        {"{'sceneName':'MainScene'}", json{{"sceneName", "MainScene"}}},
        // A double quote inside single quotes, and a single quote inside double quotes.
        {"{'say':'he said \"hi\"'}", json{{"say", "he said \"hi\""}}},
        {"{\"it's\":\"fine\"}", json{{"it's", "fine"}}},
        {"{'a':'it\\'s'}", json{{"a", "it's"}}},
        {R"({"textLimitCount":20,"titleText":"昵称"})",
         json{{"textLimitCount", 20}, {"titleText", "昵称"}}},
    };
    for (const Case& c : cases) {
        const auto parsed = parseLenientJson(c.text);
        // Stops the test on a failed parse, since the next line dereferences the optional.
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    // Broken input gives an empty optional, not a partial value: `{'a':1` holds a complete member
    // and is still refused for its missing brace.
    for (const char* bad : {"", "{'open':", "{'a':1", "not json", "'never closed"}) {
        EXPECT_FALSE(parseLenientJson(bad)) << bad;
    }
    // The brackets are balanced, so it is the depth that gets refused here, not the syntax. A
    // reader that recursed once per bracket without a limit could run out of stack on 100,000
    // levels.
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    EXPECT_FALSE(parseLenientJson("{'ids':" + deep + "}"));
}

TEST(NativeCommandEnvelope, TakesTheParameterVerbatimWhateverItHolds) {
    struct Case {
        std::string command;
        std::string param;
    };
    const Case cases[] = {
        {"getWxAppId", "''"},
        {"SceneOnEnterTransitionFinish", "{'sceneName':'MainScene'}"},
        {"NEED_REGISTER_HX", "{}"},
        {"BEGIN_AUTH", "{'platform':'WechatSession'}"},
        {"SHOW_KIVO_TEXT_VIEW", R"({"textLimitCount":10,"titleText":"请输入"})"},
        // A server reply with braces, quotes and the envelope's own words inside.
        {"ENTER_ROOM", R"({"a":{"b":"}','nativeParam':"},"c":[1,2]})"},
        {"EXIT_ROOM", "'main'"},
    };
    for (const Case& c : cases) {
        // A round trip, with the parameter compared as raw text and not as JSON, so even a change
        // of quotes or spacing would fail. The ENTER_ROOM row would mislead a parser that found
        // the parameter by searching for its key or for the next closing brace.
        const auto parsed = NativeCommand::parse(makeNativeCommand(c.command, c.param));
        ASSERT_TRUE(parsed) << c.command;
        EXPECT_EQ(parsed->command, c.command);
        EXPECT_EQ(parsed->param, c.param);
    }
}

TEST(NativeCommandEnvelope, AcceptsLooseFormsAndRejectsWhatIsNoEnvelope) {
    // Spaces around the punctuation are accepted and do not leak into the values: the parameter
    // comes out as exactly `{}`.
    const auto spaced = NativeCommand::parse(" { 'nativeCmd' : 'X' , 'nativeParam' : {} } ");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->command, "X");
    EXPECT_EQ(spaced->param, "{}");

    // Strict JSON with the keys in the other order works too. The parameter is compared after
    // parsing here, so its spacing is left open.
    const auto written = NativeCommand::parse(R"({"nativeParam":{"k":1},"nativeCmd":"Y"})");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->command, "Y");
    EXPECT_EQ(json::parse(written->param), json({{"k", 1}}));

    // An envelope needs a nativeCmd that is a text: two of these lack the key, and the last one
    // holds the number 5.
    for (const char* bad : {"", "{}", "{'nativeParam':{}}", "nonsense", "{'nativeCmd':5}"}) {
        EXPECT_FALSE(NativeCommand::parse(bad)) << bad;
    }
}

TEST(Utf8, CountsCharactersNotBytes) {
    EXPECT_EQ(utf8Length(""), 0u);
    EXPECT_EQ(utf8Length("abc"), 3u);
    EXPECT_EQ(utf8Length("娃娃机"), 3u);
    // One, three and four bytes: eight in all, yet three characters.
    EXPECT_EQ(utf8Length("a娃😀"), 3u);
    EXPECT_EQ(utf8Prefix("娃娃机", 2), "娃娃");
    // Dropping a character removes its whole byte sequence, three bytes here and four on the next
    // line, so no broken sequence stays behind.
    EXPECT_EQ(utf8DropLast("ab娃"), "ab");
    EXPECT_EQ(utf8DropLast("😀"), "");
    // A lone continuation byte, a truncated character, an overlong slash and a surrogate.
    EXPECT_EQ(utf8Sanitize("a\x80"
                           "b\xE5\xA8"
                           "c\xC0\xAF"
                           "d\xED\xA0\x80"),
              "abcd");
}

TEST(TextInputState, LimitCountsCharactersAndCutsWhatDoesNotFit) {
    TextInputState input("昵称", 4);
    EXPECT_TRUE(input.insert("娃娃"));
    // The result tells whether everything fitted. Two of the four places are taken, so two of
    // these three characters go in and the third is cut: false does not mean that nothing changed.
    EXPECT_FALSE(input.insert("机器人"));
    EXPECT_EQ(input.text(), "娃娃机器");
    EXPECT_EQ(input.length(), 4u);
    EXPECT_TRUE(input.isFull());
    EXPECT_FALSE(input.insert("a"));
    EXPECT_EQ(input.text(), "娃娃机器");

    // Removes one whole character and so frees one place, which the one-byte `x` fills just as a
    // three-byte character would.
    input.backspace();
    EXPECT_EQ(input.text(), "娃娃机");
    EXPECT_TRUE(input.insert("x"));
    EXPECT_EQ(input.text(), "娃娃机x");

    // Replaces the old text under the same limit: six letters are cut to the first four, and false
    // reports the cut.
    EXPECT_FALSE(input.setText("abcdef"));
    EXPECT_EQ(input.text(), "abcd");

    // A limit of 0 means no limit, not an input that is full from the start.
    TextInputState unlimited("", 0);
    EXPECT_TRUE(unlimited.insert(std::string(500, 'z')));
    EXPECT_EQ(unlimited.length(), 500u);
}

TEST(TextInputState, CompositionIsShownApartUntilTheInputMethodCommitsIt) {
    TextInputState input("", 3);
    input.insert("a");
    input.setComposition("wa");
    EXPECT_EQ(input.text(), "a");
    // While a composition is open, backspace shortens it and leaves the committed text alone.
    input.backspace();
    EXPECT_EQ(input.composition(), "w");
    EXPECT_EQ(input.text(), "a");
    // A commit ends the composition: the leftover `w` is discarded, not added to the text.
    input.insert("娃");
    EXPECT_EQ(input.composition(), "");
    EXPECT_EQ(input.text(), "a娃");
}

TEST(DesktopUser, KeepsOneIdPerDataFolderAcrossRuns) {
    test::TempFolder folder;
    const std::string first = DesktopUser::loadOrCreate(folder.path()).uid();
    EXPECT_EQ(first.size(), 32u);
    DesktopUser again = DesktopUser::loadOrCreate(folder.path());
    EXPECT_EQ(again.uid(), first);
    // `third` is built from the folder alone, so this call has to write the name and avatar to
    // disk by itself.
    again.remember("小明", 2);
    const DesktopUser third = DesktopUser::loadOrCreate(folder.path());
    EXPECT_EQ(third.uid(), first);
    EXPECT_EQ(third.lastName(), "小明");
    EXPECT_EQ(third.lastAvatar(), 2);

    // A second folder gets a different id, which rules out a constant that would satisfy the
    // checks above.
    test::TempFolder other;
    EXPECT_NE(DesktopUser::loadOrCreate(other.path()).uid(), first);
}

TEST(DesktopUser, ReplacesAFileThatHoldsNoId) {
    test::TempFolder folder;
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded. Its uid is a text but not in the accepted form, so a new one is made; the second
    // load shows that the new id was saved as well.
    std::ofstream(folder / DesktopUser::kFileName) << "{\"uid\":\"../../etc\"}";
    const std::string uid = DesktopUser::loadOrCreate(folder.path()).uid();
    EXPECT_EQ(uid.size(), 32u);
    EXPECT_EQ(DesktopUser::loadOrCreate(folder.path()).uid(), uid);
}

TEST(DesktopUser, KeepsTheIdOfAFileWhoseNameIsNotAText) {
    test::TempFolder folder;
    const std::string uid(32, 'a');
    // The fields are judged one by one: the number 5 falls back to an empty name, while the id and
    // the avatar beside it are kept.
    std::ofstream(folder / DesktopUser::kFileName)
        << R"({"uid":")" << uid << R"(","name":5,"avatar":2})";
    const DesktopUser user = DesktopUser::loadOrCreate(folder.path());
    EXPECT_EQ(user.uid(), uid);
    EXPECT_EQ(user.lastName(), "");
    EXPECT_EQ(user.lastAvatar(), 2);
}

TEST(AnalyticsLog, AppendsOneJsonLinePerEvent) {
    test::TempFolder folder;
    std::time_t now = 1700000000;
    // The clock captures `now` by reference, so adding 5 below moves the time of later events
    // without waiting.
    AnalyticsLog log(folder.path(), [&] { return now; });
    log.add(R"({"eventId" : "EnterApp"})");
    now += 5;
    log.add(R"({"eventId" : "Login"})");
    log.add("not json at all");

    // The log is still alive here, so an entry has to be readable in the file once `add` has
    // returned, not just after the log is destroyed.
    const auto lines = readLines(folder / AnalyticsLog::kFileName);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(json::parse(lines[0]), json({{"time", 1700000000}, {"eventId", "EnterApp"}}));
    EXPECT_EQ(json::parse(lines[1]), json({{"time", 1700000005}, {"eventId", "Login"}}));
    // Text that does not parse is kept under `raw` with its time, not dropped.
    EXPECT_EQ(json::parse(lines[2]), json({{"time", 1700000005}, {"raw", "not json at all"}}));

    // A second log on the same folder (the next run) appends.
    AnalyticsLog(folder.path(), [&] { return now; }).add(R"({"eventId" : "EnterApp"})");
    EXPECT_EQ(readLines(folder / AnalyticsLog::kFileName).size(), 4u);
}

TEST(DesktopSound, FindsTheDesktopFileForAPhoneSoundName) {
    test::TempFolder folder;
    std::filesystem::create_directories(folder / "sound/other");
    std::ofstream(folder / "sound/other/clickButton.wav") << "x";
    // `bgm` exists in both formats to fix the preference: the .ogg wins over the .wav.
    // `clickButton` has just a .wav and resolves to that.
    std::ofstream(folder / "sound/other/bgm.ogg") << "x";
    std::ofstream(folder / "sound/other/bgm.wav") << "x";
    const auto resolver = [&](std::string_view name) -> std::optional<std::string> {
        const auto file = folder / std::string(name);
        if (std::filesystem::exists(file)) {
            return file.string();
        }
        return std::nullopt;
    };
    DesktopSound sound(resolver, nullptr);
    EXPECT_EQ(sound.resolve("sound/other/clickButton.mp3"),
              (folder / "sound/other/clickButton.wav").string());
    EXPECT_EQ(sound.resolve("sound/other/bgm.mp3"), (folder / "sound/other/bgm.ogg").string());
    EXPECT_EQ(sound.resolve("sound/other/none.mp3"), std::nullopt);
}

// The click sound generated for the desktop build, played on a machine without speakers.
TEST(DesktopSound, SwitchesSilenceEffectsAndMusicApart) {
    const std::filesystem::path generated = PELORA_DESKTOP_SOUND_DIR;
    const auto resolver = [&](std::string_view name) -> std::optional<std::string> {
        const auto file = generated / std::string(name);
        if (std::filesystem::exists(file)) {
            return file.string();
        }
        return std::nullopt;
    };
    // Without any audio driver that works, everything stays silent and nothing fails.
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    {
        // This object lives in its own scope, so it is gone before the driver variable changes and
        // the next one is made.
        DesktopSound silent(resolver, nullptr);
        silent.play("sound/other/clickButton.mp3", false, false);
        silent.play("sound/other/clickButton.mp3", true, true);
        silent.stopBackgroundMusic();
        EXPECT_FALSE(silent.hasDevice());
        EXPECT_EQ(silent.startedCount(), 0);
    }
    // SDL's dummy driver plays into nothing, like a machine with a sound card but no speakers.
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    auto prefs = Preferences::inMemory();
    DesktopSound sound(resolver, prefs.get());
    // Without the built file the zero counts below would pass for the wrong reason, so its absence
    // ends the test here.
    ASSERT_TRUE(sound.resolve("sound/other/clickButton.mp3")) << "the click sound was not built";

    prefs->setBool("effectSwitcher", false);
    sound.play("sound/other/clickButton.mp3", false, false);
    EXPECT_EQ(sound.startedCount(), 0);

    prefs->setBool("effectSwitcher", true);
    prefs->setBool("musicSwitcher", false);
    // The last argument picks the switch that applies. With effects on and music off, `true` is
    // held back here, while `false` in the next call plays and raises the count to 1.
    sound.play("sound/other/clickButton.mp3", false, true);
    EXPECT_EQ(sound.startedCount(), 0);
    sound.play("sound/other/clickButton.mp3", false, false);
    EXPECT_TRUE(sound.hasDevice());
    EXPECT_EQ(sound.startedCount(), 1);

    // With the key gone music plays, so a missing switch counts as on. The count covers effects
    // and music together and goes from 1 to 2.
    prefs->remove("musicSwitcher");
    sound.play("sound/other/clickButton.mp3", true, true);
    EXPECT_EQ(sound.startedCount(), 2);
    sound.stopBackgroundMusic();

    // A missing file is skipped quietly.
    sound.play("sound/other/none.mp3", false, false);
    EXPECT_EQ(sound.startedCount(), 2);
}

}  // namespace
}  // namespace pelora
