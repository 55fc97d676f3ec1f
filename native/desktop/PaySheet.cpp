#include "native/desktop/PaySheet.h"

#include <cmath>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "native/desktop/LenientJson.h"
#include "native/desktop/OverlayHost.h"
#include "native/desktop/Utf8.h"
#include "platform/net/HttpClient.h"
#include "platform/net/HttpSession.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

using nlohmann::json;

constexpr int kViewZOrder = 11;  // above the login sheet, under the report sheet
constexpr int kReasonTimerTag = 1;
// An order reply is a few hundred characters; anything near this is not one.
constexpr size_t kMaxOrderReply = 64 * 1024;
constexpr size_t kMaxOrderId = 128;
constexpr size_t kShownSubject = 40;
constexpr size_t kShownReason = 40;
constexpr size_t kStatusLines = 3;  // what the slot between the order and the buttons holds

// The pay button's title while it cannot be pressed: the theme's secondary text, which reads
// as out of reach on the flat lavender pill.
constexpr Color3B kDisabledTitle{0x96, 0x7A, 0xA4};

struct KitLook {
    const char* title;
    const char* note;
    const char* card;
    const char* button;
};

KitLook lookOf(PayKit kit) {
    if (kit == PayKit::wechat) {
        return {"微信支付", "代替微信支付 App 付款", "DesktopOverlay/PayCardWechat.png",
                "DesktopOverlay/ButtonWechat.png"};
    }
    return {"支付宝", "代替支付宝 App 付款", "DesktopOverlay/PayCardAlipay.png",
            "DesktopOverlay/ButtonAlipay.png"};
}

// What the sheet may show of an outside text: whole characters, a bounded number of them.
std::string shown(std::string_view text, size_t limit) {
    const std::string clean = utf8Sanitize(text);
    if (utf8Length(clean) <= limit) {
        return clean;
    }
    return std::string(utf8Prefix(clean, limit)) + "…";
}

// A price as the reply writes it: text stays as it is ("6.00"); a number is written as a
// price is ("6", "4.5", "0.05").
std::string priceText(const json& price) {
    if (price.is_string()) {
        return price.get<std::string>();
    }
    if (!price.is_number()) {
        return {};
    }
    const double value = price.get<double>();
    if (!std::isfinite(value)) {
        return {};
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string written = text;
    while (!written.empty() && written.back() == '0') {
        written.pop_back();
    }
    if (!written.empty() && written.back() == '.') {
        written.pop_back();
    }
    return written;
}

std::string member(const json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<PayOrder> PayOrder::read(std::string_view reply) {
    if (reply.size() > kMaxOrderReply) {
        return std::nullopt;
    }
    const std::optional<json> object = parseLenientJson(reply);
    if (!object || !object->is_object()) {
        return std::nullopt;
    }
    PayOrder order;
    if (const auto id = object->find("orderId"); id != object->end()) {
        if (id->is_string() && id->get<std::string>().size() <= kMaxOrderId) {
            order.orderId = id->get<std::string>();
        } else if (id->is_number_integer()) {
            order.orderId = id->dump();
        }
    }
    if (const auto price = object->find("price"); price != object->end()) {
        const std::string text = priceText(*price);
        if (!text.empty()) {
            order.amount = "¥" + shown(text, 16);
        }
    }
    order.paySecret = member(*object, "paySecret");
    order.subject = member(*object, "subject");
    if (order.subject.empty()) {
        order.subject = member(*object, "productId");
    }
    order.subject = shown(order.subject, kShownSubject);
    return order;
}

struct PaySheet::Session {
    uint64_t id = 0;
    PayKit kit = PayKit::alipay;
    PayOrder order;
    bool confirming = false;
    // A reason is on show and the sheet is about to close unpaid.
    bool failing = false;
};

PaySheet::PaySheet(OverlayHost& host, const LayoutLoader& layouts, Options options)
    : host_(host), layouts_(layouts), options_(std::move(options)) {}

PaySheet::~PaySheet() {
    closeView();
}

bool PaySheet::isOpen() const {
    return session_ != nullptr;
}

bool PaySheet::isConfirming() const {
    return session_ && session_->confirming;
}

void PaySheet::open(PayKit kit, std::string_view orderReply) {
    if (session_) {
        // The app keeps one purchase pending, and it is the next order's by now: an answer
        // for the order given up would fail the purchase that replaced it.
        logLine("pay: order " + session_->order.orderId +
                " given up for the next one before it was paid; no answer for it");
        session_.reset();
        closeView();
    }
    const std::optional<PayOrder> order = PayOrder::read(orderReply);
    auto session = std::make_unique<Session>();
    session->id = ++lastSession_;
    session->kit = kit;
    if (order) {
        session->order = *order;
    }

    WidgetPtr view;
    const KitLook look = lookOf(kit);
    try {
        view = OverlayHost::loadView(layouts_, kLayoutName);
        const auto alive = alive_.watch();
        const auto guarded = [this, alive](void (PaySheet::*action)()) {
            return [this, alive, action](Widget&) {
                if (!alive.expired()) {
                    (this->*action)();
                }
            };
        };
        auto payButton = seekWidgetByName<Button>(view, "paySheetPay");
        payButton->addClickEventListener(guarded(&PaySheet::pay));
        payButton->loadTextureNormal(look.button);
        seekWidgetByName<Button>(view, "paySheetCancel")
            ->addClickEventListener(guarded(&PaySheet::cancel));
        seekWidgetByName<ImageView>(view, "payCard")->loadTexture(look.card);
        seekWidgetByName<Text>(view, "payTitle")->setString(look.title);
        seekWidgetByName<Text>(view, "payKitNote")->setString(look.note);
        const PayOrder& shownOrder = session->order;
        seekWidgetByName<Text>(view, "payAmount")
            ->setString(shownOrder.amount.empty() ? "¥ --" : shownOrder.amount);
        // The order box has room for two lines of subject and one of order number.
        seekWidgetByName<Text>(view, "paySubject")->setStringWithinLines(shownOrder.subject, 2);
        seekWidgetByName<Text>(view, "payOrderId")
            ->setStringWithinLines(shownOrder.orderId.empty()
                                       ? std::string()
                                       : "订单号 " + shown(shownOrder.orderId, 32),
                                   1);
        status_ = seekWidgetByName<Text>(view, "payStatus");
        note_ = seekWidgetByName<Text>(view, "payKitNote");
        payButton_ = payButton;
    } catch (const std::exception& e) {
        // Without its sheet the order cannot be paid; the app must still hear of it.
        logLine(std::string("pay sheet: ") + e.what());
        if (options_.onResult) {
            options_.onResult(kit, false);
        }
        return;
    }
    session_ = std::move(session);
    host_.show(view, kViewZOrder);
    view_ = view;

    if (!order) {
        fail("订单无法读取");
    } else if (order->orderId.empty()) {
        fail("订单信息不完整");
    }
}

void PaySheet::pay() {
    if (!session_ || session_->confirming || session_->failing) {
        return;
    }
    if (!options_.http) {
        fail("网络不可用");
        return;
    }
    session_->confirming = true;
    setStatus("正在确认支付…");
    if (auto button = payButton_.lock()) {
        button->setEnabled(false);
        button->setTitleColor(kDisabledTitle);
    }
    const uint64_t id = session_->id;
    options_.http->post(options_.serverUrl + "/sandbox/confirm",
                        "orderId=" + formEscape(session_->order.orderId) +
                            "&paySecret=" + formEscape(session_->order.paySecret),
                        "application/x-www-form-urlencoded",
                        [this, alive = alive_.watch(), id](const HttpResponse& response) {
                            if (!alive.expired()) {
                                confirmed(id, response);
                            }
                        });
}

void PaySheet::cancel() {
    if (!session_) {
        return;
    }
    // The player chose it; the reason needs no showing.
    finish(false);
}

void PaySheet::confirmed(uint64_t id, const HttpResponse& response) {
    if (!session_ || session_->id != id || !session_->confirming) {
        // Its sheet was answered already (replaced by the next order); the sandbox's word
        // changes nothing the app still waits for.
        logLine("pay: a sandbox answer for an order no longer shown was dropped");
        return;
    }
    session_->confirming = false;
    const std::string& orderId = session_->order.orderId;
    if (!response.completed) {
        logLine("pay: order " + orderId + " could not be confirmed: " + response.error);
        fail("网络连接失败");
        return;
    }
    if (response.status != 200) {
        logLine("pay: order " + orderId + " could not be confirmed: HTTP " +
                std::to_string(response.status));
        fail("支付服务暂不可用");
        return;
    }
    const json reply = readJson(response.body);
    const auto success = reply.is_object() ? reply.find("success") : reply.end();
    if (success == reply.end() || !success->is_boolean()) {
        logLine("pay: order " + orderId + ": the sandbox's answer cannot be read");
        fail("支付结果无法确认");
        return;
    }
    if (!success->get<bool>()) {
        const std::string why = member(reply, "resultDesc");
        logLine("pay: order " + orderId + " refused: " + shown(why, kShownReason));
        fail(why.empty() ? "订单未被确认" : shown(why, kShownReason));
        return;
    }
    logLine("pay: order " + orderId + " paid");
    finish(true);
}

void PaySheet::fail(const std::string& reason) {
    if (!session_) {
        return;
    }
    session_->failing = true;
    setStatus(std::string(kNotPaid) + "：" + reason);
    if (auto button = payButton_.lock()) {
        button->setEnabled(false);
        button->setTitleColor(kDisabledTitle);
    }
    const NodePtr view = view_.lock();
    if (!view) {
        finish(false);
        return;
    }
    const uint64_t id = session_->id;
    view->scheduleOnce(
        [this, alive = alive_.watch(), id] {
            if (!alive.expired() && session_ && session_->id == id) {
                finish(false);
            }
        },
        kReasonSeconds, kReasonTimerTag);
}

void PaySheet::finish(bool paid) {
    if (!session_) {
        return;
    }
    const PayKit kit = session_->kit;
    session_.reset();
    closeView();
    if (options_.onResult) {
        options_.onResult(kit, paid);
    }
}

void PaySheet::closeView() {
    if (const NodePtr view = view_.lock()) {
        view->removeFromParent();
    }
    view_.reset();
    status_.reset();
    note_.reset();
    payButton_.reset();
}

void PaySheet::setStatus(const std::string& text) {
    if (auto status = status_.lock()) {
        status->setStringWithinLines(text, kStatusLines);
    }
    // The status takes the note's place under the order: the card keeps one slot there,
    // sized for the longest status, instead of a gap that stays empty until something
    // goes wrong.
    if (auto note = note_.lock()) {
        note->setVisible(text.empty());
    }
}

}  // namespace pelora
