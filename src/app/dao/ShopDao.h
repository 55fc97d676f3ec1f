#pragma once

#include <memory>
#include <string_view>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// Payment orders and the record of past purchases.
class ShopDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler queryAlipayOrderInfoFinish;
        ReplyHandler queryAlipayOrderInfoFailed;
        ReplyHandler queryWepayOrderInfoFinish;
        ReplyHandler queryWepayOrderInfoFailed;
        ReplyHandler queryNewDetailFinish;
        ReplyHandler queryNewDetailFailed;
    };

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    // `type` is "ALICRYSTAL".
    bool queryAlipayOrderInfo(std::string_view price, std::string_view productId,
                              std::string_view type);
    // `type` is "WECRYSTAL". Carries the WeChat ids as known at the moment of sending.
    bool queryWepayOrderInfo(std::string_view price, std::string_view productId,
                             std::string_view type);
    bool queryNewDetail();

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
