// Every theme key a screen is meant to take reaches its widget, and every tap of the code
// and feedback screens is heard. The theme is the shipped file with each colour replaced by
// one of its own, so a key applied to the wrong widget, or not at all, shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/AppScreens.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/views/DollMain/BannerInfo/BannerInfoLayer.h"
#include "src/app/views/DollMain/Sure/SureLayer.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollSetting/Suggest/SuggestLayer.h"
#include "src/app/views/DollUser/Confirm/ConfirmLayer.h"
#include "src/app/views/DollUser/PostQuestion/PostQuestionLayer.h"
#include "tests/app/look/ScreenApp.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The shipped theme, each colour made unique: the n-th colour of the file is (n, 255 - n, 7).
class ThemeApp : public ScreenApp {
  public:
    // Writes a recoloured copy of the theme to a temporary folder and puts that folder on the
    // search path before loadScreens() loads the data through `files`. The other order would load
    // the shipped colours, and the expectations in `colours` would not match.
    ThemeApp() : ScreenApp("theme-applied") {
        std::ifstream shipped(std::filesystem::path(PELORA_SOURCE_DIR) / "res" / "config" /
                              "viewInfoConfig.json");
        json theme = json::parse(shipped);
        int n = 0;
        // nlohmann::json keeps object keys sorted, so n follows the sorted order of sections and
        // keys, not their order in the text of the file.
        for (auto& [section, keys] : theme.items()) {
            for (auto& [key, value] : keys.items()) {
                // An object with an "r" member counts as a colour; other settings are copied as
                // they are.
                if (value.is_object() && value.contains("r")) {
                    ++n;
                    // `value` refers into `theme`, so this changes what is written below. The
                    // first colour becomes (1, 254, 7) and the 200th (200, 55, 7). The colours
                    // stay distinct up to 255 of them; from the 257th on the bytes would repeat.
                    value = {{"r", n}, {"g", 255 - n}, {"b", 7}};
                    // Kept under "section.key", the form in which the test puts its keys together.
                    colours[section + "." + key] = {static_cast<uint8_t>(n),
                                                    static_cast<uint8_t>(255 - n), 7};
                }
            }
        }
        std::filesystem::create_directories(themeDir / "config");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before anything reads it.
        std::ofstream(themeDir / "config" / "viewInfoConfig.json") << theme.dump(2);
        // The copy has the same relative path as the shipped file, so it takes effect when this
        // folder is searched first.
        files.addSearchPath(themeDir.path(), true);
        loadScreens();
        signInAs("小桃");
        // The sureLayer case takes the first item of this list, so it must hold at least one.
        context.session().cashJson() = json::parse(
            R"([{"id":201,"product_id":"COIN_6","cash_item_price":6,"cash_item_count":60,
                 "cash_item_img":"buy_img_coin3","cash_item_intro":"60游戏币"}])");
        openLobby();
    }

    // Puts the screen over what host already holds and lets time pass, so its colours are read
    // after opening. A null screen fails and returns from here alone.
    void show(const NodePtr& screen) {
        ASSERT_TRUE(screen);
        host->addChild(screen, 10);
        app.advance(1);
    }
    // Counts the click sounds among all effects played since the app was made. The number only
    // grows, so a caller compares it before and after a tap.
    size_t clicks() const {
        size_t count = 0;
        for (const auto& effect : native.effects())
            count += effect.path == kClickButtonSound ? 1 : 0;
        return count;
    }

    // Exists before the constructor's body runs, which writes the theme into it, and lasts as long
    // as the fixture that searches it.
    TempFolder themeDir;
    // The expected colours, by "section.key".
    std::map<std::string, Color3B> colours;
};

const json kRoomRecord = {{"name", "蜂蜜小熊"},
                          {"img", "doll_bear"},
                          {"takeCry", 20},
                          {"machStatus", "FREE"},
                          {"machineModel", {{"machineId", 2001}, {"machineStatus", "FREE"}}},
                          {"crystalNum", 20}};

// One expectation: this widget has the colour of this key.
struct Applied {
    const char* widget;
    const char* key;  // of the screen's own section
    // Decides the type the widget must have: true reads titleColor() of a Button, false reads
    // textColor() of a Text. A widget of the other type fails the test.
    bool title;       // a button's title rather than a text
};

// A screen and what its theme section colours. `section` is the first half of the keys and also
// the test's name, so two entries must not share it; `open` has to leave the widgets in the scene.
struct ScreenCase {
    const char* section;
    std::function<void(ThemeApp&)> open;
    std::vector<Applied> applied;
};

// Screens are made through the registry or, as with sureLayer, PostQuestionLayer, ConfirmLayer and
// BannerInfoLayer, by their own create(). Several widgets may share a key: the three tip texts of
// UserLayer all expect the one tipTextColor.
const ScreenCase kScreens[] = {
    {"roomLayer",
     [](ThemeApp& t) {
         t.show(t.context.screens().makeForRecord("roomLayer", t.context, kRoomRecord));
     },
     {{"Text_6", "buttonTextColor", false}, {"Text_startnum", "costTextColor", false}}},
    {"chargeLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("chargeLayer", t.context)); },
     {{"Text_1", "titleTextColor", false},
      {"Text_num", "numTextColor", false},
      {"Text_info", "addTextColor", false},
      {"Text_money", "moneyTextColor", false}}},
    {"sureLayer",
     [](ThemeApp& t) { t.show(sureLayer::create(t.context, t.context.session().cashJson()[0])); },
     {{"Text_8", "buttonTextColor", false}}},
    {"LackMoneyLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("LackMoneyLayer", t.context)); },
     {{"contentText", "contentTextColor", false},
      {"payAnotherButton", "buttonTextColor", true},
      {"buyButton", "buttonTextColor", true}}},
    {"UserLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("UserLayer", t.context)); },
     {{"name", "nameTextColor", false},
      {"CryScore", "coinTextColor", false},
      {"GetText", "tipTextColor", false},
      {"DepositText", "tipTextColor", false},
      {"FriendText", "tipTextColor", false}}},
    {"DepositRecordLayer",
     [](ThemeApp& t) {
         t.show(t.context.screens().make("DepositRecordLayer", t.context));
         // The date is part of a record, so the list is given one before the test looks for it.
         t.replyAll("queryScoreDetail.json",
                    R"({"success":true,"hasNextPage":false,"scoreDetails":[{"awardValue":60,)"
                    R"("gmtCreate":"2027-01-01 10:00:00","eventType":"DEPOSIT"}]})");
     },
     {{"Deposit_time", "dateTextColor", false}}},
    {"SendDollLayer",
     [](ThemeApp& t) {
         t.show(t.context.screens().makeForRecord(
             "SendDollLayer", t.context, {{"shipText", "小熊等1个娃娃"}, {"actionIdList", {57}}}));
     },
     {{"uploadText", "buttonTextColor", false}}},
    {"PostLayer",
     [](ThemeApp& t) {
         t.show(t.context.screens().makeForRecord("PostLayer", t.context, {{"id", 57}}));
     },
     {{"Text_28", "buttonTextColor", false}, {"Text_30", "qaTextColor", false}}},
    {"PostQuestionLayer",
     [](ThemeApp& t) { t.show(PostQuestionLayer::create(t.context)); },
     {{"Text_28", "buttonTextColor", false},
      {"Text_content_3", "contentTextColor", false},
      {"Text_content_0_0", "contentTextColor", false},
      {"Text_content_1", "contentTextColor", false},
      {"Text_content_2", "contentTextColor", false},
      {"Text_content_2_0", "contentTextColor", false}}},
    {"InvFriendLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("InvFriendLayer", t.context)); },
     {{"iput_code", "contentTextColor", false},
      {"Text_5", "contentTextColor", false},
      {"Iv_code", "numTextColor", false},
      {"Share_btn_0", "buttonTextColor", true},
      {"Share_btn", "buttonTextColor", true}}},
    {"PromCodeLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("PromCodeLayer", t.context)); },
     {{"iput_code", "inputTextColor", false},
      {"Text_5", "contentTextColor", false},
      {"Share_btn", "buttonTextColor", true}}},
    {"ConfirmLayer",
     [](ThemeApp& t) { t.show(ConfirmLayer::create(t.context, "恭喜获得30游戏币")); },
     {{"name", "contentTextColor", false}, {"GetButton", "buttonTextColor", true}}},
    {"CaptureLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("CaptureLayer", t.context)); },
     {{"Text_1", "contentTextColor", false},
      {"Text_1_0", "contentTextColor", false},
      {"Text_7", "buttonTextColor", false}}},
    {"BannerInfoLayer",
     [](ThemeApp& t) {
         t.show(BannerInfoLayer::create(
             t.context,
             {{"name", "福利码"}, {"intro", "x"}, {"image", "banner_1"}, {"touchType", 2}}));
     },
     {{"Text_content", "contentTextColor", false}, {"Share_btn", "buttonTextColor", true}}},
};

class ThemeAppliedTest : public ::testing::TestWithParam<ScreenCase>, protected ThemeApp {};

// Opens one screen and compares its widgets with the unique colours. As red is the colour's number
// n, a wrong value in a failure tells which key the widget took instead.
TEST_P(ThemeAppliedTest, EveryKeyOfTheScreenColoursItsWidget) {
    const ScreenCase& screen = GetParam();
    screen.open(*this);
    for (const Applied& applied : screen.applied) {
        const std::string key = std::string(screen.section) + "." + applied.key;
        SCOPED_TRACE(std::string(applied.widget) + " <- " + key);
        // Separates a key missing from the theme from a widget with the wrong colour; without it
        // at() below would throw.
        ASSERT_TRUE(colours.count(key)) << "the theme file has no " << key;
        // The search starts at the running scene, and the scene keeps the node alive while it is
        // used here.
        Node* node = WidgetLookup::findNode(app.scene(), applied.widget);
        ASSERT_TRUE(node) << "no widget " << applied.widget;
        const Color3B want = colours.at(key);
        Color3B got{};
        if (applied.title) {
            auto* button = dynamic_cast<Button*>(node);
            ASSERT_TRUE(button);
            got = button->titleColor();
        } else {
            auto* text = dynamic_cast<Text*>(node);
            ASSERT_TRUE(text);
            got = text->textColor();
        }
        // A mismatch does not end the loop, so one run reports all wrong colours of a screen. The
        // asserts above do end it, as there is nothing to compare after them.
        EXPECT_EQ(got, want);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, ThemeAppliedTest, ::testing::ValuesIn(kScreens),
                         [](const auto& info) { return std::string(info.param.section); });

// Each control of the code screens and the feedback form is heard when tapped.
struct TapCase {
    const char* screen;
    std::function<void(ThemeApp&)> open;
    std::vector<const char*> controls;
};

const TapCase kTaps[] = {
    {"InvFriendLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("InvFriendLayer", t.context)); },
     {"iput_code", "Share_btn_0", "Share_btn", "backBtn"}},
    {"PromCodeLayer",
     [](ThemeApp& t) { t.show(t.context.screens().make("PromCodeLayer", t.context)); },
     {"iput_code", "Share_btn", "backBtn"}},
    {"SuggestLayer",
     [](ThemeApp& t) { t.show(SuggestLayer::create(t.context)); },
     {"suggestPanel", "emailPanel", "qqPanel", "uploadPanel"}},
};

class ClickSoundTest : public ::testing::TestWithParam<TapCase>, protected ThemeApp {};

// Taps the controls one by one, each on a newly opened screen, since a tap such as the one on
// backBtn may close or cover the screen it was made on.
TEST_P(ClickSoundTest, EveryTapPlaysTheClick) {
    const TapCase& screen = GetParam();
    for (const char* control : screen.controls) {
        SCOPED_TRACE(control);
        // Clears the previous screen, so that the tap finds its control on the new one.
        host->removeAllChildren();
        screen.open(*this);
        // Read after opening, so a sound played while the screen opens is not taken for the tap's.
        const size_t before = clicks();
        app.tap(control);
        // Exactly one more: a silent control fails, and so does one that plays the sound twice.
        EXPECT_EQ(clicks(), before + 1);
        // Whatever the tap opened (a text input, a share card) goes before the next one.
        app.advance(1.5);
    }
}

INSTANTIATE_TEST_SUITE_P(CodeAndFeedbackScreens, ClickSoundTest, ::testing::ValuesIn(kTaps),
                         [](const auto& info) { return std::string(info.param.screen); });

}  // namespace
}  // namespace pelora::test
