#include "src/app/common/PayService.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "platform/scene/Node.h"
#include "platform/storage/JsonReader.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextUtils.h"

namespace pelora {

namespace {

// A member that is a text, or nothing: a number or a flag is not the text the kits send.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object())
        return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

payService::payService(AppContext& context)
    : context_(context), shopDao_(context.daoEnvironment()) {
    receiver_ = std::make_shared<ShopDao::Receiver>();
    // The receiver lives exactly as long as the service, so `this` is alive whenever the
    // request layer calls one of these.
    receiver_->queryAlipayOrderInfoFinish = [this](const std::string& reply) {
        orderFinish(kAlipayCommand, reply);
    };
    receiver_->queryAlipayOrderInfoFailed = [this](const std::string& text) { orderFailed(text); };
    receiver_->queryWepayOrderInfoFinish = [this](const std::string& reply) {
        orderFinish(kWechatCommand, reply);
    };
    receiver_->queryWepayOrderInfoFailed = [this](const std::string& text) { orderFailed(text); };
    shopDao_.setCallback(receiver_);

    NotificationCenter& centre = context_.notifications();
    const ObserverOwner owner = alive_.watch();
    centre.addObserver("ALIPAY_NEW_RESULT", owner,
                       [this](const NotificationParam& param) { kitResult(param); });
    centre.addObserver("WXPAY_NEW_RESULT", owner,
                       [this](const NotificationParam& param) { kitResult(param); });
    centre.addObserver("IAP_PAY_NEW_FINISHED", owner,
                       [this](const NotificationParam& param) { iapFinished(param); });
}

payService::~payService() {
    context_.notifications().removeObserversOf(alive_.watch());
}

void payService::pay(std::string_view price, std::string_view productId, std::string_view priceType,
                     Callback onSuccess, Callback onFailure) {
    begin(std::move(onSuccess), std::move(onFailure));
    shopDao_.queryAlipayOrderInfo(price, productId, priceType);
}

void payService::payWX(std::string_view price, std::string_view productId,
                       std::string_view priceType, Callback onSuccess, Callback onFailure) {
    begin(std::move(onSuccess), std::move(onFailure));
    shopDao_.queryWepayOrderInfo(price, productId, priceType);
}

void payService::begin(Callback onSuccess, Callback onFailure) {
    susCallback_ = std::move(onSuccess);
    failedCallback_ = std::move(onFailure);
    showLoading(context_);
    // The lobby outlives every screen, so the loading indicator is gone after the time-out
    // even when the screen that started the purchase has closed.
    if (std::shared_ptr<Node> lobby = context_.session().mainLayer()) {
        unschedule(*lobby, kLoadingTimerTag);
        scheduleOnce(
            *lobby,
            [&context = context_, alive = context_.lifetime()] {
                if (!alive.expired())
                    hideLoading(context);
            },
            kLoadingTimeout, kLoadingTimerTag);
    }
}

void payService::orderFinish(std::string_view command, const std::string& reply) {
    // The kit pays the order the reply carries, so it gets the reply as received.
    sendNativeCommand(context_.native(), command, reply);
}

void payService::orderFailed(const std::string& text) {
    // The request layer has shown its toast already. A reply the server wrote may also say
    // something for the player; a network failure has nothing more to say. The pending
    // callbacks stay: the purchase has not failed at the kit, it never reached it.
    const nlohmann::json reply = readJson(text);
    if (reply.is_object())
        context_.notifications().postObserver("SHOW_TOAST", memberAsText(reply, "resultView"));
}

void payService::kitResult(const NotificationParam& param) {
    const nlohmann::json result = param ? readJson(*param) : nlohmann::json();
    if (textMember(result, "success") == "T") {
        succeed();
    } else {
        fail();
    }
}

void payService::iapFinished(const NotificationParam& param) {
    // Only a result that names both the product and its receipt is a purchase; anything
    // less (an empty text, a missing or unreadable member) is a failure, never a success.
    const nlohmann::json result = param ? readJson(*param) : nlohmann::json();
    const std::optional<std::string> productId = textMember(result, "productId");
    const std::optional<std::string> receipt = textMember(result, "receipt");
    if (productId && !productId->empty() && receipt && !receipt->empty()) {
        showHud(context_, kIapSuccessToast, "SUCCESS");
        succeed();
    } else {
        showHud(context_, kIapFailureToast, "FAILURE");
        fail();
    }
}

// Each clears only its own callback, and before calling it: the callback may start the
// next purchase, whose callbacks must survive.
void payService::succeed() {
    Callback callback = std::exchange(susCallback_, nullptr);
    if (callback)
        callback();
}

void payService::fail() {
    Callback callback = std::exchange(failedCallback_, nullptr);
    if (callback)
        callback();
}

payService& payServiceGetInstance(AppContext& context) {
    if (payService* service = context.payServiceIfMade())
        return *service;
    context.setPayService(std::make_shared<payService>(context));
    return *context.payServiceIfMade();
}

}  // namespace pelora
