#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/EndToEndSession.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kDolls = 17;

// A signed-in player's lobby with the demo catalogue: the cards of two tabs as the program
// lays them out, and the details of every banner kind. The shots stay in the build folder
// (e2e-shots/lobby/) for a person to look at.
class LobbyEndToEndTest : public EndToEndSession {
  protected:
    LobbyEndToEndTest() : EndToEndSession("lobby") {}

    static std::string probes(const char* name, int count) {
        std::string lines;
        for (int i = 1; i <= count; ++i)
            lines += "probe " + std::string(name) + " " + std::to_string(i) + "\n";
        return lines;
    }

    // The probe lines of one widget name, in the order they were written, from `from` on.
    static std::vector<json> probed(const std::vector<json>& lines, const std::string& name,
                                    size_t from = 0, size_t count = kDolls) {
        std::vector<json> out;
        size_t seen = 0;
        for (const json& line : lines) {
            if (line["kind"] != "probe" || line["name"] != name)
                continue;
            if (seen++ >= from && out.size() < count)
                out.push_back(line);
        }
        return out;
    }

    // The dolls whose titles stand inside the window, left column then right, top down.
    static std::vector<std::string> onScreen(const std::vector<json>& titles, float column) {
        std::vector<std::pair<float, std::string>> found;
        for (const json& t : titles) {
            const float x = t["x"], y = t["y"];
            if (t["found"] && x >= 0 && x < 750 && std::fabs(x - column) < 1)
                found.push_back({-y, t["text"]});
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> names;
        for (auto& f : found)
            names.push_back(f.second);
        return names;
    }
};

TEST_F(LobbyEndToEndTest, TheDemoCatalogueFillsTwoColumnsPerTabAndEveryBannerOpens) {
    ServerProcess server(dir_ / "server-data", serverFlags());
    writeSettings(server.address());
    const fs::path shots = fs::path(PELORA_BINARY_DIR) / "e2e-shots" / "lobby";
    fs::create_directories(shots);

    // The cards take their heights from their pictures, which come from the server one by
    // one after the list; a picture's arrival writes no trace line, so they get 3 s more.
    std::string script = kSignInToLobby + "wait 3\n" + "shot " +
                         (shots / "lobby-tab1.png").string() + "\n" + probes("Text_use_0", kDolls) +
                         probes("Panel_temple", kDolls) +
                         "await tappable tagPanelCopy 2 60\ntap tagPanelCopy 2\n"
                         "wait 1\n"
                         "shot " +
                         (shots / "lobby-tab2.png").string() + "\n" + probes("Text_use_0", kDolls) +
                         "await tappable tagPanelCopy 1 60\ntap tagPanelCopy 1\n"
                         "wait 1\n";
    for (int banner = 1; banner <= 4; ++banner) {
        // The strip turns every 3 s on the app's clock, which the script's waits count too, and
        // nothing here waits on the server: 1 s on the details and 2.6 s back in the lobby put
        // the next tap on the next banner.
        script +=
            "await tappable listNode 60\ntap listNode\n"
            "wait 1\n"
            "shot " +
            (shots / ("banner-details-" + std::to_string(banner) + ".png")).string() +
            "\n"
            "probe Text_title\n"
            "await tappable backBtn 60\ntap backBtn\n"
            "wait 2.6\n";
    }
    script += "quit\n";
    ASSERT_EQ(runApp("lobby", script, "--seed 1 --local-hour 10"), 0)
        << readFile(dir_ / "lobby.stderr");
    const std::vector<json> lines = trace("lobby");

    // Tab 1 holds its own group and the duck that names none; free machines first, then
    // busy ones, then the hamster without a machine, each class by weight.
    const std::vector<json> titles = probed(lines, "Text_use_0");
    ASSERT_EQ(titles.size(), static_cast<size_t>(kDolls));
    EXPECT_EQ(onScreen(titles, 32), (std::vector<std::string>{"蜂蜜小熊", "招财喵", "橘子小狐"}));
    EXPECT_EQ(onScreen(titles, 398), (std::vector<std::string>{"奶糖兔兔", "嘎嘎鸭", "仓鼠球球"}));
    // The octopus's group has no tab: it is never in view.
    for (const json& t : titles) {
        if (t["text"] == "章鱼小丸") {
            EXPECT_LT(static_cast<float>(t["x"]), 0.0f);
        }
    }

    // Card sizes follow the pictures: 180 wide, 205 plus the picture's extra height, at
    // the layout's scale of 2.
    std::map<std::string, float> heights;
    const std::vector<json> cards = probed(lines, "Panel_temple");
    ASSERT_EQ(cards.size(), titles.size());
    for (size_t i = 0; i < cards.size(); ++i) {
        EXPECT_FLOAT_EQ(cards[i]["width"], 360) << titles[i]["text"];
        heights[titles[i]["text"]] = cards[i]["height"];
    }
    EXPECT_NEAR(heights["梦幻独角兽"], 2 * 371, 0.01);                          // 357 x 664
    EXPECT_NEAR(heights["嘎嘎鸭"], 2 * 217.5, 0.01);                            // square
    EXPECT_NEAR(heights["蓝蓝鲸"], 2 * (205 + 178.5 * 240 / 360 - 166), 0.01);  // wide

    const std::vector<json> tab2 = probed(lines, "Text_use_0", kDolls);
    // The wide whale leaves the right column short, so the frog goes left under the koala.
    EXPECT_EQ(onScreen(tab2, 32), (std::vector<std::string>{"树袋熊", "呱呱蛙", "企鹅宝宝"}));
    EXPECT_EQ(onScreen(tab2, 398), (std::vector<std::string>{"小黄鸡", "蓝蓝鲸", "咩咩羊"}));

    // Four taps on the turning strip open four different banners: one of each kind.
    std::set<std::string> opened;
    for (const json& t : probed(lines, "Text_title", 0, 4)) {
        EXPECT_TRUE(t["found"]);
        opened.insert(t.value("text", ""));
    }
    EXPECT_EQ(opened,
              (std::set<std::string>{"开业全场折扣", "首充特惠", "福利码兑换", "找人代付"}));
    for (const char* shot : {"lobby-tab1.png", "lobby-tab2.png", "banner-details-4.png"})
        EXPECT_EQ(readFile(shots / shot).substr(1, 3), "PNG") << shot;
}

}  // namespace
}  // namespace pelora::test
