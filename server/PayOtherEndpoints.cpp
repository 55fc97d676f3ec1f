// Pay for another: the request a player shares, the page a friend opens from its link and
// the order that page's button opens.

#include "server/RequestHandler.h"

#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "server/EndpointRules.h"
#include "server/FormBody.h"
#include "server/PayOtherPage.h"
#include "server/Reply.h"
#include "server/Tokens.h"

namespace pelora::server {

using namespace endpoints;

namespace {

// Counted in the units of characters(), not in bytes. dollPayOther accepts 1 to 100, so a memo of
// 101 is refused along with an empty one.
constexpr size_t kMaxMemoChars = 100;

}  // namespace

// Stores the caller's memo as an unpaid request under a fresh token and returns that token as
// payOrder. The checks run before addPayOtherRequest, so a refused memo leaves nothing behind.
nlohmann::json RequestHandler::dollPayOther(const Envelope& envelope, std::time_t now) {
    int64_t user = requireUser(envelope);
    const std::string& memo = envelope.text("memo");
    requireTyped("memo", memo, "邀请内容包含不能使用的字符");
    const size_t length = characters(memo);
    if (length == 0 || length > kMaxMemoChars) {
        throw RequestError(std::string(length == 0 ? "邀请内容不能为空哟" : "邀请内容太长了") +
                           " (the memo must be 1 to " + std::to_string(kMaxMemoChars) +
                           " characters, got " + std::to_string(length) + ")");
    }
    Store::PayOtherRequest request{Tokens::generate(), user, memo, Reply::timeText(now), false};
    store_.addPayOtherRequest(request);
    return {{"payOrder", request.payOrder}};
}

// Gives the same empty result for a malformed token, an unknown one and one made by another user,
// so callers can't tell these cases apart. The user ids are compared as text: "007" doesn't match
// user 7.
std::optional<Store::PayOtherRequest> RequestHandler::findPayOtherRequest(
    const std::string& userId, const std::string& payOrder) {
    // Bounds the text from the link before it reaches the store.
    if (payOrder.empty() || payOrder.size() > 64) {
        return std::nullopt;
    }
    std::optional<Store::PayOtherRequest> request = store_.payOtherRequest(payOrder);
    // The link names both; a request shows only under the user who made it.
    if (!request || std::to_string(request->userId) != userId) {
        return std::nullopt;
    }
    return request;
}

RequestHandler::Response RequestHandler::payOtherPage(const std::string& userId,
                                                      const std::string& payOrder) {
    std::lock_guard lock(rooms_->mutex());
    // Made before the try block because the missing and failed pages need it too. The response
    // from webPage and the body must carry the same nonce.
    const std::string nonce = Tokens::generate();
    Response out = webPage(nonce);
    try {
        std::optional<Store::PayOtherRequest> request = findPayOtherRequest(userId, payOrder);
        if (!request) {
            out.status = 404;
            out.body = PayOtherPage::missing(nonce);
            return out;
        }
        PayOtherPage::View view;
        view.askerName = store_.userName(request->userId);
        view.memo = request->memo;
        view.userId = userId;
        view.payOrder = payOrder;
        view.paid = request->paid;
        // Leaves out the packs openOrder would refuse for a friend: those not sold for cash and
        // the first-charge ones. The two places must change together, or the page offers a button
        // that ends in an error.
        for (const Catalogue::Pack& pack : store_.catalogue().packs()) {
            if (pack.priceType == "CASH" && !Catalogue::isFirstCharge(pack.id)) {
                view.packs.push_back(
                    {pack.productId, Reply::priceText(pack.priceCents), pack.coins, pack.intro});
            }
        }
        out.body = PayOtherPage::render(view, nonce);
    } catch (const std::exception& e) {
        // The friend sees a kind page; the developer reads what broke on the console.
        std::cerr << "pelora-server: the pay-for-another page failed: " << e.what() << "\n";
        out.status = 500;
        out.body = PayOtherPage::failed(nonce);
    }
    return out;
}

RequestHandler::Response RequestHandler::payOtherOrder(std::string_view contentType,
                                                       std::string_view body) {
    // Held until the reply is built, so the paid check and the new order happen under one lock.
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    return guarded("the pay-for-another order", now, [&]() -> Response {
        std::map<std::string, std::string> form = FormBody::fields(contentType, body);
        std::optional<Store::PayOtherRequest> request =
            findPayOtherRequest(formField(form, "userId"), formField(form, "payOrder"));
        if (!request) {
            throw RequestError("这个代付请求找不到了 (no such request)", RequestError::kNotFound);
        }
        if (request->paid) {
            throw RequestError("这个代付请求已经有人付过了 (the request is paid)");
        }
        // The order is recorded under the asker from the stored request, not under the friend. The
        // non-empty payOrder makes it a PAY_OTHER order, and the posted price is only compared
        // with the catalogue's.
        const auto [order, secret] =
            openOrder(request->userId, formField(form, "productId"), formField(form, "price"),
                      "PAGE", request->payOrder, now);
        nlohmann::json reply = Reply::success(now);
        reply.update(orderMembers(order, secret));
        return jsonResponse(200, reply);
    });
}

}  // namespace pelora::server
