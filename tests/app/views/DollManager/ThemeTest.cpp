/*
 * Checks the theme table that gives the screens their colours and texts, looked up by key and
 * section. The first test walks the shipped configuration through the fixture's file lookup and
 * requires every listed pair to be present in the right form. The others build tables from literal
 * text or a temporary file to fix what counts as absent and when the file is read. Lookups report
 * absence as an empty value or false, so a missing or broken file leaves a table that can still be
 * asked.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"

namespace pelora {
namespace {

// Every pair the screens read, by section.
const std::vector<std::pair<std::string, std::vector<std::string>>> kScreenPairs = {
    {"bottomLayer", {"buttonTextColor"}},
    {"mainUiLayer", {"containTooth", "tagNormalTextColor", "tagSelectTextColor"}},
    {"BannerInfoLayer", {"buttonTextColor", "contentTextColor"}},
    {"roomLayer", {"buttonTextColor", "costTextColor"}},
    {"chargeLayer", {"addTextColor", "moneyTextColor", "numTextColor", "titleTextColor"}},
    {"sureLayer", {"buttonTextColor"}},
    {"LackMoneyLayer", {"buttonTextColor", "contentTextColor"}},
    {"PayAnotherLayer", {"buttonTextColor", "contentTextColor", "inputTextColor"}},
    {"UserLayer", {"coinTextColor", "nameTextColor", "tipTextColor"}},
    {"ActionRecordLayer", {"sendTextColor", "tagNormalTextColor", "tagSelectTextColor"}},
    {"DepositRecordLayer", {"dateTextColor"}},
    {"SendDollLayer", {"buttonTextColor"}},
    {"YiYuanLayer", {"buttonTextColor", "priceTextColor"}},
    {"PostLayer", {"buttonTextColor", "qaTextColor"}},
    {"PostQuestionLayer", {"buttonTextColor", "contentTextColor"}},
    {"AppealConfirm", {"buttonTextColor", "contentTextColor", "inputTextColor", "titleTextColor"}},
    {"InvFriendLayer", {"buttonTextColor", "contentTextColor", "numTextColor"}},
    {"PromCodeLayer", {"buttonTextColor", "contentTextColor", "inputTextColor"}},
    {"ConfirmLayer", {"buttonTextColor", "contentTextColor"}},
    {"CaptureLayer", {"buttonTextColor", "contentTextColor"}},
    {"SuggestLayer", {"buttonTextColor"}},
    {"AboutLayer", {"businessTextColor", "contentText"}},
    {"QALayer", {"contentTextColor", "titleTextColor"}},
};

// The length is compared first, because the subtraction is unsigned and would wrap round for a
// text shorter than the tail.
bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

class ThemeTest : public ::testing::Test, protected test::AppFixture {
  protected:
    // Loads the table anew for each test, through the same file lookup the app uses.
    ThemeTest() { context.setMainDataManager(MainDataManager::load(files)); }
};

TEST_F(ThemeTest, ShippedFileHoldsEveryPairInItsForm) {
    MainDataManager& theme = context.mainDataManager();
    // Stops here if the file is missing, instead of reporting its pairs one by one.
    ASSERT_TRUE(theme.hasTable()) << "config/viewInfoConfig.json was not found or not read";
    size_t pairs = 0;
    for (const auto& [section, keys] : kScreenPairs) {
        for (const std::string& key : keys) {
            ++pairs;
            const auto value = theme.getValueFromViewInfo(key, section);
            ASSERT_TRUE(value) << section << "." << key << " is missing";
            // The key's ending decides the expected form: names ending in Color hold an r, g, b
            // object, while the others, containTooth and contentText, hold texts.
            if (endsWith(key, "Color")) {
                EXPECT_TRUE(MainDataManager::toColor(*value))
                    << section << "." << key << " is not an r, g, b colour: " << value->dump();
            } else {
                EXPECT_TRUE(value->is_string()) << section << "." << key;
            }
        }
    }
    // Guards the list above against an entry lost by accident. Whoever adds or removes a pair
    // there has to change this number too.
    EXPECT_EQ(pairs, 51u);
    EXPECT_TRUE(theme.flagFromViewInfo("containTooth", "mainUiLayer"));
    // The about page is a real text in Chinese, naming the app.
    const auto about = theme.textFromViewInfo("contentText", "AboutLayer");
    ASSERT_TRUE(about);
    EXPECT_NE(about->find("Pelora"), std::string::npos);
    EXPECT_NE(about->find("娃娃"), std::string::npos);
    // The size is in bytes, and a Chinese character takes three in UTF-8, so 200 bytes are roughly
    // 67 characters.
    EXPECT_GT(about->size(), 200u);
}

TEST(MainDataManager, AbsentRules) {
    // The same key stands in Common and in roomLayer with different colours, so a lookup that
    // takes the wrong section shows up.
    const MainDataManager theme(std::optional<std::string>(R"({
        "Common": {"buttonTextColor": {"r": 1, "g": 2, "b": 3}},
        "roomLayer": {"buttonTextColor": {"r": 255, "g": 255, "b": 255}, "flag": "F"},
        "broken": 5
    })"));
    ASSERT_TRUE(theme.hasTable());
    const auto room = theme.getValueFromViewInfo("buttonTextColor", "roomLayer");
    ASSERT_TRUE(room);
    EXPECT_EQ(*room, nlohmann::json::parse(R"({"r": 255, "g": 255, "b": 255})"));
    // An empty section name means Common. The next line shows that an unknown section does not
    // fall back to it, although Common has that key.
    EXPECT_EQ(theme.colorFromViewInfo("buttonTextColor", ""), (Color3B{1, 2, 3}));  // Common
    EXPECT_EQ(theme.getValueFromViewInfo("buttonTextColor", "noSuchLayer"), std::nullopt);
    EXPECT_EQ(theme.getValueFromViewInfo("noSuchKey", "roomLayer"), std::nullopt);
    EXPECT_EQ(theme.getValueFromViewInfo("", "roomLayer"), std::nullopt);
    // The section exists but holds a number instead of an object, which counts as absent and must
    // not throw.
    EXPECT_EQ(theme.getValueFromViewInfo("buttonTextColor", "broken"), std::nullopt);
    EXPECT_FALSE(theme.flagFromViewInfo("flag", "roomLayer"));  // only "T" is on
    EXPECT_FALSE(theme.flagFromViewInfo("missing", "roomLayer"));
}

TEST(MainDataManager, MissingOrUnreadableFileLeavesEveryLookupAbsent) {
    // The four inputs are no file at all, broken JSON, valid JSON that is not an object, and an
    // empty file. All must end in the same state, with no table, and even the Common lookup finds
    // nothing.
    for (const std::optional<std::string>& text :
         {std::optional<std::string>{}, std::optional<std::string>{"{not json"},
          std::optional<std::string>{"[1, 2]"}, std::optional<std::string>{""}}) {
        const MainDataManager theme(text);
        EXPECT_FALSE(theme.hasTable());
        EXPECT_EQ(theme.getValueFromViewInfo("buttonTextColor", "roomLayer"), std::nullopt);
        EXPECT_EQ(theme.getValueFromViewInfo("buttonTextColor", ""), std::nullopt);
    }
}

TEST(MainDataManager, ColoursOutsideTheByteRangeOrNotIntegersAreNotColours) {
    // In order: above 255, below 0, a fraction, a text, a missing channel, and a list in place of
    // an object. Out-of-range values are refused, not clamped.
    const char* bad[] = {R"({"r":256,"g":0,"b":0})", R"({"r":-1,"g":0,"b":0})",
                         R"({"r":1.5,"g":0,"b":0})", R"({"r":"1","g":0,"b":0})",
                         R"({"r":1,"g":0})",         R"([1,2,3])"};
    for (const char* text : bad) {
        EXPECT_EQ(MainDataManager::toColor(nlohmann::json::parse(text)), std::nullopt) << text;
    }
    // Both ends of the range, 0 and 255, are still valid.
    EXPECT_EQ(MainDataManager::toColor(nlohmann::json::parse(R"({"r":0,"g":128,"b":255})")),
              (Color3B{0, 128, 255}));
}

TEST_F(ThemeTest, FileIsReadOnceWhenTheTableIsMade) {
    const auto folder = dataDir() / "theme-once";
    std::filesystem::create_directories(folder / "config");
    const auto file = folder / "config" / "viewInfoConfig.json";
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the file is loaded.
    std::ofstream(file) << R"({"roomLayer": {"costTextColor": {"r": 9, "g": 9, "b": 9}}})";
    // Placed at the front so that this copy is found ahead of the shipped file of the same name.
    files.addSearchPath(folder, /*front=*/true);

    // A table of its own, since the fixture loaded one before the folder was added.
    const auto theme = MainDataManager::load(files);
    EXPECT_EQ(theme->colorFromViewInfo("costTextColor", "roomLayer"), (Color3B{9, 9, 9}));
    // Overwrites the file behind the loaded table. The old colour must still come back, because
    // lookups answer from memory; a changed file takes effect with the next load.
    std::ofstream(file) << R"({"roomLayer": {"costTextColor": {"r": 1, "g": 1, "b": 1}}})";
    EXPECT_EQ(theme->colorFromViewInfo("costTextColor", "roomLayer"), (Color3B{9, 9, 9}));
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace pelora
