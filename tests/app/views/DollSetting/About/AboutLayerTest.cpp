/*
 * Checks how the theme's AboutLayer section reaches the about page: its text, its colour and what
 * stays hidden. The theme is swapped through the context and the page created again, so a new
 * theme is judged on a new page. Widgets are then read back by their layout names.
 */
#include "src/app/views/DollSetting/About/AboutLayer.h"

#include <gtest/gtest.h>

#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "tests/app/views/DollSetting/SettingApp.h"

namespace pelora::test {
namespace {

class AboutLayerTest : public ::testing::Test, protected SettingApp {};

TEST_F(AboutLayerTest, ShowsTheThemesAboutTextInFullAndHidesTheCompany) {
    const std::string text = std::string("关于我们。\n") + std::string(40, 'x') + "\n结尾";
    context.setMainDataManager(std::make_shared<MainDataManager>(nlohmann::json{
        {"AboutLayer",
         {{"contentText", text},
          {"businessTextColor", {{"r", 9}, {"g", 8}, {"b", 7}}}}}}.dump()));
    auto page = AboutLayer::create(context);
    auto content = seekWidgetByName<Text>(*page, "contentText");
    auto company = seekWidgetByName<Text>(*page, "companyText");
    EXPECT_EQ(content->string(), text);
    EXPECT_FALSE(company->isVisible());
    EXPECT_EQ(company->textColor(), Color3B(9, 8, 7));
    EXPECT_FALSE(WidgetLookup::findNode(*page, "Image_4")->isVisible());

    // However long the text, all of it can be scrolled to.
    const std::string longText(4000, 'x');
    // This theme has no businessTextColor, so the page must also build without one.
    context.setMainDataManager(std::make_shared<MainDataManager>(
        nlohmann::json{{"AboutLayer", {{"contentText", longText}}}}.dump()));
    page = AboutLayer::create(context);
    auto scroll = seekWidgetByName<ScrollView>(*page, "contentScroll");
    content = seekWidgetByName<Text>(*page, "contentText");
    // The text has to overflow the view, or the checks below would prove nothing about scrolling.
    EXPECT_GT(content->textSize().height, scroll->contentSize().height);
    EXPECT_GE(scroll->innerContainerSize().height, content->textSize().height);
    // The position is taken as the top edge: a text 900 high at 950 in a container of 1000 spans
    // 950 to 50, inside both ends.
    EXPECT_LE(content->positionY(), scroll->innerContainerSize().height);
    EXPECT_GE(content->positionY() - content->textSize().height, 0);
}

TEST_F(AboutLayerTest, ThePackagedThemeHasAnAboutTextAndWithoutOneThePageIsEmpty) {
    auto page = AboutLayer::create(context);
    EXPECT_NE(seekWidgetByName<Text>(*page, "contentText")->string().find("Pelora"),
              std::string::npos);
    // An empty object is a valid theme without the section; the packaged text must not come back
    // as a fallback.
    context.setMainDataManager(std::make_shared<MainDataManager>(std::string("{}")));
    page = AboutLayer::create(context);
    EXPECT_EQ(seekWidgetByName<Text>(*page, "contentText")->string(), "");
}

}  // namespace
}  // namespace pelora::test
