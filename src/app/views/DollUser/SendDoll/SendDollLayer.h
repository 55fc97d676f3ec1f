#pragma once

#include <memory>
#include <string>

#include "platform/scene/Node.h"
#include "src/app/common/NotificationCenter.h"
#include "src/app/dao/OtherDao.h"
#include "src/app/views/DollUser/SendDoll/SendDollRules.h"

namespace pelora {

class AppContext;
class Text;
class Widget;

// The form that ships held dolls home: the receiver (filled in from the last shipment), the
// postage with its payment options when one doll goes alone, the shipping request and, for
// a paid shipment, the postage payment whose outcome decides. The payment starts only once
// the server has accepted the shipping request.
//
// The records screen opens it through the screen registry with the record that
// senddoll::shipmentRecord writes, adds it as its own child, runs
// openLayerWithActionHorizontal on it and guards its own touches. After a successful
// shipment the form posts kResetActionRecord (RecordsRefresh.h).
class SendDollLayer : public Node {
  public:
    static constexpr const char* kLayout = "SendDollLayer";
    static constexpr const char* kName = "SendDollLayer";
    static constexpr const char* kShippedToast = "发货成功，我们会在3个工作日给您寄出";
    static constexpr const char* kPayFailedToast = "支付失败，请稍后重试";
    static constexpr float kAndroidToastDelay = 1.0f;
    static constexpr int kAndroidToastTag = 7404;
    static constexpr float kCoverTime = 0.5f;
    // The address row holds two lines; a longer address is sent whole but shown cut.
    static constexpr size_t kAddressLines = 2;

    // Throws LayoutError when the layout lacks a widget the form needs.
    static std::shared_ptr<SendDollLayer> create(AppContext& context, senddoll::Shipment shipment);

    SendDollLayer(AppContext& context, senddoll::Shipment shipment);
    ~SendDollLayer() override;

    // What the controls do.
    void enterName();
    void enterPhone();
    void enterAddress();
    void choosePayMethod(senddoll::PayMethod method);
    void submit();
    void back();

    int postage() const { return postage_; }
    senddoll::PayMethod payMethod() const { return payMethod_; }

  protected:
    void cleanup() override;

  private:
    enum class Field { name, phone, address };

    void build();
    void applyTheme();
    void enter(Field field);
    void textArrived(Field field, const std::string& text);
    void requestAccepted(const std::string& reply);
    void requestRefused(const std::string& failure);
    void shipped();
    void paid();
    void payFailed();
    void storeReceiver();
    void dropHandlers();

    AppContext& context_;
    senddoll::Shipment shipment_;
    std::weak_ptr<const void> contextAlive_;
    OtherDao otherDao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;
    std::shared_ptr<Widget> root_;
    std::shared_ptr<Text> userNameText_;
    std::shared_ptr<Widget> tipImage_;
    std::shared_ptr<Text> phoneText_;
    std::shared_ptr<Text> addText_;
    std::shared_ptr<Text> postageText_;
    std::shared_ptr<Widget> alipayPanel_;
    std::shared_ptr<Widget> wePanel_;
    std::shared_ptr<Widget> aliCheck_;
    std::shared_ptr<Widget> weCheck_;

    std::string receiverName_;
    std::string receiverPhone_;
    std::string receiverAddress_;
    senddoll::PayMethod payMethod_ = senddoll::PayMethod::alipay;
    int postage_ = senddoll::kSinglePostage;
    int postageMarker_ = 0;
    bool requestPending_ = false;
    bool closing_ = false;
};

}  // namespace pelora
