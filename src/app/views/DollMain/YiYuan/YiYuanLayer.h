#pragma once

#include <memory>
#include <optional>
#include <string>

#include "src/app/common/Screen.h"
#include "src/app/dao/LimitDao.h"
#include "src/app/views/DollMain/YiYuan/YiYuanRules.h"

namespace pelora {

class AppContext;
class Button;
class Panel;
class Text;
class Widget;

// The consolation offer: the doll of the round just lost, for a fixed price in yuan, while
// the offer lasts. It asks the server for the offer of the machine it was opened for,
// shows the doll, the price and the time left, and sells it through the payment service as
// the product "CONSOLATION". A refused offer closes the screen (the request layer has shown
// why); a paid one closes it with a toast. One payment is under way at a time.
class YiYuanLayer : public Screen {
  public:
    static constexpr const char* kLayout = "YiYuanLayer";
    static constexpr const char* kName = "YiYuanLayer";
    static constexpr const char* kBoughtToast = "购买成功，娃娃已放入我的娃娃";
    static constexpr const char* kPayFailedToast = "支付失败，请稍后重试";
    static constexpr const char* kExpiredToast = "安慰奖已过期";
    static constexpr const char* kNoOfferToast = "没有可以领取的安慰奖";
    static constexpr float kTick = 1.0f;
    static constexpr int kTickTag = 7701;
    static constexpr float kCoverTime = 0.5f;

    // The offer of `machineId`. Throws LayoutError when the layout lacks a widget it needs.
    static std::shared_ptr<YiYuanLayer> create(AppContext& context, std::string machineId);
    // What the layer manager opens for its opener: the offer of the machine of the room that
    // opens it. Without a room there is no round to console: a toast, and no screen.
    static std::shared_ptr<Node> createForRoom(AppContext& context, Node* opener);

    YiYuanLayer(AppContext& context, std::string machineId);
    ~YiYuanLayer() override;

    void choosePayMethod(yiyuan::PayMethod method);
    void buy();
    void close();

    const std::string& machineId() const { return machineId_; }
    const std::optional<yiyuan::Offer>& offer() const { return offer_; }
    bool isPaying() const { return paying_; }
    yiyuan::PayMethod payMethod() const { return payMethod_; }

  private:
    void build();
    void offerArrived(const std::string& reply);
    void showDoll();
    void tick();
    void paid();
    void payFailed();

    std::string machineId_;
    LimitDao dao_;
    std::shared_ptr<LimitDao::Receiver> receiver_;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<Panel> pictureFrame_;
    std::shared_ptr<Text> nameText_;
    std::shared_ptr<Text> priceText_;
    std::shared_ptr<Text> timeText_;
    std::shared_ptr<Widget> aliCheck_;
    std::shared_ptr<Widget> weCheck_;
    std::shared_ptr<Button> buyButton_;

    std::optional<yiyuan::Offer> offer_;
    int64_t secondsLeft_ = 0;
    yiyuan::PayMethod payMethod_ = yiyuan::PayMethod::alipay;
    bool paying_ = false;
};

}  // namespace pelora
