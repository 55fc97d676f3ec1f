#include "src/app/views/DollMain/YiYuan/YiYuanLayer.h"

#include <utility>

#include "native/SqliteManager.h"
#include "platform/base/Lifetime.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/PayService.h"
#include "src/app/common/Transitions.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/views/DollMain/Room/RoomHost.h"

namespace pelora {

using yiyuan::PayMethod;

namespace {

constexpr int kPayGuardTag = 7702;

}  // namespace

std::shared_ptr<YiYuanLayer> YiYuanLayer::create(AppContext& context, std::string machineId) {
    auto screen = std::make_shared<YiYuanLayer>(context, std::move(machineId));
    screen->build();
    return screen;
}

std::shared_ptr<Node> YiYuanLayer::createForRoom(AppContext& context, Node* opener) {
    // The result card asks for the offer while its room is still open, and the room is the
    // one place that knows which machine was just played. Its id is read now, so the offer
    // stays the one of that round whatever the room does next.
    const auto* room = dynamic_cast<const RoomHost*>(opener);
    std::string machineId = room ? room->machineId() : std::string();
    if (!BareNumber(machineId).isNumber()) {
        showHud(context, kNoOfferToast, "FAILURE");
        return nullptr;
    }
    return create(context, std::move(machineId));
}

YiYuanLayer::YiYuanLayer(AppContext& context, std::string machineId)
    : Screen(context, kName), machineId_(std::move(machineId)), dao_(context.daoEnvironment()) {}

YiYuanLayer::~YiYuanLayer() = default;

void YiYuanLayer::build() {
    root_ = mountLayout(kLayout);
    auto base = seekWidgetByName<Widget>(root_, "basePanel");
    pictureFrame_ = seekWidgetByName<Panel>(base, "dollImagePanel");
    nameText_ = seekWidgetByName<Text>(base, "dollNameText");
    priceText_ = seekWidgetByName<Text>(base, "priceText");
    timeText_ = seekWidgetByName<Text>(base, "timeText");
    auto alipayPanel = seekWidgetByName<Widget>(base, "alipayPanel");
    auto wePanel = seekWidgetByName<Widget>(base, "wePanel");
    aliCheck_ = seekWidgetByName<Widget>(alipayPanel, "alicheck");
    weCheck_ = seekWidgetByName<Widget>(wePanel, "wecheck");
    buyButton_ = seekWidgetByName<Button>(base, "buyButton");
    auto closeButton = seekWidgetByName<Button>(base, "closeButton");

    // Nothing is offered until the server has said what.
    nameText_->setString("");
    priceText_->setString("");
    timeText_->setString("");
    buyButton_->setVisible(false);
    choosePayMethod(PayMethod::alipay);

    applyThemeColor(*priceText_, "priceTextColor", kLayout);
    applyThemeColor(*buyButton_, "buttonTextColor", kLayout);

    auto tapped = [this](const std::shared_ptr<Widget>& widget, auto action) {
        widget->setTouchEnabled(true);
        widget->addClickEventListener(withWeak(this, [action](YiYuanLayer& screen, Widget&) {
            clickButtonEffect(screen.context_);
            action(screen);
        }));
    };
    tapped(alipayPanel, [](YiYuanLayer& screen) { screen.choosePayMethod(PayMethod::alipay); });
    tapped(wePanel, [](YiYuanLayer& screen) { screen.choosePayMethod(PayMethod::wepay); });
    tapped(buyButton_, [](YiYuanLayer& screen) { screen.buy(); });
    tapped(closeButton, [](YiYuanLayer& screen) { screen.close(); });

    receiver_ = std::make_shared<LimitDao::Receiver>();
    receiver_->queryConsolationFinish = [this](const std::string& reply) { offerArrived(reply); };
    // The request layer has shown the server's reason: there is nothing to offer.
    receiver_->queryConsolationFail = [this](const std::string&) { close(); };
    dao_.setCallback(receiver_);
    if (!dao_.queryConsolation(BareNumber(machineId_))) {
        // Not a machine id the envelope can carry: no offer can exist for it.
        showHud(context_, kNoOfferToast, "FAILURE");
        close();
    }
}

void YiYuanLayer::offerArrived(const std::string& reply) {
    offer_ = yiyuan::readOffer(reply);
    if (!offer_) {
        showHud(context_, kNoOfferToast, "FAILURE");
        close();
        return;
    }
    showDoll();
    priceText_->setString(yiyuan::priceText(offer_->price));
    buyButton_->setVisible(true);
    if (offer_->secondsLeft) {
        secondsLeft_ = *offer_->secondsLeft;
        timeText_->setString(yiyuan::timeLeftText(secondsLeft_));
        schedule(bindWeak(this, &YiYuanLayer::tick), kTick, kTickTag);
    }
}

void YiYuanLayer::showDoll() {
    nameText_->setString(offer_->dollName);
    SqliteManager& db = context_.sharedDB();
    std::optional<yiyuan::CatalogueDoll> doll;
    if (db.openDBIfNeeded()) {
        if (auto text = db.getJsonStringBySqlExec(yiyuan::dollQuery(offer_->dollId)))
            doll = yiyuan::readCatalogueDoll(*text);
    }
    // A doll this build's catalogue lacks is still offered, by the name the server gave.
    if (!doll)
        return;
    if (offer_->dollName.empty())
        nameText_->setString(doll->itemName);
    const Size frame = pictureFrame_->contentSize();
    const Size size = yiyuan::fitInside(frame, doll->imgDetail);
    auto picture = Panel::create();
    picture->setName("dollPicture");
    picture->setContentSize(size);
    picture->setPosition((frame.width - size.width) / 2, (frame.height - size.height) / 2);
    pictureFrame_->addChild(picture);
    downImageUtils(context_, doll->itemImg + ".png", picture);
}

void YiYuanLayer::tick() {
    secondsLeft_ -= 1;
    timeText_->setString(yiyuan::timeLeftText(secondsLeft_));
    if (secondsLeft_ <= 0) {
        unschedule(kTickTag);
        buyButton_->setBright(false);
    }
}

void YiYuanLayer::choosePayMethod(PayMethod method) {
    payMethod_ = method;
    aliCheck_->setVisible(method == PayMethod::alipay);
    weCheck_->setVisible(method == PayMethod::wepay);
}

void YiYuanLayer::buy() {
    if (!offer_ || paying_ || closing())
        return;
    if (offer_->secondsLeft && secondsLeft_ <= 0) {
        showHud(context_, kExpiredToast, "FAILURE");
        return;
    }
    paying_ = true;
    // These replace whatever payment handlers an earlier screen left: this purchase is the
    // one pending now.
    listen("PAY_SUCCESS", &YiYuanLayer::paid);
    listen("PAY_FAIL", &YiYuanLayer::payFailed);
    context_.notifications().postObserver("CASH_ITEM_ON_TOUCH",
                                          yiyuan::purchase(payMethod_, *offer_).dump());
    // A refused order never reaches the payment kit, and nothing says so to the screen; once
    // the service's own wait is over the player may try again. A kit that did open covers
    // the app by then, so no second purchase can start beside it.
    scheduleOnce(withWeak(this, [](YiYuanLayer& screen) { screen.paying_ = false; }),
                 payService::kLoadingTimeout, kPayGuardTag);
    addCoverLayerWithDelayTime(context_, self(), kCoverTime);
}

void YiYuanLayer::paid() {
    if (closing())
        return;
    showHud(context_, kBoughtToast, "SUCCESS");
    close();
}

void YiYuanLayer::payFailed() {
    unschedule(kPayGuardTag);
    paying_ = false;
    showHud(context_, kPayFailedToast, "FAILURE");
}

void YiYuanLayer::close() {
    if (!beginClosing())
        return;
    unscheduleAll();
    addCoverLayerWithDelayTime(context_, self(), kTransitionTime);
    closeLayerWithAction(context_, self());
}

}  // namespace pelora
