/*
 * Shows one coin pack for confirmation and carries its purchase through to the stored balance.
 * confirm() posts the purchase and remembers its coins and pack id; the outcome comes back as a
 * notification, and a short timer then runs paySucceeded() or payFailed(). Success saves the new
 * balance, tells the other screens and closes. The panel slides in and out while the layer itself
 * stays in place, and cleanup() takes the observers off again.
 */
#include "src/app/views/DollMain/Sure/SureLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/Charge/ChargeLayer.h"
#include "src/app/views/DollMain/Charge/ChargeRules.h"
#include "src/app/views/DollMain/Sure/SureRules.h"
#include "src/app/views/DollManager/MainDataManager.h"

namespace pelora {

namespace {

constexpr const char* kPaySuccess = "PAY_SUCCESS";
constexpr const char* kPayFail = "PAY_FAIL";
// Separate tags keep the success timer and the failure timer apart.
constexpr int kSuccessTimerTag = 1;
constexpr int kFailTimerTag = 2;

}  // namespace

// A pack that is not an object is replaced by an empty one, because the value() calls in confirm()
// would throw on any other JSON type. build() runs after make_shared since its handlers need weak
// pointers to a layer that already has an owner.
std::shared_ptr<sureLayer> sureLayer::create(AppContext& context, const nlohmann::json& pack) {
    auto layer =
        std::make_shared<sureLayer>(context, pack.is_object() ? pack : nlohmann::json::object());
    layer->build();
    return layer;
}

sureLayer::sureLayer(AppContext& context, const nlohmann::json& pack)
    : context_(context), pack_(pack), contextAlive_(context.lifetime()) {}

sureLayer::~sureLayer() = default;

void sureLayer::build() {
    setName(kName);
    const Size window = context_.director().winSize();
    setContentSize(window);
    // It keeps touches off the list below without dimming it a second time.
    auto cover = getBgCover(context_);
    cover->setBackgroundOpacity(0);
    addChild(cover);

    WidgetPtr root = context_.loadLayout(kLayout);
    root->setScale(kLayoutScale);
    addChild(root);
    // The slides move this node and not the layer, so the touch cover stays over the whole window
    // while the panel travels.
    root_ = root;

    auto title = seekWidgetByName<Text>(root, "Text_1");
    auto closeButton = seekWidgetByName<Button>(root, "Button_close");
    auto info = seekWidgetByName<Text>(root, "Text_info");
    auto money = seekWidgetByName<Text>(root, "Text_money");
    auto front = seekWidgetByName<Text>(root, "Front_money");
    auto line = seekWidgetByName<Panel>(root, "linePanel");
    auto zfb = seekWidgetByName<Widget>(root, "Image_zfb");
    auto wx = seekWidgetByName<Widget>(root, "Image_wx");
    zfbSelect_ = seekWidgetByName<Widget>(root, "Image_zfbselect");
    wxSelect_ = seekWidgetByName<Widget>(root, "Image_wxselect");
    auto ok = seekWidgetByName<Button>(root, "Button_ok");
    auto okText = seekWidgetByName<Text>(root, "Text_8");

    if (!context_.session().isAndroid()) {
        title->setPosition(title->position() - Vec2{0, kTitleDrop});
        closeButton->setPosition(closeButton->position() - Vec2{0, kTitleDrop});
    }

    info->setString(charge::textOf(pack_, "cash_item_intro"));
    // `struck` is present only for the half-price pack; otherwise the second price and its line
    // are hidden together.
    const sure::PriceDisplay price = sure::priceDisplay(pack_);
    money->setString(price.money);
    front->setVisible(price.struck.has_value());
    line->setVisible(price.struck.has_value());
    if (price.struck) {
        // The text has to be set before the line is sized, because the label's width follows from
        // it.
        front->setString(*price.struck);
        // The strike line runs across the whole struck price, however long it is.
        line->setContentSize({front->contentSize().width + 6, line->contentSize().height});
    }

    // Alipay is the one method offered: WeChat Pay's row goes and Alipay takes its place.
    wx->setVisible(false);
    wx->setTouchEnabled(false);
    zfb->setPosition(zfb->position().x, kAlipayY);
    ok->setPosition(ok->position().x, kOkButtonY);
    zfbSelect_->setVisible(true);
    wxSelect_->setVisible(false);

    zfb->setTouchEnabled(true);
    // The handlers hold the layer weakly, so a button inside the layer does not keep it alive.
    zfb->addClickEventListener(withWeak(this, [](sureLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.chooseAlipay();
    }));
    // confirm() plays the click sound itself, unlike chooseAlipay() and close(); adding it here
    // would play it twice.
    ok->addClickEventListener(withWeak(this, [](sureLayer& layer, Widget&) { layer.confirm(); }));
    closeButton->addClickEventListener(withWeak(this, [](sureLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.close();
    }));

    NotificationCenter& centre = context_.notifications();
    // dropHandlers() builds its owner the same way, and the names and owner must match there for
    // the observers to be removed.
    const ObserverOwner owner = weakFrom(this);
    // The notification only starts a timer, so the balance changes kResultDelay (half a second)
    // later and not during the post.
    centre.addObserver(kPaySuccess, owner,
                       withWeak(this, [](sureLayer& layer, const NotificationParam&) {
                           pelora::scheduleOnce(layer, bindWeak(&layer, &sureLayer::paySucceeded),
                                                kResultDelay, kSuccessTimerTag);
                       }));
    centre.addObserver(kPayFail, owner,
                       withWeak(this, [](sureLayer& layer, const NotificationParam&) {
                           pelora::scheduleOnce(layer, bindWeak(&layer, &sureLayer::payFailed),
                                                kResultDelay, kFailTimerTag);
                       }));

    // The manager may not exist yet and may have no colour for this screen; in both cases the
    // button text keeps the colour from the layout.
    if (context_.hasMainDataManager()) {
        if (auto colour = context_.mainDataManager().colorFromViewInfo("buttonTextColor", kName))
            okText->setTextColor(*colour);
    }

    reportScreenOpened(context_, self());
    // In from above the window, decelerating.
    root_->setPosition(root_->position() + Vec2{0, window.height});
    root_->runAction(EaseSineOut::create(MoveBy::create(kTransitionTime, Vec2{0, -window.height})));
}

// payType_ is what confirm() sends, so it has to change together with the two selection marks.
void sureLayer::chooseAlipay() {
    payType_ = "alipay";
    zfbSelect_->setVisible(true);
    wxSelect_->setVisible(false);
}

void sureLayer::confirm() {
    clickButtonEffect(context_);
    // Every tap is a purchase of its own; the outcome that comes back credits the pack
    // confirmed last.
    context_.notifications().postObserver("CASH_ITEM_ON_TOUCH",
                                          sure::purchaseRecord(payType_, pack_));
    // A missing member reads as null and counts as 0. These are set after the post, yet even an
    // outcome posted during that call finds them ready, because paySucceeded() waits for its
    // timer.
    coinsToAdd_ = sure::coinsOf(pack_.value("cash_item_count", nlohmann::json()));
    packId_ = sure::coinsOf(pack_.value("id", nlohmann::json()));
}

// Runs in a fixed order: the balance is stored before the screens are told to refresh, so one that
// reads it at once gets the new value. With "100" stored and 60 coins confirmed, "160" is saved.
void sureLayer::paySucceeded() {
    showHud(context_, "付款成功", "SUCCESS");
    if (coinsToAdd_ > 0)
        coinEffect(context_);
    Preferences& preferences = context_.preferences();
    preferences.setString("crystal",
                          sure::balanceAfter(preferences.getString("crystal"), coinsToAdd_));
    preferences.flush();
    NotificationCenter& centre = context_.notifications();
    centre.postObserver("REFRESH_USER_CRYSTAL");
    centre.postObserver("REFRESH_ROOM_CRYSTAL");
    centre.postObserver("NEED_REFRESH_DETAIL_SCORE");
    // The cast gives null when the parent is not the charge list, and the list update is then
    // skipped.
    if (auto* list = dynamic_cast<chargeLayer*>(parent()))
        list->paySus(packId_);
    close();
}

// The layer stays open and the remembered coins stay set; the next confirm() overwrites them.
void sureLayer::payFailed() {
    showHud(context_, "支付失败", "FAILURE");
}

void sureLayer::close() {
    // A second close during the slide would start a second removal.
    if (closing_)
        return;
    // Nothing sets this back to false, so a layer that has begun to close cannot be used again.
    closing_ = true;
    const float height = context_.director().winSize().height;
    root_->runAction(EaseSineIn::create(MoveBy::create(kTransitionTime, Vec2{0, height})));
    // The wait runs on the layer and lasts as long as the panel's slide, so removal comes once the
    // panel is out of sight. The closing is reported first, while the layer is still attached to
    // its parent.
    runAction(Sequence::create(
        {DelayTime::create(kTransitionTime), CallFunc::create(withWeak(this, [](sureLayer& layer) {
             reportScreenClosed(layer.context_, layer.self());
             layer.removeFromParent();
         }))}));
}

void sureLayer::dropHandlers() {
    // The scene is cleaned up last when the run ends, after the context has gone.
    if (contextAlive_.expired())
        return;
    const ObserverOwner owner = weakFrom(this);
    context_.notifications().removeObserver(kPaySuccess, owner);
    context_.notifications().removeObserver(kPayFail, owner);
}

// The observers are removed here and not in the destructor, where a weak pointer to the layer
// would already have expired and could no longer identify the owner. The base call must stay, as
// this override replaces Node's own cleanup.
void sureLayer::cleanup() {
    dropHandlers();
    Node::cleanup();
}

}  // namespace pelora
