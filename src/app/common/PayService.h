#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Lifetime.h"
#include "src/app/common/NotificationCenter.h"
#include "src/app/dao/ShopDao.h"

namespace pelora {

class AppContext;

// Turns one purchase into a server order, hands the order to the native payment kit and
// maps the kit's answer onto the purchase's callbacks. One purchase is pending at a time:
// a new one replaces whatever callbacks the last one left, and a kit result answers
// whichever purchase is pending when it arrives.
//
// The service belongs to the run (payServiceGetInstance makes it on the app context) and
// keeps its three result handlers for the whole run.
class payService {
  public:
    using Callback = std::function<void()>;

    // Shared by pay and payWX on the lobby, so a second purchase within the time-out
    // replaces the first one's timer.
    static constexpr int kLoadingTimerTag = 909090;
    static constexpr float kLoadingTimeout = 4.0f;
    static constexpr std::string_view kAlipayCommand = "PAY_BY_ALIPAY";
    static constexpr std::string_view kWechatCommand = "PAY_BY_WX";
    static constexpr std::string_view kIapSuccessToast = "充值成功";
    static constexpr std::string_view kIapFailureToast = "充值失败";

    // Registers "ALIPAY_NEW_RESULT", "WXPAY_NEW_RESULT" and "IAP_PAY_NEW_FINISHED".
    explicit payService(AppContext& context);
    ~payService();
    payService(const payService&) = delete;
    payService& operator=(const payService&) = delete;

    // Buys through Alipay: the order comes from queryAlipayOrderInfo.json and goes whole to
    // the native layer as "PAY_BY_ALIPAY".
    void pay(std::string_view price, std::string_view productId, std::string_view priceType,
             Callback onSuccess, Callback onFailure);
    // Buys through WeChat Pay: queryWepayOrderInfo.json and "PAY_BY_WX".
    void payWX(std::string_view price, std::string_view productId, std::string_view priceType,
               Callback onSuccess, Callback onFailure);

    bool hasPendingSuccess() const { return static_cast<bool>(susCallback_); }
    bool hasPendingFailure() const { return static_cast<bool>(failedCallback_); }

  private:
    void begin(Callback onSuccess, Callback onFailure);
    void orderFinish(std::string_view command, const std::string& reply);
    void orderFailed(const std::string& text);
    void kitResult(const NotificationParam& param);
    void iapFinished(const NotificationParam& param);
    void succeed();
    void fail();

    AppContext& context_;
    ShopDao shopDao_;
    std::shared_ptr<ShopDao::Receiver> receiver_;
    Callback susCallback_;
    Callback failedCallback_;
    LifetimeToken alive_;
};

// The run's payment service, made on the first call.
payService& payServiceGetInstance(AppContext& context);

}  // namespace pelora
