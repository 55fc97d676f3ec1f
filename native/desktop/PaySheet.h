#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Lifetime.h"
#include "platform/scene/Node.h"

namespace pelora {

class Button;
class HttpClient;
class LayoutLoader;
class OverlayHost;
class Text;
struct HttpResponse;

// Which phone payment kit the sheet stands in for.
enum class PayKit { alipay, wechat };

// The order a pay command hands over: the server's order reply, as received.
struct PayOrder {
    std::string orderId;  // empty when the reply names none: such an order cannot be paid
    std::string amount;   // "¥6.00", or empty when the reply gives no price
    std::string subject;  // what is bought, as the reply words it
    // The order's one-time payment secret, which only its buyer received: the sandbox pays
    // an order only for it, as a provider pays only the kit's signed order string.
    std::string paySecret;

    // Reads the reply. Nothing when it is not a JSON object at all (or is too large to be
    // an order reply).
    static std::optional<PayOrder> read(std::string_view reply);
};

// The desktop's stand-in for the Alipay and WeChat Pay kits: a sheet (layout
// "DesktopPaySheet") showing the order, with paySheetPay and paySheetCancel. Paying confirms
// the order at the demo server's sandbox, which stands in for the payment provider's own
// server; the kit's answer is "paid" only once the sandbox has said so. Every order shown is
// answered exactly once, when its sheet closes.
class PaySheet {
  public:
    struct Options {
        // The demo server; the sandbox is serverUrl + "/sandbox/confirm".
        std::string serverUrl;
        // Must outlive the sheet; null: no order can be confirmed.
        HttpClient* http = nullptr;
        // The kit's answer for one order.
        std::function<void(PayKit kit, bool paid)> onResult;
    };

    PaySheet(OverlayHost& host, const LayoutLoader& layouts, Options options);
    ~PaySheet();
    PaySheet(const PaySheet&) = delete;
    PaySheet& operator=(const PaySheet&) = delete;

    // Shows the order. A sheet still open is answered "not paid" first: the kit gives up an
    // order it is handed another one for.
    void open(PayKit kit, std::string_view orderReply);
    bool isOpen() const;
    // True while the sandbox's answer is awaited.
    bool isConfirming() const;

    static constexpr const char* kLayoutName = "DesktopPaySheet";
    // How long a failure's reason stays on the sheet before it closes.
    static constexpr float kReasonSeconds = 1.5f;
    static constexpr const char* kNotPaid = "支付未完成";

  private:
    struct Session;

    void pay();
    void cancel();
    void confirmed(uint64_t session, const HttpResponse& response);
    // Shows why the order was not paid and closes a moment later.
    void fail(const std::string& reason);
    void finish(bool paid);
    void closeView();
    void setStatus(const std::string& text);

    OverlayHost& host_;
    const LayoutLoader& layouts_;
    Options options_;
    std::unique_ptr<Session> session_;
    uint64_t lastSession_ = 0;
    NodeWeak view_;
    std::weak_ptr<Text> status_;
    std::weak_ptr<Text> note_;
    std::weak_ptr<Button> payButton_;
    LifetimeToken alive_;
};

}  // namespace pelora
