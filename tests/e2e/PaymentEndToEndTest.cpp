#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <httplib.h>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Coins bought from the room: its coin button opens the shop, a pack's confirmation pays
// through the desktop's pay sheet at the demo server's sandbox, and the room's balance rises.
// The user centre shows the new balance too. The shots (shop, confirmation, pay sheet,
// lack-of-coins dialog, user centre) stay in
// build/<preset>/e2e-shots/payment/.
class PaymentEndToEndTest : public EndToEndSession {
  protected:
    PaymentEndToEndTest() : EndToEndSession("payment") {}

    // The player's coins as the server holds them, asked with the token the app signed in
    // with: -1 when the server does not answer with them.
    int serverCoins(const std::string& address) {
        const json prefs = json::parse(readFile(dir_ / "app-data" / "preferences.json"));
        httplib::Client client(address);
        client.set_read_timeout(10, 0);
        const auto res =
            client.Post("/queryUserScore.json",
                        httplib::Params{{"requestData",
                                         "{'userToken':'" + prefs.value("userToken", "") + "'}"}});
        if (!res || res->status != 200)
            return -1;
        const json reply = json::parse(res->body, nullptr, false);
        if (!reply.is_object() || !reply.contains("resultList"))
            return -1;
        for (const json& score : reply["resultList"]) {
            if (score.value("scoreType", "") == "crystal")
                return score.value("scoreValue", -1);
        }
        return -1;
    }
};

TEST_F(PaymentEndToEndTest, ThePlayerBuysCoinsFromTheRoomThroughThePaySheet) {
    ServerProcess server(dir_ / "server-data", serverFlags());
    writeSettings(server.address());
    const fs::path shots = fs::path(PELORA_BINARY_DIR) / "e2e-shots" / "payment";
    fs::create_directories(shots);
    auto shot = [&](const char* name) { return "shot " + (shots / name).string() + "\n"; };

    // The fourth row of the shop is the first pack after the three first-charge ones: 60
    // coins for 6 yuan.
    const std::string script =
        kSignInToLobby + kEnterBunnyRoom +
        "probe Text_goldnum\n"
        "await tappable Button_gold 60\ntap Button_gold\n"
        "await tappable Panel_temple 4 60\n"
        "wait 1\n" +
        shot("shop.png") +
        "tap Panel_temple 4\n"
        "await tappable Button_ok 60\n"
        "wait 1\n" +
        shot("confirmation.png") +
        "tap Button_ok\n"
        "await trace reply queryAlipayOrderInfo.json 60\n"
        "await tappable paySheetPay 60\n"
        "wait 0.5\n" +
        shot("pay-sheet.png") +
        "tap paySheetPay\n"
        "await trace toast 付款成功 60\n"
        "wait 1\n"
        "probe Text_goldnum\n"
        "native LACK_OF_MONEY\n"
        "await tappable closeButton 60\n"
        "wait 0.5\n" +
        shot("lack-of-coins.png") +
        // Back to the lobby (the dialog, the shop, the room), then the user centre.
        "tap closeButton\n"
        "await gone closeButton 60\n"
        "wait 0.5\n"
        "await tappable Button_close 60\ntap Button_close\n"
        "wait 1\n"
        "await tappable Button_close 60\ntap Button_close\n"
        "await tappable Button_role 60\n"
        "wait 1\n"
        "tap Button_role\n"
        "await visible CryScore 60\n"
        "wait 1.5\n"
        "probe CryScore\n" +
        shot("user-centre.png") + "quit\n";
    ASSERT_EQ(runApp("payment", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "payment.stderr");
    const std::vector<json> lines = trace("payment");

    std::vector<json> probes;
    std::string orderBody;
    bool paidToast = false;
    for (const json& line : lines) {
        if (line["kind"] == "probe")
            probes.push_back(line);
        if (line["kind"] == "request" && line["endpoint"] == "queryAlipayOrderInfo.json")
            orderBody = line["body"];
        if (line["kind"] == "toast" && line["text"] == "付款成功")
            paidToast = true;
    }
    EXPECT_NE(orderBody.find("'productId':'COIN_6'"), std::string::npos) << orderBody;
    EXPECT_NE(orderBody.find("'type':'ALICRYSTAL'"), std::string::npos) << orderBody;
    EXPECT_TRUE(paidToast);
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(std::stoi(probes[1]["text"].get<std::string>()),
              std::stoi(probes[0]["text"].get<std::string>()) + 60)
        << "the room shows the bought coins";
    EXPECT_EQ(probes[2]["text"], probes[1]["text"]) << "and so does the user centre";
    for (const char* name :
         {"shop.png", "confirmation.png", "pay-sheet.png", "lack-of-coins.png", "user-centre.png"})
        EXPECT_EQ(readFile(shots / name).substr(1, 3), "PNG") << name;

    // The server credited the same coins: its own scores for the player say so.
    EXPECT_EQ(serverCoins(server.address()), std::stoi(probes[1]["text"].get<std::string>()));
}

TEST_F(PaymentEndToEndTest, AForgedPaymentResultRaisesOnlyTheLocalBalance) {
    ServerProcess server(dir_ / "server-data", serverFlags());
    writeSettings(server.address());
    // An order is pending, but the kit's "paid" comes from someone else, not from the sheet:
    // the app believes it (the payment kit is its authority), the server credits nothing.
    const std::string script = kSignInToLobby + kEnterBunnyRoom + "probe Text_goldnum\n" +
                               kForgedRoomPayment +
                               "wait 1.5\n"
                               "probe Text_goldnum\n"
                               "quit\n";
    ASSERT_EQ(runApp("forged", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "forged.stderr");
    std::vector<int> shown;
    for (const json& line : trace("forged")) {
        if (line["kind"] == "probe")
            shown.push_back(std::stoi(line["text"].get<std::string>()));
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1], shown[0] + 60);

    EXPECT_EQ(serverCoins(server.address()), shown[0]) << "the server credited nothing";
    // And the next start shows the server's balance, not the forged one.
    ASSERT_EQ(runApp("again",
                     "await visible mainLayer 60\nawait trace reply queryUserScore.json 60\n"
                     "wait 0.5\nquit\n"),
              0)
        << readFile(dir_ / "again.stderr");
    const json prefs = json::parse(readFile(dir_ / "app-data" / "preferences.json"));
    EXPECT_EQ(prefs.value("crystal", ""), std::to_string(shown[0]));
}

}  // namespace
}  // namespace pelora::test
