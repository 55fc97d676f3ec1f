/*
 * Plays whole sessions of the app against a demo server and judges them by the trace they leave.
 * Each test starts a server, writes the settings that point at it, joins script fragments into one
 * string, runs it with runApp and only then reads the trace back. Probe lines are picked out by
 * position, so the order of the probe commands in a script and the indexes in the checks below it
 * must change together. Screenshots are checked only for being PNG files; the texts and numbers
 * come from the trace.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The room's fair-play aids against the demo server: the win gauge and the machine's day over
// four rounds of a doll guaranteed at 3, the player's own daily limit refusing a start, and
// the signal badge on a slow network. The shots stay in build/<preset>/e2e-shots/fairplay/.
class FairPlayEndToEndTest : public EndToEndSession {
  protected:
    // The shots go under the build folder and not under dir_, because the base class deletes dir_
    // when the test ends.
    FairPlayEndToEndTest()
        : EndToEndSession("fairplay"),
          shots_(fs::path(PELORA_BINARY_DIR) / "e2e-shots" / "fairplay") {
        fs::create_directories(shots_);
    }

    // Ends with a newline like the other script fragments, so it can be joined between them; a
    // piece without one would run into the next command.
    std::string shot(const std::string& name) const {
        return "shot " + (shots_ / name).string() + "\n";
    }

    // Reads and parses the session's trace file anew on each call, so it is of use only after
    // runApp has returned for that session. Lines keep the order they were written in, which the
    // indexed checks rely on.
    std::vector<json> linesOf(const std::string& session, const std::string& kind) {
        std::vector<json> out;
        for (const json& line : trace(session)) {
            if (line["kind"] == kind)
                out.push_back(line);
        }
        return out;
    }

    // A missing widget gives a marker instead of an empty string, so a check for empty text passes
    // only when the widget was there.
    static std::string textOf(const json& probe) {
        return probe.value("found", false) ? probe.value("text", "") : "<not found>";
    }

    // A PNG file starts with one non-ASCII byte followed by the letters PNG, hence the offset of
    // 1. A missing file reads as empty, and substr then throws std::out_of_range, which fails the
    // test before the later names are looked at.
    void expectShots(const std::vector<std::string>& names) const {
        for (const std::string& name : names)
            EXPECT_EQ(readFile(shots_ / name).substr(1, 3), "PNG") << name;
    }

    fs::path shots_;
};

// One round in the open room, dropped as soon as the claw is the player's, through to the
// result card; its stop button leaves the room idle with the gauge showing again.
const std::string kPlayAndStop = kStartRound +
                                 "key down space\n"
                                 "key up space\n"
                                 "await tappable Button_no 60\n"
                                 "wait 0.5\n"
                                 "tap Button_no\n"
                                 "await tappable Button_start 60\n"
                                 "wait 1\n";

// The demo catalogue with the bunny guaranteed after three lost rounds in a row.
std::string bunnyGuaranteedAt3() {
    std::string sql = readFile(fs::path(PELORA_SOURCE_DIR) / "res" / "db" / "tovrik-zh.sql");
    // Must match the catalogue's text byte for byte, spaces included. The sixth value is the one
    // that changes below, from 0 to 3.
    const std::string row = "(2, 'doll_bunny_detail', '限时折扣', 20, 1, 0, 0)";
    const size_t at = sql.find(row);
    // Empty means the row was not found; the caller asserts on it, so the session never runs on a
    // catalogue without the guarantee.
    if (at == std::string::npos)
        return {};
    sql.replace(at, row.size(), "(2, 'doll_bunny_detail', '限时折扣', 20, 1, 3, 0)");
    return sql;
}

// With a win rate of 0, a win can come only from the guarantee, so the fourth round shows the
// guarantee at work and not luck.
TEST_F(FairPlayEndToEndTest, TheGaugeCountsDownThreeLossesAndTheFourthRoundWins) {
    const std::string catalogue = bunnyGuaranteedAt3();
    ASSERT_FALSE(catalogue.empty()) << "the bunny's row of the demo catalogue has changed";
    // The temporary stream closes at the end of this statement, so the catalogue is complete on
    // disk before the server is started with it.
    std::ofstream(dir_ / "catalogue.sql") << catalogue;
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "0", "--catalogue",
                                                            (dir_ / "catalogue.sql").string()}));
    // The address is known only once the server object exists, and the app reads the settings at
    // its start, so this stands between the two.
    writeSettings(server.address());

    std::string script =
        kSignInToLobby + kEnterBunnyRoom + "probe gaugeText\n" + shot("gauge-0.png");
    // Each pass adds four probes in a fixed order: card, confetti, gauge, day. The first two come
    // before the tap on Button_no, while the result is still up; the other two come once the room
    // is idle again.
    for (int round = 1; round <= 4; ++round) {
        // The gauge is asked again after every result; the card shows with it.
        script += kStartRound +
                  "key down space\n"
                  "key up space\n"
                  "await tappable Button_no 60\n"
                  "wait 0.5\n"
                  "probe Text_left\n"
                  "probe winEffect\n"
                  "tap Button_no\n"
                  "await tappable Button_start 60\n"
                  "wait 1\n"
                  "probe gaugeText\n"
                  "probe todayText\n" +
                  shot("gauge-" + std::to_string(round) + ".png");
    }
    script += "quit\n";
    // The session name also names the script, trace and stderr files, so linesOf and the readFile
    // below must use the same one.
    ASSERT_EQ(runApp("gauge", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "gauge.stderr");

    const std::vector<json> probes = linesOf("gauge", "probe");
    // One probe before the first round and four for each of four rounds: 1 + 4 * 4 = 17. It is an
    // ASSERT because the indexes below would otherwise run past the end.
    ASSERT_EQ(probes.size(), 17u);
    EXPECT_EQ(textOf(probes[0]), "再抓 3 次必中") << "a fresh player, before the first round";
    EXPECT_TRUE(probes[0].value("visible", false));
    // After each round: the result card, its confetti (a won card only), the gauge, the day.
    const std::vector<std::string> gauges = {"再抓 2 次必中", "再抓 1 次必中", "下一局必中",
                                             "再抓 3 次必中"};
    // Index 0 is the probe before play, so round r, counted from 0, starts at 1 + 4r: the third
    // round (r = 2) reads probes 9 to 12, and the last one ends at 16.
    for (size_t round = 0; round < 4; ++round) {
        const json& card = probes[1 + round * 4];
        const json& effect = probes[2 + round * 4];
        const json& gauge = probes[3 + round * 4];
        const json& today = probes[4 + round * 4];
        EXPECT_TRUE(card.value("visible", false)) << "round " << round + 1 << ": the result card";
        // Checks found and not visible: after a lost round the confetti widget must not exist at
        // all.
        EXPECT_EQ(effect.value("found", false), round == 3)
            << "round " << round + 1 << ": only the guaranteed round wins";
        // The count goes 3, 2, 1, then "the next round wins", and the win puts it back to 3.
        EXPECT_EQ(textOf(gauge), gauges[round]) << "after round " << round + 1;
        EXPECT_TRUE(gauge.value("visible", false)) << "after round " << round + 1;
        // Wins over rounds played today: 0/3 after the third round, 1/4 after the fourth.
        EXPECT_EQ(textOf(today), "今日抓中 " + std::to_string(round == 3 ? 1 : 0) + "/" +
                                     std::to_string(round + 1))
            << "after round " << round + 1;
    }

    std::vector<std::string> outcomes;
    // A second witness to the outcomes, independent of the widgets; other analytics events are
    // passed over.
    for (const json& line : linesOf("gauge", "analytics")) {
        const std::string id = line["eventId"];
        if (id == "CatchSuccess" || id == "CatchFail")
            outcomes.push_back(id);
    }
    EXPECT_EQ(outcomes,
              (std::vector<std::string>{"CatchFail", "CatchFail", "CatchFail", "CatchSuccess"}));
    expectShots({"gauge-0.png", "gauge-1.png", "gauge-2.png", "gauge-3.png", "gauge-4.png"});
}

// The limit is set to 15, the price of one bunny round, before the room is entered. One round then
// uses it up, and the next start has to be refused.
TEST_F(FairPlayEndToEndTest, ALimitOfOneRoundRefusesTheSecondStartAndTakesNothing) {
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "0"}));
    writeSettings(server.address());
    const std::string script = kSignInToLobby +
                               "await tappable Button_role 60\ntap Button_role\n"
                               "await tappable SetButton 60\n"
                               "wait 1\n"
                               "tap SetButton\n"
                               "await tappable spendLimitPanel 60\n"
                               "wait 1\n"
                               "tap spendLimitPanel\n"
                               "await trace reply querySpendLimit.json 60\n"
                               "await tappable customOption 60\n"
                               "wait 1\n"
                               "tap customOption\n"
                               "wait 0.5\n"
                               "await visible inputConfirmBtn 60\ntext 15\n"
                               "await trace reply setSpendLimit.json 60\n"
                               "wait 1.5\n" +
                               shot("limit-page.png") +
                               "probe limitText\n"
                               "probe pendingText\n"
                               // The limit page, the settings menu, the user centre.
                               "await tappable exitPanel 60\ntap exitPanel\n"
                               "wait 0.6\n"
                               "await tappable exitPanel 60\ntap exitPanel\n"
                               "wait 0.8\n"
                               "await tappable closeButton 60\ntap closeButton\n"
                               "wait 1\n" +
                               kEnterBunnyRoom + "probe Text_startnum\n" + kPlayAndStop +
                               "probe Text_goldnum\n"
                               "await tappable Button_start 60\ntap Button_start\n"
                               "await trace reply startGame.json 60\n"
                               "wait 1\n" +
                               shot("limit-refused.png") +
                               "probe Text_goldnum\n"
                               "probe Button_start\n"
                               "quit\n";
    ASSERT_EQ(runApp("limit", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "limit.stderr");
    const std::vector<json> lines = trace("limit");

    const std::vector<json> probes = linesOf("limit", "probe");
    // In script order: the limit, the pending change, the price of a round, the balance after the
    // round, the balance after the refusal, the start button.
    ASSERT_EQ(probes.size(), 6u);
    EXPECT_NE(textOf(probes[0]).find("15"), std::string::npos)
        << "a lower limit holds at once: " << probes[0].dump();
    EXPECT_EQ(textOf(probes[1]), "") << "nothing waits: a lower limit is no pending change";
    EXPECT_EQ(textOf(probes[2]), "15") << "a round of the bunny costs the whole limit";
    EXPECT_EQ(textOf(probes[3]), "85") << "the one round allowed was paid";
    // A charge for the refused start would have left 85 - 15 = 70.
    EXPECT_EQ(textOf(probes[4]), "85") << "the refused start took nothing";
    EXPECT_TRUE(probes[5].value("visible", false)) << "the room stays idle after a refusal";

    int starts = 0;
    int refused = 0;
    bool limitSet = false;
    for (const json& line : lines) {
        // The body is searched as text because its keys stand in single quotes, which the JSON
        // parser does not accept. If several such requests were sent, the last one decides.
        if (line["kind"] == "request" && line["endpoint"] == "setSpendLimit.json")
            limitSet = line["body"].get<std::string>().find("'dailyLimit':15") != std::string::npos;
        if (line["kind"] == "request" && line["endpoint"] == "startGame.json")
            ++starts;
        if (line["kind"] == "toast" &&
            line["text"].get<std::string>().find("今日已达到消费限额") != std::string::npos)
            ++refused;
    }
    EXPECT_TRUE(limitSet) << "the typed limit went to the server";
    // Both taps reached the server, so the second start was turned down by its reply and not held
    // back in the app.
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(refused, 1) << "the refusal is shown once, in the server's words";
    expectShots({"limit-page.png", "limit-refused.png"});
}

// The script waits 3 s after the start's reply, past the 2.4-s count-in, because the claw takes no
// commands before that. Each direction then waits for its own lag line before the next key goes
// down.
TEST_F(FairPlayEndToEndTest, ASlowNetworkShowsItsRoundTripOnTheSignalBadge) {
    ServerProcess server(dir_ / "server-data",
                         serverFlags({"--win-rate", "0", "--latency", "300"}));
    writeSettings(server.address());
    // Every reply comes 300 ms late, so sign-in and the room take longer to appear.
    const std::string script =
        kSignInToLobby + kEnterBunnyRoom +
        "probe lagBadge\n"
        "await tappable Button_start 60\ntap Button_start\n"
        "await trace reply startGame.json 60\n"
        "wait 3\n"
        "key down right\nkey up right\nawait trace lag dollCommand.json 60\n"
        "key down left\nkey up left\nawait trace lag dollCommand.json 60\n"
        "key down right\nkey up right\nawait trace lag dollCommand.json 60\nwait 0.5\n" +
        shot("lag-badge.png") +
        "probe lagBadge\n"
        "probe lagText\n"
        "quit\n";
    ASSERT_EQ(runApp("lag", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "lag.stderr");

    const std::vector<json> probes = linesOf("lag", "probe");
    ASSERT_EQ(probes.size(), 3u);
    // The badge has to exist but be hidden. The default of true makes a probe without a visible
    // field fail as well.
    EXPECT_TRUE(probes[0].value("found", false) && !probes[0].value("visible", true))
        << "no badge before any command: " << probes[0].dump();
    EXPECT_TRUE(probes[1].value("visible", false)) << probes[1].dump();
    const std::string badge = textOf(probes[2]);
    ASSERT_TRUE(badge.ends_with("ms")) << badge;
    // stoll stops at the first character that is not a digit, so "312ms" gives 312.
    EXPECT_GE(std::stoll(badge), 300) << badge;

    const std::vector<json> lags = linesOf("lag", "lag");
    // Also keeps lags.back() below from being called on an empty vector.
    ASSERT_EQ(lags.size(), 3u) << "one line for each answered direction";
    for (const json& lag : lags) {
        EXPECT_EQ(lag["endpoint"], "dollCommand.json");
        EXPECT_GE(lag["ms"].get<long long>(), 300) << lag.dump();
        EXPECT_GE(lag["shownMs"].get<long long>(), 300) << lag.dump();
    }
    // The badge was probed after the third answer, so it is compared with the last lag line, and
    // with its shownMs, not its ms: a shownMs of 312 must read "312ms".
    EXPECT_EQ(badge, std::to_string(lags.back()["shownMs"].get<long long>()) + "ms")
        << "the badge shows the figure the trace gives";
    expectShots({"lag-badge.png"});
}

}  // namespace
}  // namespace pelora::test
