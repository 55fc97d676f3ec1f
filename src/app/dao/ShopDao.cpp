/*
 * Builds the two payment orders and the purchase history request, each on top of the token
 * envelope. The orders write user id, price, product and type as quoted text, so the envelope does
 * not check them as numbers. The history request adds no field of its own.
 */
#include "src/app/dao/ShopDao.h"

namespace pelora {

bool ShopDao::queryAlipayOrderInfo(std::string_view price, std::string_view productId,
                                   std::string_view type) {
    Envelope envelope = withUserToken();
    envelope.quoted("userId", userId())
        .quoted("price", price)
        .quoted("productId", productId)
        .quoted("type", type);
    return sendRequest("queryAlipayOrderInfo.json", envelope,
                       deliver(receiver_, &Receiver::queryAlipayOrderInfoFinish,
                               &Receiver::queryAlipayOrderInfoFailed));
}

bool ShopDao::queryWepayOrderInfo(std::string_view price, std::string_view productId,
                                  std::string_view type) {
    // The ids are read on every call and not kept, so a change in them shows in the next order.
    // Without a hook, a default WechatPayIds is used.
    WechatPayIds wechat =
        environment().wechatPayIds ? environment().wechatPayIds() : WechatPayIds{};
    Envelope envelope = withUserToken();
    envelope.quoted("userId", userId())
        .quoted("price", price)
        .quoted("productId", productId)
        .quoted("appId", wechat.appId)
        .quoted("mchId", wechat.partnerId)
        .quoted("type", type);
    return sendRequest("queryWepayOrderInfo.json", envelope,
                       deliver(receiver_, &Receiver::queryWepayOrderInfoFinish,
                               &Receiver::queryWepayOrderInfoFailed));
}

bool ShopDao::queryNewDetail() {
    return sendRequest(
        "queryNewDetail.json", withUserToken(),
        deliver(receiver_, &Receiver::queryNewDetailFinish, &Receiver::queryNewDetailFailed));
}

}  // namespace pelora
