/*
 * Walks through the settings in one long scripted session of the app and checks it afterwards from
 * three sides: the texts probed on screen, the requests sent to the server, and the files left on
 * disk. The probes are compared by their position in the script, so script and indexes have to
 * change together. The balance is probed at the start and at the end, and the welfare code
 * redeemed between them accounts for the difference. The share card's picture is read back from
 * the app's data folder and measured from its PNG header.
 */
#include <cstdint>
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

// The settings against the demo server, from the user centre: each sub-page and back, a
// complaint sent, the welfare code of a fresh server redeemed, the invitation page with its
// share card, and the balance risen in the user centre. The shots stay in
// build/<preset>/e2e-shots/settings/.
class SettingsEndToEndTest : public EndToEndSession {
  protected:
    // The name passed on is that of the fixture; the session started in the test happens to use
    // the same word for its trace and stderr files.
    SettingsEndToEndTest() : EndToEndSession("settings") {}

    // Reads the session's trace again at each call and keeps the order of its lines. The session
    // must have ended by then, so the list is complete.
    std::vector<json> linesOf(const std::string& session, const std::string& kind) {
        std::vector<json> out;
        for (const json& line : trace(session)) {
            if (line["kind"] == kind)
                out.push_back(line);
        }
        return out;
    }
};

// Width and height of a PNG file, from its header.
std::pair<uint32_t, uint32_t> pngSize(const std::string& bytes) {
    // Puts four bytes together with the highest first, as PNG stores its numbers: 00 00 01 55
    // gives 256 + 85 = 341. The cast to uint8_t comes before the widening because char may be
    // signed: in 00 00 01 C1, which is 449, the last byte would otherwise be widened as -63 and
    // spoil the upper bits.
    auto word = [&](size_t at) {
        return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
               (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    // The 24 bytes are the signature (8), the length and name of the first chunk (4 + 4), then
    // width and height (4 + 4). Checking here keeps the reads below, which go up to byte 23,
    // inside the text. The size 0 by 0 stands for a file that is missing its header or is no PNG.
    if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG")
        return {0, 0};
    return {word(16), word(20)};
}

// One session covers every page, because the later steps build on the earlier ones: the balance at
// the end contains the redeemed code, and each page has to close properly for the next tap to find
// its button.
TEST_F(SettingsEndToEndTest, EverySubPageOpensAndAWelfareCodeRaisesTheBalance) {
    const fs::path shots = fs::path(PELORA_BINARY_DIR) / "e2e-shots" / "settings";
    // The folder has to be there before the session starts, since the script only names the files
    // in it.
    fs::create_directories(shots);
    auto shot = [&](const char* name) { return "shot " + (shots / name).string() + "\n"; };

    // The server begins with its own data folder under dir_, so the player is new and the welfare
    // code has not been used. The exact balances below rest on that.
    ServerProcess server(dir_ / "server-data", serverFlags());
    writeSettings(server.address());
    // Texts are typed only after the input's confirm button is visible, so they do not arrive
    // before the field is open. The waits on a reply come before the probes and shots that show
    // its effect. Where a name occurs more than once, the number after it picks which one is
    // meant, as with the second suggestPanel.
    const std::string script = kSignInToLobby +
                               "await tappable Button_role 60\ntap Button_role\n"
                               "await tappable SetButton 60\n"
                               "wait 1\n"
                               "probe CryScore\n"
                               "tap SetButton\n"
                               "wait 1\n" +
                               shot("menu.png") +
                               "await tappable aboutPanel 60\ntap aboutPanel\n"
                               "wait 0.6\n" +
                               shot("about.png") +
                               "probe titleText\n"
                               "await tappable exitPanel 60\ntap exitPanel\n"
                               "wait 0.6\n"
                               "await tappable qaPanel 60\ntap qaPanel\n"
                               "wait 0.6\n" +
                               shot("questions.png") +
                               "probe titleText\n"
                               "await tappable exitPanel 60\ntap exitPanel\n"
                               "wait 0.6\n"
                               "await tappable suggestPanel 60\ntap suggestPanel\n"
                               "wait 0.6\n"
                               "await tappable suggestPanel 2 60\ntap suggestPanel 2\n"
                               "wait 0.3\n"
                               "await visible inputConfirmBtn 60\ntext 抓中的娃娃多久能发货？\n"
                               "wait 0.3\n"
                               "await tappable emailPanel 60\ntap emailPanel\n"
                               "wait 0.3\n"
                               "await visible inputConfirmBtn 60\ntext 13800138000\n"
                               "wait 0.3\n" +
                               shot("feedback.png") +
                               "await tappable uploadPanel 60\ntap uploadPanel\n"
                               "await trace reply addAccusation.json 60\n"
                               "wait 1.5\n"
                               "probe titleText\n"
                               "await tappable InviteCode 60\ntap InviteCode\n"
                               "wait 0.6\n"
                               "await tappable iput_code 60\ntap iput_code\n"
                               "wait 0.3\n"
                               "await visible inputConfirmBtn 60\ntext PELORA2027\n"
                               "wait 0.3\n"
                               "await tappable Share_btn 60\ntap Share_btn\n"
                               "await trace reply changePromCode.json 60\n"
                               "await tappable GetButton 60\n"
                               "wait 1\n" +
                               shot("welfare-granted.png") +
                               "probe name\n"
                               "tap GetButton\n"
                               "wait 0.6\n"
                               "await tappable backBtn 60\ntap backBtn\n"
                               "wait 0.6\n"
                               "await tappable restorePanel 60\ntap restorePanel\n"
                               "wait 0.6\n" +
                               shot("invitation.png") + "probe Iv_code\n" +
                               "await tappable Share_btn 60\ntap Share_btn\n"
                               "wait 1.5\n" +
                               shot("share-card.png") +
                               "await tappable wechatButton 60\ntap wechatButton\n"
                               "wait 1\n" +
                               shot("share-sheet.png") +
                               "await tappable shareSheetClose 60\ntap shareSheetClose\n"
                               "wait 0.5\n"
                               "await tappable exitPanel 60\ntap exitPanel\n"
                               "wait 0.6\n"
                               "await tappable backBtn 60\ntap backBtn\n"
                               "wait 0.6\n"
                               "await tappable exitPanel 60\ntap exitPanel\n"
                               "wait 0.8\n" +
                               shot("user-centre.png") +
                               "probe CryScore\n"
                               "quit\n";
    ASSERT_EQ(runApp("settings", script, "--seed 1"), 0) << readFile(dir_ / "settings.stderr");

    const std::vector<json> probes = linesOf("settings", "probe");
    // In order: the coins, the title on the about page, on the questions page and after the
    // complaint, the welfare message, the player's own code, and the coins again. The size is
    // asserted first because all that follows uses fixed indexes.
    ASSERT_EQ(probes.size(), 7u);
    EXPECT_EQ(probes[0]["text"], "100") << "a new player's coins";
    EXPECT_EQ(probes[1]["text"], "关于");
    EXPECT_EQ(probes[2]["text"], "常见问题");
    EXPECT_EQ(probes[3]["text"], "设置") << "a sent complaint returns to the menu";
    EXPECT_EQ(probes[4]["text"], "恭喜获得30游戏币") << "the welfare code's own message";
    // The player's code is not known beforehand, so only its presence is checked, unlike the other
    // texts.
    const std::string ownCode = probes[5]["text"];
    EXPECT_FALSE(ownCode.empty()) << "the invitation page shows the player's code";
    // 100 coins at the start and 30 from the code make 130, so nothing else in the session may
    // cost or earn coins.
    EXPECT_EQ(probes[6]["text"], "130") << "the user centre shows the 30 coins";

    // What the server was told: the complaint with its phone, and the code.
    bool complaint = false;
    bool code = false;
    // The bodies are searched as text because the envelope uses single quotes and is not JSON. The
    // phone stands there as a bare number although it was typed as text, so the searched piece has
    // no quotes around the digits.
    for (const json& line : linesOf("settings", "request")) {
        const std::string body = line["body"];
        if (line["endpoint"] == "addAccusation.json")
            complaint = body.find("'foreignType':'SUGGEST'") != std::string::npos &&
                        body.find("'userPhone':13800138000") != std::string::npos;
        if (line["endpoint"] == "changePromCode.json")
            code = body.find("'discountCode':'PELORA2027'") != std::string::npos;
    }
    EXPECT_TRUE(complaint) << "the complaint went out as feedback with its phone";
    EXPECT_TRUE(code);

    // The share card was drawn into the data folder at its size, and shared by that path.
    const fs::path card = fs::absolute(dir_ / "app-data") / "shareImage.png";
    // Compares width and height together, so a failure prints both numbers of the pair.
    EXPECT_EQ(pngSize(readFile(card)), (std::pair<uint32_t, uint32_t>{341, 449}));
    bool shared = false;
    for (const json& line : trace("settings")) {
        // Searches the whole line as text, so it does not matter in which field the command and
        // the file name stand; both have to be in the same line.
        if (line.dump().find("SHARE_SNS") != std::string::npos &&
            line.dump().find("shareImage.png") != std::string::npos)
            shared = true;
    }
    EXPECT_TRUE(shared) << "the card went to the share kit";

    // Each shot named in the script is looked at once more on disk; the letters PNG follow the
    // first byte of such a file.
    for (const char* name :
         {"menu.png", "about.png", "questions.png", "feedback.png", "welfare-granted.png",
          "invitation.png", "share-card.png", "share-sheet.png", "user-centre.png"})
        EXPECT_EQ(readFile(shots / name).substr(1, 3), "PNG") << name;
}

}  // namespace
}  // namespace pelora::test
