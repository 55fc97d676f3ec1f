/*
 * Builds the about page in one pass when it is created: it mounts the layout, fills in the theme's
 * text, hides the widgets the page does not show and sizes the scroll area to the text.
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

AboutLayer::AboutLayer(AppContext& context) : Screen(context, kName) {}

AboutLayer::~AboutLayer() = default;

void AboutLayer::build() {
    // The settings' scale applies: the page is laid out in its units.
    WidgetPtr root = mountLayout(kLayout, Fit::Parent);
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    auto content = seekWidgetByName<Text>(base, "contentText");
    auto company = seekWidgetByName<Text>(base, "companyText");
    auto scroll = seekWidgetByName<ScrollView>(base, "contentScroll");

    // Without a theme table or this key the text becomes empty, replacing whatever the layout
    // held.
    content->setString(
        context_.hasMainDataManager()
            ? context_.mainDataManager().textFromViewInfo("contentText", kLayout).value_or("")
            : "");
    applyThemeColor(*company, "businessTextColor", kLayout);
    company->setVisible(false);
    seekWidgetByName<Widget>(base, "Image_4")->setVisible(false);

    // All of the text, however long: the view scrolls once it no longer fits.
    const float margin = scroll->innerContainerSize().height - content->positionY();
    // Needs the final text, as its size decides the height. With a margin of 20 and a view 600
    // high, a text of 900 gives 940, and one of 100 keeps 600.
    const float height =
        std::max(scroll->contentSize().height, content->textSize().height + 2 * margin);
    scroll->setInnerContainerSize({scroll->contentSize().width, height});
    // Heights count from the bottom, so the text moves up with the new top edge.
    content->setPositionY(height - margin);
    scroll->jumpToTop();
}

}  // namespace pelora
