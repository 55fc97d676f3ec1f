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

// A signed-in start, once the lobby has the player's scores from the server.
const std::string kReadBalance =
    "await visible mainLayer 60\nawait trace reply queryUserScore.json 60\npref crystal\nquit\n";

// The coin balance the phone shows against the one the server keeps: coins that reach the
// account without the phone's knowledge, or that the phone believes in without the server's,
// show as the server has them once a reply carries the balance.
class BalanceEndToEndTest : public EndToEndSession {
  protected:
    BalanceEndToEndTest() : EndToEndSession("balance") {}

    std::vector<std::string> probes(const std::string& run) {
        std::vector<std::string> shown;
        for (const json& line : trace(run)) {
            if (line["kind"] == "probe")
                shown.push_back(line.value("text", ""));
        }
        return shown;
    }
    std::string pref(const std::string& run, const std::string& key) {
        std::string value;
        for (const json& line : trace(run)) {
            if (line["kind"] == "pref" && line["key"] == key)
                value = line["value"].is_string() ? line["value"].get<std::string>() : "";
        }
        return value;
    }
    std::vector<std::string> toasts(const std::string& run) {
        std::vector<std::string> out;
        for (const json& line : trace(run)) {
            if (line["kind"] == "toast")
                out.push_back(line["text"]);
        }
        return out;
    }
    // Each player plays on a data folder of their own: the desktop's WeChat user lives there.
    void switchPlayer(const std::string& from, const std::string& to) {
        fs::rename(dir_ / "app-data", dir_ / ("app-data-" + from));
        if (fs::exists(dir_ / ("app-data-" + to)))
            fs::rename(dir_ / ("app-data-" + to), dir_ / "app-data");
        else
            fs::create_directories(dir_ / "app-data");
    }
};

TEST_F(BalanceEndToEndTest, AForgedPaymentRaisesTheLocalBalanceOnlyUntilTheServerIsAsked) {
    ServerProcess server(dir_ / "server-data", serverFlags());
    writeSettings(server.address());
    // The kit's "paid" comes from someone else while an order is pending: the room believes
    // it; the user centre, which asks the server when it opens, shows the truth again.
    const std::string script = kSignInToLobby + kEnterBunnyRoom + "probe Text_goldnum\n" +
                               kForgedRoomPayment +
                               "probe Text_goldnum\n"
                               // The confirmation closes by itself once paid, while the
                               // sheet of the real order is still up: cancelled. Then the
                               // shop and the room close, one after the other.
                               "await gone Button_ok 60\n"
                               "await tappable paySheetCancel 60\n"
                               "tap paySheetCancel\n"
                               "await gone paySheetCancel 60\n"
                               "await tappable Button_close 60\n"
                               "tap Button_close\n"
                               "await gone Text_tip 60\n"
                               "await tappable Button_close 60\n"
                               "tap Button_close\n"
                               "await tappable Button_role 60\n"
                               "wait 1\n"
                               "tap Button_role\n"
                               "await trace reply queryUserScore.json 60\n"
                               "probe CryScore\n"
                               "pref crystal\n"
                               "quit\n";
    ASSERT_EQ(runApp("forged", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "forged.stderr");
    const std::vector<std::string> shown = probes("forged");
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(std::stoi(shown[1]), std::stoi(shown[0]) + 60) << "the forged result, locally";
    EXPECT_EQ(shown[2], shown[0]) << "the server's balance, once asked";
    EXPECT_EQ(pref("forged", "crystal"), shown[0]) << "and it is what the phone keeps";
}

TEST_F(BalanceEndToEndTest, AFriendsInvitationCodeCreditsBothPlayersOnce) {
    ServerProcess server(dir_ / "server-data", serverFlags());
    writeSettings(server.address());
    const std::string own = kSignInToLobby + "pref userId\npref crystal\nquit\n";
    ASSERT_EQ(runApp("inviter", own), 0) << readFile(dir_ / "inviter.stderr");
    const std::string inviterId = pref("inviter", "userId");
    const std::string inviterStart = pref("inviter", "crystal");
    ASSERT_FALSE(inviterId.empty());
    ASSERT_FALSE(inviterStart.empty());

    // The second player types the first one's code on the invitation page and redeems it
    // twice: once paid, then refused.
    switchPlayer("inviter", "invitee");
    const std::string redeem = kSignInToLobby +
                               "pref crystal\n"
                               "native INVITE_FRIEND\n"
                               "await tappable iput_code 60\n"
                               "wait 0.5\n"
                               "tap iput_code\n"
                               // The field opens its text input once the finger lifts.
                               "await visible inputConfirmBtn 60\n"
                               "text " +
                               inviterId +
                               "\n"
                               "await tappable Share_btn_0 60\n"
                               "tap Share_btn_0\n"
                               "await trace reply changeDiscountCode.json 60\n"
                               "pref crystal\n"
                               // The page's loading cover goes once the first reply is heard.
                               "await tappable Share_btn_0 60\n"
                               "tap Share_btn_0\n"
                               "await trace reply changeDiscountCode.json 60\n"
                               "quit\n";
    ASSERT_EQ(runApp("invitee", redeem), 0) << readFile(dir_ / "invitee.stderr");
    std::vector<std::string> crystals;
    for (const json& line : trace("invitee")) {
        if (line["kind"] == "pref" && line["key"] == "crystal")
            crystals.push_back(line["value"]);
    }
    ASSERT_EQ(crystals.size(), 2u);
    EXPECT_EQ(std::stoi(crystals[1]), std::stoi(crystals[0]) + 60);
    const std::vector<std::string> shownToasts = toasts("invitee");
    EXPECT_EQ(std::count(shownToasts.begin(), shownToasts.end(), "兑换成功，您已获得60游戏币"), 1)
        << "the second redemption pays nothing";
    std::vector<std::string> replies;
    for (const json& line : trace("invitee")) {
        if (line["kind"] == "reply" && line["endpoint"] == "changeDiscountCode.json")
            replies.push_back(line["outcome"]);
    }
    EXPECT_EQ(replies, (std::vector<std::string>{"success", "failure"}));

    // The inviter is rewarded once the friend has played a round, so a farm of fresh guests
    // that only redeem pays nothing: before it the inviter's next start reads no change...
    switchPlayer("invitee", "inviter");
    ASSERT_EQ(runApp("inviter-before", kReadBalance), 0)
        << readFile(dir_ / "inviter-before.stderr");
    EXPECT_EQ(std::stoi(pref("inviter-before", "crystal")), std::stoi(inviterStart));

    // ...and after the friend's first round it reads the 60 coins from the server.
    switchPlayer("inviter", "invitee");
    const std::string play = kBackInLobby + kEnterBunnyRoom + kStartRound +
                             "key down space\n"
                             "key up space\n"
                             "await tappable Button_no 60\n"
                             "quit\n";
    ASSERT_EQ(runApp("invitee-plays", play), 0) << readFile(dir_ / "invitee-plays.stderr");
    switchPlayer("invitee", "inviter");
    ASSERT_EQ(runApp("inviter-again", kReadBalance), 0) << readFile(dir_ / "inviter-again.stderr");
    EXPECT_EQ(std::stoi(pref("inviter-again", "crystal")), std::stoi(inviterStart) + 60);
}

}  // namespace
}  // namespace pelora::test
