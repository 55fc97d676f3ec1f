// Payments: orders for coins, postage and consolations through the Alipay and WeChat Pay
// kits, the sandbox that confirms them, and the coin details they leave.

#include "server/RequestHandler.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/EndpointRules.h"
#include "server/FormBody.h"
#include "server/Reply.h"
#include "server/Tokens.h"

namespace pelora::server {

using namespace endpoints;

namespace {

// What the sandbox order strings name as the merchant when the app sends no WeChat ids of
// its own; no real kit ever sees them.
constexpr const char* kSandboxAlipayAppId = "2016000000000001";
// queryWepayOrderInfo falls back to these two ids, each on its own, when the matching field is
// empty.
constexpr const char* kSandboxWechatAppId = "wxsandbox000001";
constexpr const char* kSandboxWechatPartner = "1900000001";

// A price as a buyer may write it: whole yuan, or yuan and a fraction ("6", "6.5",
// "6.00"); digits beyond the cents must be zeros, so "6.001" is no price of ours.
std::optional<int64_t> priceCents(const std::string& text) {
    // Without a dot, find gives npos, substr then takes the whole text as yuan, and the fraction
    // stays empty.
    size_t dot = text.find('.');
    std::string whole = text.substr(0, dot);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    auto digits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // The digit test is true for an empty string, so emptiness is checked apart: ".5" and "6." are
    // refused, while "6" passes. A sign or a space isn't a digit and is refused too. Nine digits
    // at most keep the later stoll and the multiplication by 100 well inside 64 bits.
    if (whole.empty() || whole.size() > 9 || !digits(whole) || !digits(fraction) ||
        (dot != std::string::npos && fraction.empty())) {
        return std::nullopt;
    }
    // Pads to cents, so "6.5" has the fraction "50" and not 5 cents.
    while (fraction.size() < 2) {
        fraction += '0';
    }
    // Looks from the third digit on: "6.000" passes, "6.001" doesn't.
    if (fraction.find_first_not_of('0', 2) != std::string::npos) {
        return std::nullopt;
    }
    // Integer arithmetic throughout: "6.5" gives 6 * 100 + 50 = 650, with no floating-point
    // rounding to upset the exact comparison in openOrder.
    return std::stoll(whole) * 100 + std::stoll(fraction.substr(0, 2));
}

// The price field as the app writes it: quoted or bare.
std::string priceField(const Envelope& envelope) {
    const Envelope::Value& value = envelope.field("price");
    // Checks only the kind of value. Whether the text is a well-formed price is left to
    // priceCents, which openOrder calls.
    if (value.kind != Envelope::Kind::Text && value.kind != Envelope::Kind::Number) {
        throw RequestError("the field 'price' must be a price such as 6 or 6.00");
    }
    return value.text;
}

// Keeps letters, digits and - _ . ~ and writes other bytes as % and two hex digits: "{" is 0x7B
// and becomes %7B. The loop variable is unsigned because isalnum is undefined for negative values
// and the shift must give an index from 0 to 15.
std::string percentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Both callers run this before openOrder, so a request sent to the wrong kit leaves no order
// behind.
void requireType(const Envelope& envelope, const char* expected, const char* kit) {
    const std::string& type = envelope.text("type");
    if (type != expected) {
        throw RequestError(std::string("the type of ") + kit + " order is " + expected + ", got '" +
                           type + "'");
    }
}

}  // namespace

// Works out from the server's own data what the product costs, and uses the buyer's price only as
// a check against it. An empty payOrder means the user buys for themselves; otherwise a friend
// pays and only catalogue packs qualify. The order is stored last, so a refusal on the way stores
// none. The payment secret is returned beside the order, and the caller needs both to build its
// reply.
std::pair<Store::Order, std::string> RequestHandler::openOrder(
    int64_t userId, const std::string& productId, const std::string& price,
    const std::string& payType, const std::string& payOrder, std::time_t now) {
    Store::Order order;
    order.userId = userId;
    order.payType = payType;
    order.productId = productId;
    order.payOrder = payOrder;
    order.kind = payOrder.empty() ? "DEPOSIT" : "PAY_OTHER";
    // Postage and consolations are recognised only when users pay for themselves. With a payOrder
    // these products fall through to the catalogue lookup below.
    if (productId == Catalogue::kPostageProduct && payOrder.empty()) {
        order.priceCents = Catalogue::kPostageCents;
    } else if (productId == Catalogue::kConsolationProduct && payOrder.empty()) {
        // The price comes from the user's open offer, and the round is kept on the order to tie
        // the payment to that offer.
        const Store::Consolation offer = requireOpenConsolation(userId, now);
        order.priceCents = offer.priceCents;
        order.consolationRound = offer.roundId;
    } else {
        const Catalogue::Pack* pack = store_.catalogue().pack(productId);
        // Postage gets this far only with a payOrder, and is refused by name even if the catalogue
        // holds a pack with that id.
        if (pack == nullptr || productId == Catalogue::kPostageProduct) {
            throw RequestError("没有这个商品 (no product '" + productId + "')",
                               RequestError::kNotFound);
        }
        // Prestored cards pay out day by day, which this server does not do; selling one
        // would take the money and give nothing.
        if (pack->priceType != "CASH") {
            throw RequestError("这个商品暂不出售 (the card '" + productId +
                               "' is not sold on this server)");
        }
        // payOtherPage hides these packs, but the product id comes from the posted form, so the
        // rule has to be kept here as well.
        if (Catalogue::isFirstCharge(pack->id)) {
            if (!payOrder.empty()) {
                throw RequestError(
                    "首充礼包只能自己购买 (a first-charge pack is not for a friend "
                    "to pay)");
            }
            if (store_.boughtFirstCharge(userId, pack->id)) {
                throw RequestError("首充礼包只能购买一次 (this first-charge pack is bought)");
            }
        }
        order.packId = pack->id;
        order.priceCents = pack->priceCents;
        // Set for catalogue packs only; postage and consolation orders keep the field's default.
        order.coins = pack->coins;
    }
    std::optional<int64_t> asked = priceCents(price);
    if (!asked) {
        throw RequestError("the price must be a number of yuan such as 6 or 6.00, got '" + price +
                           "'");
    }
    // Compared in cents, so "6", "6.0" and "6.00" all match a price of 600, while "6.5" gives 650
    // and is refused. A buyer who saw an outdated price gets an error instead of an order at
    // another amount.
    if (*asked != order.priceCents) {
        throw RequestError("价格不符 (" + productId + " costs " +
                           Reply::priceText(order.priceCents) + ", not " + price + ")");
    }
    order.orderId = Tokens::generate();
    order.status = "OPEN";
    order.gmtCreate = Reply::timeText(now);
    std::string secret = Tokens::generate();
    // The secret is stored with the order because confirmOrder later hands the caller's copy to
    // the store together with the order id.
    store_.addOrder(order, secret);
    return {order, secret};
}

// Opens an ALIPAY order for the player and adds orderInfo, the string the payment kit takes, to
// the usual order members.
nlohmann::json RequestHandler::queryAlipayOrderInfo(const Envelope& envelope, std::time_t now) {
    int64_t user = requirePlayer(envelope);
    requireType(envelope, "ALICRYSTAL", "an Alipay");
    const auto [order, secret] =
        openOrder(user, envelope.text("productId"), priceField(envelope), "ALIPAY", "", now);
    nlohmann::json reply = orderMembers(order, secret);
    // The amount is in yuan as text, so an order of 600 cents is written as such through priceText
    // rather than as a bare cent count.
    const nlohmann::json biz = {{"out_trade_no", order.orderId},
                                {"total_amount", Reply::priceText(order.priceCents)},
                                {"subject", subjectOf(order)},
                                {"product_code", "QUICK_MSECURITY_PAY"}};
    // Signed the sandbox's way: a digest of what it covers, so a changed order string
    // shows, though no key stands behind it.
    const std::string unsigned_ =
        std::string("app_id=") + kSandboxAlipayAppId + "&biz_content=" + percentEncode(biz.dump());
    // The digest covers the string exactly as sent, after percent-encoding. Encoding keeps an & or
    // = inside the JSON from being read as a separator between parameters.
    reply["orderInfo"] = unsigned_ + "&sign=" + Tokens::digest(unsigned_);
    return reply;
}

// Opens a WEPAY order and returns the kit's parameters as separate members, not as one string as
// for Alipay.
nlohmann::json RequestHandler::queryWepayOrderInfo(const Envelope& envelope, std::time_t now) {
    int64_t user = requirePlayer(envelope);
    requireType(envelope, "WECRYSTAL", "a WeChat Pay");
    // The app sends the WeChat ids empty until the native layer has told it them.
    const std::string appId = envelope.optionalText("appId");
    const std::string mchId = envelope.optionalText("mchId");
    const auto [order, secret] =
        openOrder(user, envelope.text("productId"), priceField(envelope), "WEPAY", "", now);
    nlohmann::json reply = orderMembers(order, secret);
    reply["appid"] = appId.empty() ? kSandboxWechatAppId : appId;
    reply["partnerid"] = mchId.empty() ? kSandboxWechatPartner : mchId;
    // Derived from the order id, so it is as unique as the order and needs no storage of its own.
    reply["prepayid"] = "wx" + order.orderId;
    reply["noncestr"] = Tokens::generate();
    reply["timestamp"] = std::to_string(now);
    reply["package"] = "Sign=WXPay";
    // Reads the values back from the reply, so what is signed is what is sent, including the
    // fallback ids and the new noncestr. The names stand in alphabetical order, and reordering
    // them changes the digest. The package text is written out here and above, so change both
    // together.
    const std::string covered = "appid=" + reply["appid"].get<std::string>() +
                                "&noncestr=" + reply["noncestr"].get<std::string>() +
                                "&package=Sign=WXPay" +
                                "&partnerid=" + reply["partnerid"].get<std::string>() +
                                "&prepayid=" + reply["prepayid"].get<std::string>() +
                                "&timestamp=" + reply["timestamp"].get<std::string>();
    reply["sign"] = Tokens::digest(covered);
    return reply;
}

// Returns the user's first-charge entries in one piece, in the store's order; unlike
// queryScoreDetail it has no paging.
nlohmann::json RequestHandler::queryNewDetail(Store& store, const Envelope& envelope, std::time_t) {
    int64_t user = requireUser(store, envelope);
    nlohmann::json details = nlohmann::json::array();
    for (const Store::ScoreDetail& d : store.firstChargeDetails(user)) {
        details.push_back({{"id", d.detailId},
                           {"eventTypeId", d.eventTypeId},
                           {"eventType", d.eventType},
                           {"awardValue", d.awardValue},
                           {"gmtCreate", d.gmtCreate}});
    }
    return {{"scoreDetails", details}};
}

nlohmann::json RequestHandler::queryScoreDetail(Store& store, const Envelope& envelope,
                                                std::time_t) {
    int64_t user = requireUser(store, envelope);
    const int64_t count = envelope.integer("count");
    const int64_t page = envelope.integer("pageNum");
    if (count < 1 || count > kMaxPageCount) {
        throw RequestError("count must be 1 to " + std::to_string(kMaxPageCount) + ", got " +
                           std::to_string(count));
    }
    // Page 1 has offset 0, so a page of 0 would give a negative one. The upper limit, with the one
    // on count, bounds the multiplication below.
    if (page < 1 || page > 1'000'000) {
        throw RequestError("pageNum counts from 1, got " + std::to_string(page));
    }
    // One more than the page holds tells whether another page follows.
    std::vector<Store::ScoreDetail> rows = store.scoreDetails(user, (page - 1) * count, count + 1);
    const bool more = static_cast<int64_t>(rows.size()) > count;
    // With count 2 and page 3 the offset is 4 and three rows are asked for. If three come, another
    // page follows and the third is dropped, to be sent as the first row of page 4. A page past
    // the end gives an empty list and hasNextPage false.
    if (more) {
        rows.pop_back();
    }
    nlohmann::json details = nlohmann::json::array();
    for (const Store::ScoreDetail& d : rows) {
        details.push_back({{"id", d.detailId},
                           {"eventType", d.eventType},
                           {"eventTypeId", d.eventTypeId},
                           {"awardValue", d.awardValue},
                           {"gmtCreate", d.gmtCreate}});
    }
    return {{"hasNextPage", more}, {"scoreDetails", details}};
}

// Confirms an order by its id and payment secret and reports the coins. The sandbox switch is
// tested inside guarded, so a switched-off sandbox is answered through the refusal handler at the
// end, with its 404.
RequestHandler::Response RequestHandler::confirmOrder(std::string_view contentType,
                                                      std::string_view body) {
    std::lock_guard lock(rooms_->mutex());
    std::time_t now = clock_();
    return guarded(
        "the sandbox", now,
        [&]() -> Response {
            std::map<std::string, std::string> form = FormBody::fields(contentType, body);
            if (!settings_.sandbox) {
                throw RequestError(kSandboxOff, RequestError::kNotFound, 404);
            }
            auto secret = form.find("paySecret");
            // A form without paySecret isn't refused here: it goes to the store as an empty
            // secret, and the store decides the outcome.
            Store::Confirmation c = store_.confirmOrder(
                formField(form, "orderId"), secret == form.end() ? std::string() : secret->second,
                Reply::timeText(now));
            using Outcome = Store::Confirmation::Outcome;
            // An order that was paid before counts as success, so a caller that repeats a
            // confirmation after losing the reply isn't told it failed. Of the other outcomes,
            // Unknown gets the not-found code and the rest count as bad requests.
            nlohmann::json reply =
                c.outcome == Outcome::Credited || c.outcome == Outcome::AlreadyPaid
                    ? Reply::success(now)
                    : Reply::failure(c.reason,
                                     c.outcome == Outcome::Unknown ? RequestError::kNotFound
                                                                   : RequestError::kBadRequest,
                                     now);
            reply["coins"] = c.coins;
            // The HTTP status is 200 even when the store refuses the confirmation, so callers must
            // read success in the body, as the page script does. Only a thrown RequestError brings
            // its own status.
            return jsonResponse(200, reply);
        },
        // The sandbox's caller reads `coins` from a refusal too.
        [now](const RequestError& e) {
            nlohmann::json reply = Reply::failure(e.what(), e.code(), now);
            reply["coins"] = 0;
            return jsonResponse(e.httpStatus(), reply);
        });
}

}  // namespace pelora::server
