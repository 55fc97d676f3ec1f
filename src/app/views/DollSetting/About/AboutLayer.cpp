/*
 * Builds the page in one pass: load the layout, put the theme's text and colour into its widgets,
 * then size the scroll area around that text. The measuring must come after the text is set,
 * because the height depends on it.
 */
#include "src/app/views/DollSetting/About/AboutLayer.h"

#include <algorithm>

#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/views/DollManager/MainDataManager.h"

namespace pelora {

std::shared_ptr<AboutLayer> AboutLayer::create(AppContext& context) {
    auto page = std::make_shared<AboutLayer>(context);
    page->build();
    return page;
}

AboutLayer::AboutLayer(AppContext& context) : context_(context) {}

AboutLayer::~AboutLayer() = default;

void AboutLayer::build() {
    setName(kName);
    // The settings' scale applies: the page is laid out in its units.
    WidgetPtr root = context_.loadLayout(kLayout);
    addChild(root);
    setContentSize(root->contentSize());
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    auto content = seekWidgetByName<Text>(base, "contentText");
    auto company = seekWidgetByName<Text>(base, "companyText");
    auto scroll = seekWidgetByName<ScrollView>(base, "contentScroll");

    if (context_.hasMainDataManager()) {
        const MainDataManager& theme = context_.mainDataManager();
        // A theme without this entry clears the text, so the layout's own words are never shown.
        content->setString(theme.textFromViewInfo("contentText", kLayout).value_or(""));
        if (auto colour = theme.colorFromViewInfo("businessTextColor", kLayout))
            company->setTextColor(*colour);
    } else {
        content->setString("");
    }
    company->setVisible(false);
    seekWidgetByName<Widget>(base, "Image_4")->setVisible(false);

    // All of the text, however long: the view scrolls once it no longer fits.
    const float margin = scroll->innerContainerSize().height - content->positionY();
    // The margin is counted twice, above and below the text. With a view 500 high, a margin of 20
    // and text 700 high, the inner height is 740 and the text is placed at 720. Short text keeps
    // the view's own height.
    const float height =
        std::max(scroll->contentSize().height, content->textSize().height + 2 * margin);
    scroll->setInnerContainerSize({scroll->contentSize().width, height});
    content->setPositionY(height - margin);
    scroll->jumpToTop();
}

}  // namespace pelora
