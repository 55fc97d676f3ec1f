/*
 * Runs the confirmation of one coin pack, from the tap that orders it to the coins in the stored
 * balance. build() wires the widgets and observes the payment's two outcomes; confirm() posts the
 * order and notes the coins and pack id at stake. purchase_ then tracks what is owed: pending
 * until an outcome, succeeded during the short delay before paySucceeded() credits it, none once
 * settled. If the layer is cleaned up sooner, it credits a success already heard or passes a
 * pending purchase to a LatePurchase node.
 */
#include "src/app/views/DollMain/Sure/SureLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "platform/storage/Preferences.h"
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
constexpr int kSuccessTimerTag = 1;
constexpr int kFailTimerTag = 2;

// Adds the coins of a paid pack to the stored balance and tells the screens that show it.
void creditPurchase(AppContext& context, long long coins) {
    // The new balance is stored before the notices go out, so an observer that reads it back gets
    // the new figure: "120" with 60 coins is "180" by then.
    Preferences& preferences = context.preferences();
    preferences.setString("crystal", sure::balanceAfter(preferences.getString("crystal"), coins));
    preferences.flush();
    NotificationCenter& centre = context.notifications();
    centre.postObserver("REFRESH_USER_CRYSTAL");
    centre.postObserver("REFRESH_ROOM_CRYSTAL");
    centre.postObserver("NEED_REFRESH_DETAIL_SCORE");
}

void markFirstChargeBought(AppContext& context, long long packId) {
    if (!charge::isFirstChargePack(packId))
        return;
    // This is the session's own list, held by reference, so the push lasts beyond this call. An id
    // already there as an integer is not added twice; a null list iterates as empty and push_back
    // turns it into an array.
    nlohmann::json& bought = context.session().buyedJson();
    for (const nlohmann::json& id : bought) {
        if (id.is_number_integer() && id.get<long long>() == packId)
            return;
    }
    bought.push_back(packId);
}

// The outcome of a purchase whose confirmation has gone: hung on the lobby, it waits for
// the payment's result, credits a success as the confirmation would have, and goes. A
// payment that another screen starts meanwhile takes the result handlers over, as the
// payment service answers only the purchase pending last.
class LatePurchase : public Node {
  public:
    LatePurchase(AppContext& context, long long coins, long long packId)
        : context_(context), coins_(coins), packId_(packId), contextAlive_(context.lifetime()) {}

    // Kept out of the constructor because weakFrom(this) needs a shared_ptr to own the node
    // already.
    void listen() {
        setName("LatePurchase");
        const ObserverOwner owner = weakFrom(this);
        context_.notifications().addObserver(
            kPaySuccess, owner,
            withWeak(this, [](LatePurchase& late, const NotificationParam&) { late.succeeded(); }));
        context_.notifications().addObserver(
            kPayFail, owner, withWeak(this, [](LatePurchase& late, const NotificationParam&) {
                late.removeFromParent();
            }));
    }

    void cleanup() override {
        // context_ is a plain reference and can't show that the context has gone, so the expired
        // token is what keeps this cleanup from touching it.
        if (!contextAlive_.expired()) {
            const ObserverOwner owner = weakFrom(this);
            context_.notifications().removeObserver(kPaySuccess, owner);
            context_.notifications().removeObserver(kPayFail, owner);
        }
        Node::cleanup();
    }

  private:
    void succeeded() {
        // Removal can release the last other reference to this node, and the lines after it still
        // read context_, coins_ and packId_.
        auto keepAlive = self();
        removeFromParent();
        showHud(context_, "付款成功", "SUCCESS");
        creditPurchase(context_, coins_);
        markFirstChargeBought(context_, packId_);
    }

    AppContext& context_;
    long long coins_;
    long long packId_;
    std::weak_ptr<const void> contextAlive_;
};

}  // namespace

// A pack that is not an object becomes an empty one, since value() in confirm() throws on other
// JSON types. build() runs after make_shared because its handlers take weak references to the
// layer.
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
    money->setString(sure::shownPrice(pack_));
    front->setVisible(false);
    line->setVisible(false);

    // Alipay is the one method offered: WeChat Pay's row goes and Alipay takes its place.
    wx->setVisible(false);
    wx->setTouchEnabled(false);
    zfb->setPosition(zfb->position().x, kAlipayY);
    ok->setPosition(ok->position().x, kOkButtonY);
    zfbSelect_->setVisible(true);
    wxSelect_->setVisible(false);

    zfb->setTouchEnabled(true);
    zfb->addClickEventListener(withWeak(this, [](sureLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.chooseAlipay();
    }));
    ok->addClickEventListener(withWeak(this, [](sureLayer& layer, Widget&) { layer.confirm(); }));
    closeButton->addClickEventListener(withWeak(this, [](sureLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.close();
    }));

    NotificationCenter& centre = context_.notifications();
    const ObserverOwner owner = weakFrom(this);
    centre.addObserver(kPaySuccess, owner,
                       withWeak(this, [](sureLayer& layer, const NotificationParam&) {
                           // The success is recorded at once though paySucceeded() runs 0.5
                           // seconds later, so if the layer is removed in between, say after 0.2
                           // seconds, handOverPurchase() still credits the coins.
                           if (layer.purchase_ == Purchase::pending)
                               layer.purchase_ = Purchase::succeeded;
                           pelora::scheduleOnce(layer, bindWeak(&layer, &sureLayer::paySucceeded),
                                                kResultDelay, kSuccessTimerTag);
                       }));
    centre.addObserver(kPayFail, owner,
                       withWeak(this, [](sureLayer& layer, const NotificationParam&) {
                           // With nothing owed any more, leaving after a failure hands nothing
                           // over.
                           if (layer.purchase_ == Purchase::pending)
                               layer.purchase_ = Purchase::none;
                           pelora::scheduleOnce(layer, bindWeak(&layer, &sureLayer::payFailed),
                                                kResultDelay, kFailTimerTag);
                       }));

    // The layout's own text colour stays when there is no data manager or it has no colour for
    // this screen.
    if (context_.hasMainDataManager()) {
        if (auto colour = context_.mainDataManager().colorFromViewInfo("buttonTextColor", kName))
            okText->setTextColor(*colour);
    }

    reportScreenOpened(context_, self());
    // In from above the window, decelerating.
    root_->setPosition(root_->position() + Vec2{0, window.height});
    root_->runAction(EaseSineOut::create(MoveBy::create(kTransitionTime, Vec2{0, -window.height})));
}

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
    // A missing member becomes null here and 0 in coinsOf(), so a pack without a count adds
    // nothing to the balance.
    coinsToAdd_ = sure::coinsOf(pack_.value("cash_item_count", nlohmann::json()));
    packId_ = sure::coinsOf(pack_.value("id", nlohmann::json()));
    purchase_ = Purchase::pending;
}

void sureLayer::paySucceeded() {
    // Settled first: close() leads to cleanup(), where a purchase still marked succeeded would be
    // credited a second time.
    purchase_ = Purchase::none;
    showHud(context_, "付款成功", "SUCCESS");
    if (coinsToAdd_ > 0)
        coinEffect(context_);
    creditPurchase(context_, coinsToAdd_);
    // Only a charge list as parent is told which pack was bought; under another parent the cast
    // gives null and the step is skipped.
    if (auto* list = dynamic_cast<chargeLayer*>(parent()))
        list->paySus(packId_);
    close();
}

void sureLayer::payFailed() {
    showHud(context_, "支付失败", "FAILURE");
}

void sureLayer::close() {
    // A second close during the slide would start a second removal.
    if (closing_)
        return;
    closing_ = true;
    const float height = context_.director().winSize().height;
    // The slide moves the layout alone, while the layer waits the same time and then removes
    // itself. The payment handlers stay on until cleanup(), so a result that arrives during the
    // slide still counts.
    root_->runAction(EaseSineIn::create(MoveBy::create(kTransitionTime, Vec2{0, height})));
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
    // Removal names this layer as owner because handOverPurchase() may just have registered a
    // LatePurchase under the same two names.
    const ObserverOwner owner = weakFrom(this);
    context_.notifications().removeObserver(kPaySuccess, owner);
    context_.notifications().removeObserver(kPayFail, owner);
}

void sureLayer::handOverPurchase() {
    if (purchase_ == Purchase::none || contextAlive_.expired())
        return;
    if (purchase_ == Purchase::succeeded) {
        // Heard, but gone before the short delay ran out.
        creditPurchase(context_, coinsToAdd_);
        markFirstChargeBought(context_, packId_);
    } else if (context_.notifications().isObserverOf(kPaySuccess, weakFrom(this))) {
        // Reached only while this layer is still the success observer; if another screen has taken
        // the handlers over, no LatePurchase is made that would take them back. The lobby is the
        // preferred host and the running scene the fallback.
        std::shared_ptr<Node> host = context_.session().mainLayer();
        if (!host)
            host = context_.director().runningScenePtr();
        if (host) {
            auto late = std::make_shared<LatePurchase>(context_, coinsToAdd_, packId_);
            host->addChild(late);
            late->listen();
        }
    }
    // Cleared so that a repeated cleanup() can't credit the same coins again.
    purchase_ = Purchase::none;
}

void sureLayer::cleanup() {
    // The hand-over comes first: it asks whether this layer still observes PAY_SUCCESS, which
    // dropHandlers() puts an end to.
    handOverPurchase();
    dropHandlers();
    Node::cleanup();
}

}  // namespace pelora
