/*
 * Builds QALayer pages from the packaged questions, from small files written on the spot and from
 * no file at all, then compares the list items with what was read. The search paths decide which
 * config/QAConfig-zh.json a page finds, so they are set before the page is created. Empty and
 * broken files both give zero items; only the captured log lines tell them apart.
 */
#include "src/app/views/DollSetting/QA/QALayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/storage/JsonReader.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/app/views/DollSetting/SettingApp.h"
#include "tests/storage/TempFolder.h"

namespace pelora::test {
namespace {

class QALayerTest : public ::testing::Test, protected SettingApp {
  protected:
    // A questions file of the test's own, found before the packaged one.
    void useQuestionsFile(const std::string& text) {
        // An existing folder is no error here, so a test may call this repeatedly.
        std::filesystem::create_directories(folder / "config");
        // The temporary stream truncates the old text and is closed at the end of this statement,
        // so the page created next reads the complete file.
        std::ofstream(folder / "config" / "QAConfig-zh.json") << text;
        files.addSearchPath(folder.path(), true);
    }
    std::vector<std::pair<std::string, std::string>> items(QALayer& page) {
        std::vector<std::pair<std::string, std::string>> out;
        for (const WidgetPtr& item : page.list()->items()) {
            out.emplace_back(seekWidgetByName<Text>(item, "itemTitleText")->string(),
                             seekWidgetByName<Text>(item, "itemContentText")->string());
        }
        return out;
    }

    TempFolder folder;
};

TEST_F(QALayerTest, ListsThePackagedQuestionsInTheFilesOrderInTheThemesColours) {
    context.setMainDataManager(std::make_shared<MainDataManager>(std::string(
        R"({"QALayer": {"titleTextColor": {"r": 1, "g": 2, "b": 3},
                        "contentTextColor": {"r": 4, "g": 5, "b": 6}}})")));
    auto page = QALayer::create(context);
    const auto file = readJson(*files.getStringFromFile("config/QAConfig-zh.json"));
    ASSERT_TRUE(file.is_array());
    // Keeps the comparison below from passing on two empty or nearly empty lists.
    ASSERT_GE(file.size(), 10u);
    std::vector<std::pair<std::string, std::string>> expected;
    // at() throws on a missing key, so a packaged entry without a question or answer fails the
    // test.
    for (const auto& entry : file)
        expected.emplace_back(entry.at("question"), entry.at("answer"));
    EXPECT_EQ(items(*page), expected);
    EXPECT_TRUE(logLines.empty());

    for (const WidgetPtr& item : page->list()->items()) {
        auto title = seekWidgetByName<Text>(item, "itemTitleText");
        auto content = seekWidgetByName<Text>(item, "itemContentText");
        EXPECT_EQ(title->textColor(), Color3B(1, 2, 3));
        EXPECT_EQ(content->textColor(), Color3B(4, 5, 6));
        EXPECT_TRUE(item->isVisible());
        // The item grows with its texts: the answer stays inside it, below the question.
        auto bottomOf = [](Text& text) {
            // Works for any anchor: at position 100 with anchor 0.5 and height 40 the bottom is
            // 100 - 20 = 80.
            return text.positionY() - text.anchorPoint().y * text.textSize().height;
        };
        const float titleBottom = bottomOf(*title);
        const float titleTop = titleBottom + title->textSize().height;
        const float contentBottom = bottomOf(*content);
        const float contentTop = contentBottom + content->textSize().height;
        EXPECT_LE(contentTop, titleBottom) << title->string();
        EXPECT_GT(contentBottom, 0) << title->string();
        EXPECT_LT(titleTop, item->contentSize().height) << title->string();
        // The card's pieces close up over the item's whole height, the body stretched
        // between the round edges, so no item shows a gap or a squashed corner.
        auto top = seekWidgetByName<Widget>(item, "itemCardTop");
        auto body = seekWidgetByName<Widget>(item, "itemCardBody");
        auto bottom = seekWidgetByName<Widget>(item, "itemCardBottom");
        auto topOf = [](Widget& piece) {
            // The counterpart of bottomOf: position 100, anchor 0.5 and height 40 give a top of
            // 100 + 20 = 120.
            return piece.positionY() + (1 - piece.anchorPoint().y) * piece.contentSize().height;
        };
        // The chain runs downwards from the item's top edge to 0. In an item 120 high the top
        // piece covers 120 to 104, the body 104 to 20 and the bottom piece 20 to 0, so only the
        // body may change with the text.
        EXPECT_FLOAT_EQ(topOf(*top), item->contentSize().height) << title->string();
        EXPECT_FLOAT_EQ(topOf(*body), topOf(*top) - top->contentSize().height);
        EXPECT_FLOAT_EQ(topOf(*bottom), topOf(*body) - body->contentSize().height);
        EXPECT_FLOAT_EQ(topOf(*bottom) - bottom->contentSize().height, 0);
        EXPECT_FLOAT_EQ(top->contentSize().height, 16);
        EXPECT_FLOAT_EQ(bottom->contentSize().height, 20);
    }
    EXPECT_FALSE(WidgetLookup::findNode(*page, "basePanel")->getChildByName("itemPanelCopy"))
        << "the template is taken out of the page";
}

TEST_F(QALayerTest, AnEmptyFileGivesAnEmptyListAndAnOrderedOneItsOrder) {
    useQuestionsFile("[]");
    EXPECT_EQ(QALayer::create(context)->list()->itemCount(), 0u);
    EXPECT_TRUE(logLines.empty());

    // Neither the questions nor the answers are in sorted order, so sorting by either would show.
    useQuestionsFile(R"([{"question":"乙","answer":"2"},{"question":"甲","answer":"1"},
                         {"question":"丙","answer":"3"}])");
    auto page = QALayer::create(context);
    EXPECT_EQ(items(*page), (std::vector<std::pair<std::string, std::string>>{
                                {"乙", "2"}, {"甲", "1"}, {"丙", "3"}}));
}

TEST_F(QALayerTest, ABrokenOrMissingFileGivesAnEmptyListAndAnErrorLineEvenWithoutDebugLog) {
    // With debug printing off, the line expected below cannot depend on it.
    ASSERT_FALSE(context.diagnostics().couldPrint());
    useQuestionsFile("[{\"question\":\"a\",");
    auto page = QALayer::create(context);
    EXPECT_EQ(page->list()->itemCount(), 0u);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("QAConfig-zh.json"), std::string::npos) << logLines[0];

    // Without any questions file: only the layouts and pictures are there.
    TempFolder bare;
    std::filesystem::create_directories(bare / "layouts");
    std::filesystem::copy_file(
        std::filesystem::path(PELORA_SOURCE_DIR) / "res/layouts/QALayer.json",
        bare / "layouts/QALayer.json");
    // Replaces the whole list, which drops the packaged config and also the folder with the broken
    // file; with that one left, the file would still be found.
    files.setSearchPaths({bare.path(), std::filesystem::path(PELORA_BINARY_DIR) / "res"});
    // Drops the broken file's line, so the count below belongs to the second page alone.
    logLines.clear();
    EXPECT_EQ(QALayer::create(context)->list()->itemCount(), 0u);
    ASSERT_EQ(logLines.size(), 1u);
    EXPECT_NE(logLines[0].find("not found"), std::string::npos) << logLines[0];
}

}  // namespace
}  // namespace pelora::test
