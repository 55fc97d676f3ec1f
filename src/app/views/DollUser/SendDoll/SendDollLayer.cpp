/*
 * Collects a receiver and a payment method, sends a shipping request and, where postage is due,
 * has it paid before the shipment counts as done. submit() checks the details and sends;
 * requestAccepted() either finishes at once through shipped() or posts a payment request, whose
 * result comes back as a notification to paid() or payFailed(). `closing_` is shared by back(),
 * shipped() and paid(), so the first of them to run settles how the form leaves. The receiver is
 * written to the preferences only on success.
 */
#include "src/app/views/DollUser/SendDoll/SendDollLayer.h"

#include <vector>

#include "platform/scene/Director.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "src/app/common/Transitions.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/CodeRules.h"
#include "src/app/views/DollUser/RecordsRefresh.h"

namespace pelora {

using senddoll::PayMethod;

namespace {

// cleanup() removes this form's handlers for these names; a name that build() starts to observe
// must be added here too, or its handler stays registered.
constexpr const char* kHandledNames[] = {"PAY_SUCCESS", "PAY_FAIL", "KIVO_SEND_TEXT"};
constexpr int kTextLimit = 100;

}  // namespace

std::shared_ptr<SendDollLayer> SendDollLayer::create(AppContext& context,
                                                     senddoll::Shipment shipment) {
    auto form = std::make_shared<SendDollLayer>(context, std::move(shipment));
    form->build();
    return form;
}

SendDollLayer::SendDollLayer(AppContext& context, senddoll::Shipment shipment)
    : context_(context), shipment_(std::move(shipment)), otherDao_(context.daoEnvironment()) {}

SendDollLayer::~SendDollLayer() = default;

void SendDollLayer::build() {
    setName(kName);
    setContentSize(context_.director().designSize());
    // A weak token for the context's life: `context_` is a plain reference and cannot tell by
    // itself whether the context still exists.
    contextAlive_ = context_.lifetime();

    receiver_ = std::make_shared<OtherDao::Receiver>();
    // These callbacks hold a plain `this`, so they must not be called once the form is destroyed.
    receiver_->sendDollFinish = [this](const std::string& reply) { requestAccepted(reply); };
    receiver_->sendDollFail = [this](const std::string& failure) { requestRefused(failure); };
    otherDao_.setCallback(receiver_);

    root_ = context_.loadLayout(kLayout);
    root_->setScale(kLayoutScale);
    addChild(root_);

    seekWidgetByName<Text>(root_, "nameText")->setString(shipment_.shipText);
    // The result is dropped: the lookup is made so that a layout lacking the widget fails here,
    // while the form is being built.
    seekWidgetByName<Widget>(root_, "namePanel");
    seekWidgetByName<Widget>(root_, "suggestPanel");
    userNameText_ = seekWidgetByName<Text>(root_, "userNameText");
    tipImage_ = seekWidgetByName<Widget>(root_, "tipImage");
    phoneText_ = seekWidgetByName<Text>(root_, "phoneText");
    addText_ = seekWidgetByName<Text>(root_, "addText");
    postageText_ = seekWidgetByName<Text>(root_, "postageText");
    alipayPanel_ = seekWidgetByName<Widget>(root_, "alipayPanel");
    wePanel_ = seekWidgetByName<Widget>(root_, "wePanel");
    aliCheck_ = seekWidgetByName<Widget>(root_, "alicheck");
    weCheck_ = seekWidgetByName<Widget>(root_, "wecheck");

    // These are the values storeReceiver() saved after the last successful shipment. A field with
    // nothing stored keeps the layout's own text.
    const Preferences& prefs = context_.preferences();
    receiverName_ = prefs.getString("receiveName");
    receiverPhone_ = prefs.getString("receivePhone");
    receiverAddress_ = prefs.getString("receiveAdd");
    if (!receiverName_.empty()) {
        userNameText_->setString(receiverName_);
        tipImage_->setVisible(false);
    }
    if (!receiverPhone_.empty())
        phoneText_->setString(receiverPhone_);
    if (!receiverAddress_.empty())
        addText_->setStringWithinLines(receiverAddress_, kAddressLines);

    postage_ = senddoll::postageFor(shipment_.actionIds.size());
    postageText_->setString(senddoll::postageText(postage_));
    // The check marks must agree with the initial `payMethod_`, which is alipay.
    aliCheck_->setVisible(true);
    weCheck_->setVisible(false);
    // With no postage there is nothing to pay, so the title and both payment options disappear and
    // `payMethod_` keeps its default.
    if (postage_ == 0) {
        seekWidgetByName<Widget>(root_, "payTitle")->setVisible(false);
        alipayPanel_->setVisible(false);
        wePanel_->setVisible(false);
    }
    applyTheme();

    // A field is tapped on its whole row: an empty text has no size to be touched.
    auto on = [this](const char* name, void (SendDollLayer::*action)()) {
        auto widget = seekWidgetByName<Widget>(root_, name);
        widget->setTouchEnabled(true);
        widget->addClickEventListener(withWeak(this, [action](SendDollLayer& form, Widget&) {
            clickButtonEffect(form.context_);
            (form.*action)();
        }));
    };
    on("userNameRow", &SendDollLayer::enterName);
    on("phoneRow", &SendDollLayer::enterPhone);
    on("addRow", &SendDollLayer::enterAddress);
    on("uploadPanel", &SendDollLayer::submit);
    on("backBtn", &SendDollLayer::back);
    // `on` takes member functions without arguments, so the two payment panels, which pass a
    // method, are wired by hand.
    alipayPanel_->setTouchEnabled(true);
    alipayPanel_->addClickEventListener(withWeak(this, [](SendDollLayer& form, Widget&) {
        clickButtonEffect(form.context_);
        form.choosePayMethod(PayMethod::alipay);
    }));
    wePanel_->setTouchEnabled(true);
    wePanel_->addClickEventListener(withWeak(this, [](SendDollLayer& form, Widget&) {
        clickButtonEffect(form.context_);
        form.choosePayMethod(PayMethod::wepay);
    }));

    // These replace the recharge confirmation's handlers: the form's payment is the one
    // pending now.
    const ObserverOwner owner = weakFrom(this);
    context_.notifications().addObserver(
        "PAY_SUCCESS", owner,
        withWeak(this, [](SendDollLayer& form, const auto&) { form.paid(); }));
    context_.notifications().addObserver(
        "PAY_FAIL", owner,
        withWeak(this, [](SendDollLayer& form, const auto&) { form.payFailed(); }));
}

// Without a data manager, or when it has no colour for this layout, the button keeps the colour
// the layout gives it.
void SendDollLayer::applyTheme() {
    if (!context_.hasMainDataManager())
        return;
    if (auto colour = context_.mainDataManager().colorFromViewInfo("buttonTextColor", kLayout))
        seekWidgetByName<Text>(root_, "uploadText")->setTextColor(*colour);
}

void SendDollLayer::enterName() {
    enter(Field::name);
}
void SendDollLayer::enterPhone() {
    enter(Field::phone);
}
void SendDollLayer::enterAddress() {
    enter(Field::address);
}

void SendDollLayer::enter(Field field) {
    const char* title = field == Field::name    ? "请输入姓名"
                        : field == Field::phone ? "请输入手机号"
                                                : "请详细输入地址";
    openTextEntry(context_, {kTextLimit, title}, weakFrom(this),
                  withWeak(this, [field](SendDollLayer& form, const std::string& text) {
                      form.textArrived(field, text);
                  }));
    addCoverLayerWithDelayTime(context_, self(), kCoverTime);
}

// Each branch updates both the visible row and the member that submit() sends. The two are kept
// apart because the address row may show less than the stored text.
void SendDollLayer::textArrived(Field field, const std::string& text) {
    switch (field) {
        case Field::name:
            userNameText_->setString(text);
            tipImage_->setVisible(false);
            receiverName_ = text;
            break;
        case Field::phone:
            phoneText_->setString(text);
            receiverPhone_ = text;
            break;
        case Field::address:
            addText_->setStringWithinLines(text, kAddressLines);
            receiverAddress_ = text;
            addAnalyzeTimes(context_, "ChangeAddress");
            break;
    }
}

// The choice is read when the server accepts the shipment, not when submit() runs, so a change
// made while the request is under way still counts.
void SendDollLayer::choosePayMethod(PayMethod method) {
    if (method == PayMethod::wepay)
        addAnalyzeTimes(context_, "ByWechatpay");
    aliCheck_->setVisible(method == PayMethod::alipay);
    weCheck_->setVisible(method == PayMethod::wepay);
    payMethod_ = method;
    addCoverLayerWithDelayTime(context_, self(), kCoverTime);
}

void SendDollLayer::submit() {
    addAnalyzeTimes(context_, "DoPay");
    // The details are checked before the pending flag, so a bad field is reported even while a
    // request is running.
    if (auto problem = senddoll::receiverProblem(receiverName_, receiverPhone_, receiverAddress_)) {
        showHud(context_, *problem, "FAILURE");
        return;
    }
    // One request at a time: a second one would start a second payment for the same doll.
    if (requestPending_)
        return;
    // Kept in a member because requestAccepted() needs the value that went out with the request to
    // tell whether payment is due.
    postageMarker_ = senddoll::postageMarker(postage_);
    std::vector<BareNumber> ids(shipment_.actionIds.begin(), shipment_.actionIds.end());
    // The flag takes sendDoll()'s result, so a request that did not start leaves the form ready
    // for another try.
    requestPending_ = otherDao_.sendDoll(receiverName_, BareNumber(receiverPhone_),
                                         receiverAddress_, BareNumber(postageMarker_), ids);
    addCoverLayerWithDelayTime(context_, self(), kCoverTime);
}

void SendDollLayer::requestAccepted(const std::string& reply) {
    requestPending_ = false;
    // Two conditions finish the shipment without payment: the marker sent exceeds
    // kPaidPostageMarker, or the reply itself says so. Otherwise the form stays open and waits for
    // PAY_SUCCESS or PAY_FAIL.
    if (postageMarker_ > senddoll::kPaidPostageMarker || senddoll::shippedWithoutPayment(reply)) {
        shipped();
        return;
    }
    // The postage is asked for only once the server holds the shipment it pays for, so a
    // refused request never costs the player anything.
    context_.notifications().postObserver("CASH_ITEM_ON_TOUCH",
                                          senddoll::postagePayment(payMethod_).dump());
}

void SendDollLayer::requestRefused(const std::string& failure) {
    requestPending_ = false;
    if (auto message = codes::resultViewOf(failure))
        showHud(context_, *message, "FAILURE");
}

void SendDollLayer::back() {
    if (closing_)
        return;
    closing_ = true;
    closeLayerWithAction(context_, self());
}

// Called only from shipped() and paid(), so the details of a refused or abandoned shipment never
// replace the stored ones.
void SendDollLayer::storeReceiver() {
    Preferences& prefs = context_.preferences();
    prefs.setString("receiveName", receiverName_);
    prefs.setString("receivePhone", receiverPhone_);
    prefs.setString("receiveAdd", receiverAddress_);
    prefs.flush();
}

void SendDollLayer::shipped() {
    if (closing_)
        return;
    closing_ = true;
    showHud(context_, kShippedToast, "SUCCESS");
    storeReceiver();
    context_.notifications().postObserver(kResetActionRecord);
    closeLayerWithActionHorizontal(context_, self());
}

void SendDollLayer::paid() {
    if (closing_)
        return;
    closing_ = true;
    std::shared_ptr<Node> lobby = context_.session().mainLayer();
    // On Android the toast waits one second and is scheduled on the lobby, because a timer on the
    // form would be lost if the form went first. Without a lobby it is shown at once, as on other
    // platforms.
    if (context_.session().isAndroid() && lobby) {
        // The lobby outlives the form; the toast needs nothing of the form.
        AppContext* context = &context_;
        pelora::scheduleOnce(
            *lobby, [context] { showHud(*context, kShippedToast, "SUCCESS"); }, kAndroidToastDelay,
            kAndroidToastTag);
    } else {
        showHud(context_, kShippedToast, "SUCCESS");
    }
    closeLayerWithActionHorizontal(context_, self());
    storeReceiver();
    context_.notifications().postObserver(kResetActionRecord);
}

// The form is left open with `closing_` untouched, so the player can submit again.
void SendDollLayer::payFailed() {
    showHud(context_, kPayFailedToast, "FAILURE");
}

// The check on `contextAlive_` has to come before any use of `context_`, which could otherwise
// refer to a destroyed object.
void SendDollLayer::dropHandlers() {
    // The scene is cleaned up last when the run ends, after the context has gone.
    if (contextAlive_.expired())
        return;
    const ObserverOwner owner = weakFrom(this);
    for (const char* name : kHandledNames)
        context_.notifications().removeObserver(name, owner);
}

void SendDollLayer::cleanup() {
    dropHandlers();
    Node::cleanup();
}

}  // namespace pelora
