/*
 * Plays a claw machine round, ships the won doll, loses another round and appeals it, driving the
 * app by scripts of taps, waits and probes. One test runs four app sessions in a fixed order (win,
 * lose, history, settled), and each builds on the records the earlier ones left under dir_. A
 * script's probe commands come back through trace() as JSON lines, which probes() filters for the
 * expectations. The doll's and the round's ids are cut out of the requests the app sent and passed
 * to the server's admin commands, which play the shop's part between sessions.
 */
#include <cstdlib>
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

// A won doll shipped home and a lost round appealed, against the demo server: first at a
// win rate of 1 (win, see it held in my catches, ship it with its postage through the pay
// sheet, see it ordered), then, with the same data, at a win rate of 0 (lose, appeal from
// all records, see the appeal under way). The shots stay in build/<preset>/e2e-shots/prizes/.
class PrizeEndToEndTest : public EndToEndSession {
  protected:
    // The name matches the folder the shots go to, e2e-shots/prizes, though the test builds that
    // path itself.
    PrizeEndToEndTest() : EndToEndSession("prizes") {}

    // Keeps the trace's order, so an entry's index is the position of its probe command in the
    // script. Adding or moving a probe in a script shifts the indexes that the expectations below
    // it use, and the expected size with them.
    std::vector<json> probes(const std::string& session) {
        std::vector<json> out;
        for (const json& line : trace(session)) {
            if (line["kind"] == "probe")
                out.push_back(line);
        }
        return out;
    }
};

// Into the bunny's room (its one machine is free), one round dropped at once, the result
// card's stop, and back to the lobby.
const std::string kPlayOneRound = kEnterBunnyRoom + kStartRound +
                                  "key down space\n"
                                  "key up space\n"
                                  "await tappable Button_no 60\n"
                                  "wait 0.5\n"
                                  "tap Button_no\n"
                                  "await tappable Button_close 60\n"
                                  "wait 1\n"
                                  "tap Button_close\n"
                                  "await gone Button_start 60\n"
                                  "wait 1\n";

// The steps depend on each other, so the preconditions are ASSERTs: a failed session or a missing
// id ends the test, because what follows would have nothing to act on. Plain findings on the
// screens are EXPECTs and let the later sessions still run.
TEST_F(PrizeEndToEndTest, AWonDollIsShippedAndALostRoundIsAppealed) {
    const fs::path shots = fs::path(PELORA_BINARY_DIR) / "e2e-shots" / "prizes";
    fs::create_directories(shots);
    auto shot = [&](const char* name) { return "shot " + (shots / name).string() + "\n"; };

    // Declared outside the block because the admin command after it needs the id, while the first
    // server must not outlive the block: the second one opens the same server-data folder with
    // another win rate.
    std::string shippedId;
    {
        // At a win rate of 1 the single round of this session is a win, so there is a doll to
        // ship.
        ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "1"}));
        writeSettings(server.address());
        // Each form field takes the same steps: tap its row, wait until inputConfirmBtn is
        // visible, then send the text. Sending text before the input is up would leave it without
        // a field. After the payment the script waits for the form to go and for a
        // queryDollAction.json reply, so the probe reads the status from refreshed records.
        const std::string script =
            kSignInToLobby + kPlayOneRound +
            "await tappable Button_box 60\ntap Button_box\n"
            "await tappable buy_btn 60\n"
            "wait 1\n" +
            shot("my-catches.png") +
            "tap buy_btn\n"
            "await tappable userNameRow 60\n"
            "wait 1\n"
            "tap userNameRow\n"
            "wait 0.5\n"
            "await visible inputConfirmBtn 60\ntext 小桃\n"
            "wait 0.5\n"
            "await tappable phoneRow 60\ntap phoneRow\n"
            "wait 0.5\n"
            "await visible inputConfirmBtn 60\ntext 13800138000\n"
            "wait 0.5\n"
            "await tappable addRow 60\ntap addRow\n"
            "wait 0.5\n"
            "await visible inputConfirmBtn 60\ntext 上海市浦东新区世纪大道100号\n"
            "wait 0.5\n" +
            shot("shipping-form.png") +
            "await tappable uploadPanel 60\ntap uploadPanel\n"
            "await tappable paySheetPay 60\n"
            "wait 0.5\n" +
            shot("postage-pay-sheet.png") +
            "tap paySheetPay\n"
            "await trace post PAY_SUCCESS 60\n"
            "await gone uploadPanel 60\n"
            "await trace reply queryDollAction.json 60\n"
            "wait 1\n" +
            shot("shipped.png") +
            "probe tradestatus\n"
            "quit\n";
        ASSERT_EQ(runApp("win", script, "--seed 1 --local-hour 10"), 0)
            << readFile(dir_ / "win.stderr");
        // The win script has a single probe, tradestatus, so exactly one line is due.
        const std::vector<json> seen = probes("win");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0]["text"], "已下单") << "the shipped doll is ordered";

        bool postage = false;
        for (const json& line : trace("win")) {
            // The flag is assigned, not accumulated, so the last order request of the session
            // decides. This script pays once, for the postage.
            if (line["kind"] == "request" && line["endpoint"] == "queryAlipayOrderInfo.json")
                postage = line["body"].get<std::string>().find("POSTAGE12") != std::string::npos;
            if (line["kind"] == "request" && line["endpoint"] == "sendDoll.json") {
                const std::string body = line["body"];
                // The body quotes its keys with single quotes, so it is searched as text instead
                // of being parsed as JSON. The key with its bracket is 13 characters long: in
                // {'actionIds':[7]} it starts at 1, the id at 14 and the closing bracket is at 15,
                // so the length is 15 - 1 - 13 = 1 and the result is 7.
                const size_t at = body.find("'actionIds':[");
                if (at != std::string::npos)
                    shippedId = body.substr(at + 13, body.find(']', at) - at - 13);
            }
        }
        EXPECT_TRUE(postage) << "one doll ships with its postage paid";
        // An empty id would leave the admin command below one argument short, so the test stops
        // here.
        ASSERT_FALSE(shippedId.empty());
    }

    // The shop posts the shipped doll (the demo server's admin command, on its data folder).
    const std::string post = ServerProcess::program().string() + " --data-dir " +
                             (dir_ / "server-data").string() + " admin post " + shippedId +
                             " SF1234567890 > " + (dir_ / "admin.out").string() + " 2>&1";
    // The command's output and errors both go to admin.out, which is printed if the exit status is
    // not 0.
    ASSERT_EQ(std::system(post.c_str()), 0) << readFile(dir_ / "admin.out");

    // Same data folder, so the player, the catch and the posting are still known, but now the
    // round is lost. This server lives to the end of the test and serves the three remaining
    // sessions.
    ServerProcess server(dir_ / "server-data", serverFlags({"--win-rate", "0"}));
    // Written again because the settings must name the new server's address.
    writeSettings(server.address());
    // Starts from kBackInLobby instead of kSignInToLobby, since the first session has already
    // signed the player in. The two tradestatus probes come before the tap that opens the shipment
    // information, while the list of records is still showing.
    const std::string script = kBackInLobby + kPlayOneRound +
                               "await tappable Button_box 60\ntap Button_box\n"
                               "await tappable allPanel 60\n"
                               "wait 1\n"
                               "tap allPanel\n"
                               "await tappable Panel_temp 60\n"
                               "wait 2\n" +
                               shot("all-records.png") +
                               "await tappable Panel_temp 1 60\ntap Panel_temp 1\n"
                               "await tappable Button_enter 60\n"
                               "wait 1\n"
                               "tap Button_enter\n"
                               "wait 0.5\n"
                               "await visible inputConfirmBtn 60\ntext 爪子抓起来又松开了\n"
                               "wait 0.5\n"
                               "await tappable Image_phonebg 60\ntap Image_phonebg\n"
                               "wait 0.5\n"
                               "await visible inputConfirmBtn 60\ntext 13800138000\n"
                               "wait 0.5\n" +
                               shot("appeal-form.png") +
                               "await tappable Button_wawa 60\ntap Button_wawa\n"
                               "await trace reply addAccusation.json 60\n"
                               "wait 2\n" +
                               shot("appealed.png") +
                               "probe tradestatus 1\n"
                               "probe tradestatus 2\n"
                               "wait 2\n"
                               "await tappable Panel_temp 60\ntap Panel_temp\n"
                               "await visible Button_question 60\n"
                               "wait 2\n" +
                               shot("shipment-info.png") + "probe Button_question\n" + "quit\n";
    ASSERT_EQ(runApp("lose", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "lose.stderr");
    // In script order: the status of the first row, the status of the second row, then the
    // Button_question of the shipment information.
    const std::vector<json> seen = probes("lose");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["text"], "申诉中") << "the newest record, the lost round, is under appeal";
    EXPECT_EQ(seen[1]["text"], "已发货") << "the shipped doll has been posted";
    EXPECT_TRUE(seen[2]["found"] && seen[2]["visible"])
        << "a posted row opens its shipment information";

    std::string appealedId;
    for (const json& line : trace("lose")) {
        if (line["kind"] == "request" && line["endpoint"] == "addAccusation.json") {
            const std::string body = line["body"];
            // The key is 12 characters and its value has no quotes, so it ends at a comma or at
            // the closing brace, whichever comes first. In {'foreignId':42,'x':1} the key starts
            // at 1, the value at 13 and the comma is at 15: 15 - 1 - 12 = 2 characters, 42.
            const size_t at = body.find("'foreignId':");
            if (at != std::string::npos)
                appealedId = body.substr(at + 12, body.find_first_of(",}", at) - at - 12);
        }
    }
    ASSERT_FALSE(appealedId.empty()) << "the appeal names its round";

    // The coin history, from the user centre: newest first, the two rounds' costs.
    ASSERT_EQ(runApp("history",
                     kBackInLobby +
                         "await tappable Button_role 60\ntap Button_role\nawait tappable "
                         "DepositButton 60\nwait 1\n"
                         "tap DepositButton\nawait visible Deposit_name 60\nwait 2\n" +
                         shot("coin-history.png") +
                         "probe Deposit_name 1\nprobe cry_count 1\n"
                         "probe Deposit_name 2\nprobe cry_count 2\nquit\n",
                     "--seed 1 --local-hour 10"),
              0)
        << readFile(dir_ / "history.stderr");
    // Two probes for each of two history rows: name, cost, name, cost.
    const std::vector<json> rows = probes("history");
    ASSERT_EQ(rows.size(), 4u);
    // Steps over the names at 0 and 2, with each cost one further on. The message turns the index
    // back into the row on screen: 2 / 2 + 1 is row 2.
    for (size_t row : {0u, 2u}) {
        EXPECT_EQ(rows[row]["text"], "抓娃娃扣除游戏币") << "row " << row / 2 + 1;
        EXPECT_EQ(rows[row + 1]["text"].get<std::string>().substr(0, 1), "-")
            << "a round's cost takes coins: " << rows[row + 1]["text"];
    }

    // The shop settles the appeal by granting the doll, while the server runs: the round
    // reads settled and the doll is held among my catches, ready to ship.
    const std::string settle = ServerProcess::program().string() + " --data-dir " +
                               (dir_ / "server-data").string() + " admin settle-appeal " +
                               appealedId + " grant > " + (dir_ / "settle.out").string() + " 2>&1";
    // Must succeed before the next session starts, which reads the outcome from the server.
    ASSERT_EQ(std::system(settle.c_str()), 0) << readFile(dir_ / "settle.out");
    ASSERT_EQ(runApp("settled",
                     kBackInLobby +
                         "await tappable Button_box 60\ntap Button_box\nawait tappable allPanel "
                         "60\nwait 2\n" +
                         shot("granted.png") +
                         "probe buy_text\ntap allPanel\nawait visible tradestatus 2 60\nwait 2\n" +
                         shot("settled.png") + "probe tradestatus 2\nquit\n",
                     "--seed 1 --local-hour 10"),
              0)
        << readFile(dir_ / "settled.stderr");
    // The first entry is buy_text on the catches page, the second the status of row 2 among all
    // records.
    const std::vector<json> after = probes("settled");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(after[0]["visible"]) << "the granted doll is held, so the ship bar shows";
    EXPECT_EQ(after[1]["text"], "申诉完成") << "the appealed round, below the granted doll";
    // A PNG file begins with the byte 0x89 and then the letters PNG, so characters 1 to 3 identify
    // the format. What the pictures show is left to whoever looks at them.
    for (const char* name : {"my-catches.png", "shipping-form.png", "postage-pay-sheet.png",
                             "shipped.png", "all-records.png", "appeal-form.png", "appealed.png",
                             "shipment-info.png", "coin-history.png", "granted.png", "settled.png"})
        EXPECT_EQ(readFile(shots / name).substr(1, 3), "PNG") << name;
}

}  // namespace
}  // namespace pelora::test
