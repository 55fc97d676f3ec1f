/*
 * Fills and shows a card about one finished round. build() starts from the round's own data and,
 * when there is a doll id, asks the catalogue reader for that doll's row, which can supply a
 * better name and the picture. Without a row the card still appears, with the given name and no
 * picture. The close button leads to close(), which removes the layer at once, without a slide.
 */
#include "src/app/views/DollMain/LastRound/LastRoundLayer.h"

#include <algorithm>

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/dao/BareNumber.h"

namespace pelora {

namespace {

// The picture's size within its frame: the catalogue's "WxH" fitted inside, the frame's own
// size when the row gives none.
Size fitted(Size frame, const nlohmann::json& imgDetail) {
    if (imgDetail.is_string()) {
        const std::string& text = imgDetail.get_ref<const std::string&>();
        const size_t x = text.find('x');
        if (x != std::string::npos) {
            const auto width = BareNumber::parse(text.substr(0, x));
            const auto height = BareNumber::parse(text.substr(x + 1));
            // Both halves must be numbers above zero, because the scale divides by them; otherwise
            // the frame's size is used.
            if (width && height && *width > 0 && *height > 0) {
                // The smaller ratio lets both sides fit and keeps the proportions. In a 100 by 100
                // frame "200x100" scales by 0.5 to 100 by 50, and "50x25" is enlarged by 2 to the
                // same size.
                const float scale = std::min(frame.width / static_cast<float>(*width),
                                             frame.height / static_cast<float>(*height));
                return {static_cast<float>(*width) * scale, static_cast<float>(*height) * scale};
            }
        }
    }
    return frame;
}

}  // namespace

std::shared_ptr<LastRoundLayer> LastRoundLayer::create(AppContext& context,
                                                       const lastRound::LastRoundCard& card,
                                                       lastRound::CatalogueReader catalogue) {
    auto layer = std::make_shared<LastRoundLayer>(context, std::move(catalogue));
    layer->build(card);
    return layer;
}

LastRoundLayer::LastRoundLayer(AppContext& context, lastRound::CatalogueReader catalogue)
    : Screen(context, kName), catalogue_(std::move(catalogue)) {}

void LastRoundLayer::build(const lastRound::LastRoundCard& card) {
    setContentSize(context_.director().designSize());
    WidgetPtr root = mountLayout(kLayout);

    std::optional<lastRound::CatalogueDoll> doll;
    // An empty reader is skipped, as calling an empty std::function throws. No id, no answer and
    // no usable row all leave doll empty.
    if (card.dollId && catalogue_) {
        if (auto rows = catalogue_(context_, lastRound::dollQuery(*card.dollId)))
            doll = lastRound::catalogueDollOf(*rows);
    }
    // A row with an empty name does not replace the name the card came with.
    const std::string name = doll && !doll->name.empty() ? doll->name : card.dollName;

    seekWidgetByName<Text>(root, "lastRoundTitle")->setString(lastRound::kTitle);
    seekWidgetByName<Text>(root, "lastRoundName")->setString(name);
    seekWidgetByName<Text>(root, "lastRoundTime")->setString(card.time);
    seekWidgetByName<Text>(root, "lastRoundNote")->setString(lastRound::kNote);
    seekWidgetByName<Text>(root, "lastRoundResult")->setString(lastRound::resultText(card.won));
    seekWidgetByName<ImageView>(root, "lastRoundResultPill")
        ->loadTexture(card.won ? "DollMain/LastRoundWon.png" : "DollMain/LastRoundLost.png");

    // Looked up even when no picture follows, so a layout without the frame fails for every card.
    auto frame = seekWidgetByName<Panel>(root, "lastRoundPicture");
    if (doll && !doll->img.empty()) {
        const Size frameSize = frame->contentSize();
        const Size size = fitted(frameSize, doll->imgDetail);
        auto picture = Panel::create();
        picture->setName("lastRoundDoll");
        picture->setContentSize(size);
        // Half of the space left over goes on each side: a 100 by 50 picture in a 100 by 100 frame
        // sits at 0, 25.
        picture->setPosition((frameSize.width - size.width) / 2,
                             (frameSize.height - size.height) / 2);
        frame->addChild(picture);
        downImageUtils(context_, doll->img + ".png", picture);
    }

    seekWidgetByName<Button>(root, "lastRoundClose")
        ->addClickEventListener(withWeak(this, [](LastRoundLayer& layer, Widget&) {
            clickButtonEffect(layer.context_);
            layer.close();
        }));
}

void LastRoundLayer::close() {
    // A second tap must neither report the closing twice nor remove the layer again.
    if (!beginClosing())
        return;
    // Reported first, while the layer is still in the tree.
    reportScreenClosed(context_, self());
    removeFromParent();
}

}  // namespace pelora
