#include "src/app/views/DollSetting/QA/QALayer.h"

#include "platform/storage/FileUtils.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/views/DollSetting/QA/QARules.h"

namespace pelora {

namespace {

// The template's margins, so that an item grows with its texts and keeps the look the
// layout gave it: space above the question, between question and answer, below the answer.
struct ItemMargins {
    float top = 0;
    float between = 0;
    float bottom = 0;
};

ItemMargins marginsOf(Widget& item, Text& title, Text& content) {
    const float height = item.contentSize().height;
    const float titleTop =
        title.positionY() + (1 - title.anchorPoint().y) * title.textSize().height;
    const float titleBottom = titleTop - title.textSize().height;
    const float contentTop =
        content.positionY() + (1 - content.anchorPoint().y) * content.textSize().height;
    const float contentBottom = contentTop - content.textSize().height;
    return {height - titleTop, titleBottom - contentTop, contentBottom};
}

void fitItem(Widget& item, Text& title, Text& content, const ItemMargins& margins) {
    const float titleHeight = title.textSize().height;
    const float contentHeight = content.textSize().height;
    const float height =
        margins.top + titleHeight + margins.between + contentHeight + margins.bottom;
    // The card is drawn in three pieces so that its round corners keep their shape: the
    // bottom edge stays, the body between the edges stretches, and whatever else the item
    // holds (the top edge, the badge) keeps its distance from the top.
    const float grown = height - item.contentSize().height;
    const NodePtr body = item.getChildByName("itemCardBody");
    const NodePtr bottom = item.getChildByName("itemCardBottom");
    for (const NodePtr& child : item.children()) {
        if (child == body)
            child->setContentSize(
                {child->contentSize().width, child->contentSize().height + grown});
        else if (child != bottom && child.get() != &title && child.get() != &content)
            child->setPositionY(child->positionY() + grown);
    }
    item.setContentSize({item.contentSize().width, height});
    const float titleTop = height - margins.top;
    title.setPositionY(titleTop - (1 - title.anchorPoint().y) * titleHeight);
    const float contentTop = titleTop - titleHeight - margins.between;
    content.setPositionY(contentTop - (1 - content.anchorPoint().y) * contentHeight);
}

}  // namespace

std::shared_ptr<QALayer> QALayer::create(AppContext& context) {
    auto page = std::make_shared<QALayer>(context);
    page->build();
    return page;
}

QALayer::QALayer(AppContext& context) : Screen(context, kName) {}

QALayer::~QALayer() = default;

void QALayer::build() {
    // The settings' scale applies: the page is laid out in its units.
    WidgetPtr root = mountLayout(kLayout, Fit::Parent);
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    list_ = seekWidgetByName<ListView>(base, "itemListView");
    template_ = seekWidgetByName<Widget>(base, "itemPanelCopy");
    seekWidgetByName<Text>(template_, "itemTitleText");
    seekWidgetByName<Text>(template_, "itemContentText");
    for (const char* piece : {"itemCardTop", "itemCardBody", "itemCardBottom"})
        seekWidgetByName<Widget>(template_, piece);
    template_->removeFromParent(false);
    // Before any item is made, so that every copy has the colours.
    applyTheme();
    fill();
}

void QALayer::applyTheme() {
    applyThemeColor(*seekWidgetByName<Text>(template_, "itemTitleText"), "titleTextColor", kLayout);
    applyThemeColor(*seekWidgetByName<Text>(template_, "itemContentText"), "contentTextColor",
                    kLayout);
}

void QALayer::fill() {
    const qa::QuestionList file =
        qa::readQuestions(context_.fileUtils().getStringFromFile(qa::kQuestionsFile));
    // Not a debug line: a help page without its questions is a fault to be found.
    for (const std::string& problem : file.problems)
        context_.diagnostics().writeLog("questions: " + problem);

    auto templateTitle = seekWidgetByName<Text>(template_, "itemTitleText");
    auto templateContent = seekWidgetByName<Text>(template_, "itemContentText");
    const ItemMargins margins = marginsOf(*template_, *templateTitle, *templateContent);
    for (const qa::Question& entry : file.questions) {
        auto item = std::dynamic_pointer_cast<Widget>(template_->clone());
        item->setVisible(true);
        auto title = seekWidgetByName<Text>(item, "itemTitleText");
        auto content = seekWidgetByName<Text>(item, "itemContentText");
        title->setString(entry.question);
        content->setString(entry.answer);
        fitItem(*item, *title, *content, margins);
        list_->pushBackCustomItem(item);
    }
}

}  // namespace pelora
