#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/scene/Node.h"
#include "src/app/common/NotificationCenter.h"
#include "src/app/dao/ShopDao.h"

namespace pelora {

class AppContext;

// The recharge catalogue node: the lobby makes it once, and it lives with the lobby for the
// rest of the run. It loads the catalogue's packs into the session's `cashJson`, tells the
// native layer about the products and the user, learns which first-charge packs the user
// has bought (`buyedJson`), and is the screens' one way in to the payment service: they
// post "CASH_ITEM_ON_TOUCH" and hear "PAY_SUCCESS" or "PAY_FAIL". It also applies the
// balance top-ups the native layer reports.
class payManager : public Node {
  public:
    static constexpr const char* kName = "payManager";
    static constexpr std::string_view kCashQuery =
        "select id, product_id, cash_item_price, cash_item_count, cash_item_img, "
        "cash_item_intro from zba_cash_item where priceType = 'CASH' order by cash_item_price";
    static constexpr std::string_view kPrestoreQuery =
        "select id, product_id, cash_item_price, cash_item_count, cash_item_img, "
        "cash_item_intro from zba_cash_item where priceType = 'PRESTORE' order by "
        "cash_item_price";
    static constexpr std::string_view kAlipayPriceType = "ALICRYSTAL";
    static constexpr std::string_view kWechatPriceType = "WECRYSTAL";
    static constexpr float kRefreshCrystalDelay = 0.5f;
    static constexpr int kRefreshCrystalTag = 6101;

    // Runs the whole creation: catalogue, native commands, handlers, the detail request.
    static std::shared_ptr<payManager> create(AppContext& context);

    explicit payManager(AppContext& context);

    // True once the first successful detail reply has been taken in; never false again.
    bool isInit() const { return isInit_; }

    void queryNewDetailFinish(const std::string& reply);

  private:
    void build();
    void cashItemOnTouch(const NotificationParam& param);
    void updateCrystal(const NotificationParam& param);

    AppContext& context_;
    ShopDao shopDao_;
    std::shared_ptr<ShopDao::Receiver> receiver_;
    bool isInit_ = false;
};

}  // namespace pelora
