#include "src/app/views/DollManager/PayManager/PayManager.h"

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "native/SqliteManager.h"
#include "platform/base/Lifetime.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/PayService.h"
#include "src/app/views/DollManager/PayManager/PayManagerRules.h"

namespace pelora {

using nlohmann::json;

std::shared_ptr<payManager> payManager::create(AppContext& context) {
    auto manager = std::make_shared<payManager>(context);
    manager->build();
    return manager;
}

payManager::payManager(AppContext& context)
    : context_(context), shopDao_(context.daoEnvironment()) {
    setName(kName);
}

void payManager::build() {
    SessionState& session = context_.session();
    NotificationCenter& centre = context_.notifications();
    NativeBridge& native = context_.native();
    const ObserverOwner owner = weakFrom(this);

    // 1, 2. The catalogue: the recharge packs with the first-charge ones in front, and the
    //       prestore packs.
    SqliteManager& db = context_.sharedDB();
    std::optional<std::string> prestore;
    session.cashJson() = json::array();
    if (db.openDBIfNeeded()) {
        if (std::optional<std::string> cash = db.getJsonStringBySqlExec(kCashQuery))
            session.cashJson() = pay::firstChargeFirst(readJson(*cash));
        prestore = db.getJsonStringBySqlExec(kPrestoreQuery);
    }
    if (!prestore)
        debugPrint(context_, "payManager: catalogue unavailable: ", db.lastError());
    // Without the prestore rows the native layer still hears of the products: none.
    const std::string products = prestore.value_or("[]");

    // 3 - 7. What the native layer needs to know, and the handlers, in their order.
    sendNativeCommand(native, "SEND_CASH_DATA_TO_ANDROID", products);
    centre.addObserver("CASH_ITEM_ON_TOUCH", owner, bindWeak(this, &payManager::cashItemOnTouch));
    sendNativeCommand(native, "SEND_NAME_DATA_TO_ANDROID", products);
    const Preferences& prefs = context_.preferences();
    nlohmann::ordered_json user;
    for (const char* key : {"userToken", "userId", "WechatName", "WechatIconurl"})
        user[key] = prefs.getString(key, "");
    sendNativeCommand(native, "SEND_USERTOKEN_TO_ANDROID",
                      user.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    centre.addObserver("UPDATE_KIVO_CRYSTAL_NUM", owner,
                       bindWeak(this, &payManager::updateCrystal));
    centre.addObserver("NEED_REFRESH_DETAIL_SCORE", owner,
                       withWeak(this, [](payManager& manager, const NotificationParam&) {
                           manager.shopDao_.queryNewDetail();
                       }));

    // 8. Which first-charge packs the user has bought already.
    receiver_ = std::make_shared<ShopDao::Receiver>();
    receiver_->queryNewDetailFinish = [this](const std::string& reply) {
        queryNewDetailFinish(reply);
    };
    shopDao_.setCallback(receiver_);
    isInit_ = false;
    shopDao_.queryNewDetail();
}

void payManager::queryNewDetailFinish(const std::string& reply) {
    // Only the first reply counts: later in the run the shop itself keeps the list up to
    // date as packs are bought.
    if (isInit_)
        return;
    json& buyed = context_.session().buyedJson();
    buyed = pay::buyedFromDetail(readJson(reply));
    isInit_ = true;
    sendNativeCommand(context_.native(), "SEND_BUYED_TO_ANDROID", buyed.dump());
}

void payManager::cashItemOnTouch(const NotificationParam& param) {
    const std::optional<pay::Purchase> purchase = param ? pay::readPurchase(*param) : std::nullopt;
    if (!purchase) {
        debugPrint(context_, "payManager: unreadable purchase record");
        return;
    }
    AppContext& context = context_;
    auto succeeded = [&context, alive = context.lifetime()] {
        if (!alive.expired())
            context.notifications().postObserver("PAY_SUCCESS");
    };
    auto failed = [&context, alive = context.lifetime()] {
        if (!alive.expired())
            context.notifications().postObserver("PAY_FAIL");
    };
    // The price type follows the payment method alone, whatever is bought.
    if (purchase->payType == "alipay") {
        payServiceGetInstance(context).pay(purchase->price, purchase->productId, kAlipayPriceType,
                                           succeeded, failed);
    } else if (purchase->payType == "wx") {
        payServiceGetInstance(context).payWX(purchase->price, purchase->productId, kWechatPriceType,
                                             succeeded, failed);
    }
}

void payManager::updateCrystal(const NotificationParam& param) {
    const json topUp = param ? readJson(*param) : json();
    const json add =
        topUp.is_object() && topUp.contains("addCrystalNum") ? topUp["addCrystalNum"] : json();
    Preferences& prefs = context_.preferences();
    const std::optional<std::string> balance =
        pay::toppedUpBalance(prefs.getString("crystal"), add);
    if (!balance) {
        debugPrint(context_, "payManager: top-up without a number of coins");
        return;
    }
    prefs.setString("crystal", *balance);
    prefs.flush();
    // Every top-up starts a timer of its own (a second one with the same tag stops nothing),
    // so each refresh comes half a second after its own top-up.
    pelora::scheduleOnce(
        *this,
        withWeak(this,
                 [](payManager& manager) {
                     manager.context_.notifications().postObserver("REFRESH_USER_CRYSTAL");
                 }),
        kRefreshCrystalDelay, kRefreshCrystalTag);
}

}  // namespace pelora
