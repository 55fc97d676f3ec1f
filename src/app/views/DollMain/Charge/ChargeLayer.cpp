/*
 * Shows the session's purchasable packs as tappable rows cloned from one hidden template, and
 * takes a bought first-charge pack off the list. build() asks charge::visiblePacks for the packs
 * and addRow() fills a row for each; a tap leads to openConfirmation(), which lays a sureLayer
 * over the list. paySus() finds its row by the tag addRow() set and also writes the id into the
 * session's bought list, which the next build() reads. close() slides the content out and then
 * removes the layer.
 */
#include "src/app/views/DollMain/Charge/ChargeLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/Charge/ChargeRules.h"
#include "src/app/views/DollMain/Sure/SureLayer.h"

namespace pelora {

namespace {

constexpr Color3B kFirstChargeText{255, 255, 255};

}  // namespace

std::shared_ptr<chargeLayer> chargeLayer::create(AppContext& context) {
    auto layer = std::make_shared<chargeLayer>(context);
    // build() waits until a shared_ptr owns the layer, because the handlers it installs refer back
    // to the layer weakly.
    layer->build();
    return layer;
}

void chargeLayer::build() {
    const Size window = context_.director().winSize();
    addChild(getBgCover(context_));

    WidgetPtr root = mountLayout(kLayout);
    root_ = root;

    auto title = seekWidgetByName<Text>(root, "Text_1");
    list_ = seekWidgetByName<ListView>(root, "ListView_1");
    auto templ = seekWidgetByName<Widget>(root, "Panel_temple");
    auto closeButton = seekWidgetByName<Button>(root, "Button_close");
    auto num = seekWidgetByName<Text>(templ, "Text_num");
    auto info = seekWidgetByName<Text>(templ, "Text_info");
    auto money = seekWidgetByName<Text>(templ, "Text_money");
    // The results are dropped: these lookups make a layout without the two widgets fail here, even
    // when there is no pack to list.
    seekWidgetByName<ImageView>(templ, "Image_icon");
    seekWidgetByName<ImageView>(templ, "Image_bg");
    list_->setScrollBarEnabled(false);
    templ->setVisible(false);

    // The template is coloured before it is cloned, so every row starts themed.
    const std::pair<const char*, std::shared_ptr<Text>> keys[] = {
        {"titleTextColor", title},
        {"numTextColor", num},
        {"addTextColor", info},
        {"moneyTextColor", money},
    };
    for (const auto& [key, text] : keys) {
        // A key without a theme colour leaves the layout's own colour in place.
        if (auto colour = themeColor(key, kName))
            text->setTextColor(*colour);
    }

    for (const nlohmann::json& pack :
         charge::visiblePacks(context_.session().cashJson(), context_.session().buyedJson()))
        addRow(templ, pack);
    list_->jumpToTop();

    closeButton->addClickEventListener(withWeak(this, [](chargeLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.close();
    }));

    // Up from below the window, decelerating.
    root_->setPosition(root_->position() - Vec2{0, window.height});
    // root_ was lowered by exactly one window height, so the same distance up ends where the
    // layout put it.
    root_->runAction(EaseSineOut::create(MoveBy::create(kTransitionTime, Vec2{0, window.height})));
}

void chargeLayer::addRow(const std::shared_ptr<Widget>& templ, const nlohmann::json& pack) {
    auto row = std::static_pointer_cast<Widget>(templ->clone());
    list_->pushBackCustomItem(row);
    row->setVisible(true);

    auto num = seekWidgetByName<Text>(row, "Text_num");
    auto info = seekWidgetByName<Text>(row, "Text_info");
    auto money = seekWidgetByName<Text>(row, "Text_money");
    num->setString(charge::textOf(pack, "cash_item_count"));
    info->setString(charge::textOf(pack, "cash_item_intro"));
    // value() throws on anything but an object, and visiblePacks passes nothing else. A missing
    // member becomes null, which gives a bare "¥" here and the coin6 icon below.
    money->setString(charge::priceLabel(pack.value("cash_item_price", nlohmann::json())));
    seekWidgetByName<ImageView>(row, "Image_icon")
        ->loadTexture(charge::coinIconFor(pack.value("cash_item_img", nlohmann::json())));

    const nlohmann::json id = pack.value("id", nlohmann::json());
    if (charge::isFirstChargePack(id)) {
        seekWidgetByName<ImageView>(row, "Image_bg")->loadTexture(kFirstChargeBackground);
        for (const auto& text : {num, info, money})
            text->setTextColor(kFirstChargeText);
    }
    // paySus() looks the row up by this tag. An id that is no number sets none, which does no
    // harm: such a pack is never a first-charge one.
    if (std::optional<long long> number = charge::packIdOf(id))
        row->setTag(static_cast<int>(*number));

    row->setTouchEnabled(true);
    // The handler keeps its own copy of the pack, since the vector that visiblePacks returned is
    // gone once build() ends.
    row->addClickEventListener(withWeak(this, [pack](chargeLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.openConfirmation(pack);
    }));
}

void chargeLayer::openConfirmation(const nlohmann::json& pack) {
    addChild(sureLayer::create(context_, pack), kConfirmationZOrder);
}

void chargeLayer::paySus(long long packId) {
    if (!charge::isFirstChargePack(packId))
        return;
    for (size_t i = 0; i < list_->itemCount(); ++i) {
        if (list_->item(i)->tag() == packId) {
            // Removal shifts the later indices, so the loop stops here.
            list_->removeItem(i);
            break;
        }
    }
    // Reached even when no row matched, so the id is recorded either way.
    context_.session().buyedJson().push_back(packId);
}

void chargeLayer::close() {
    // A second tap during the slide would start a second removal.
    if (!beginClosing())
        return;
    const float height = context_.director().winSize().height;
    root_->runAction(EaseSineIn::create(MoveBy::create(kTransitionTime, Vec2{0, -height})));
    // The wait runs on the layer and lasts as long as the slide on root_. The closing is reported
    // while the layer is still in the tree, then it is removed.
    runAction(Sequence::create({DelayTime::create(kTransitionTime),
                                CallFunc::create(withWeak(this, [](chargeLayer& layer) {
                                    reportScreenClosed(layer.context_, layer.self());
                                    layer.removeFromParent();
                                }))}));
}

}  // namespace pelora
