/*
 * Stores orders and turns a confirmed payment into what was bought, either crystal coins or a
 * postage credit. An order is inserted as OPEN, and confirmOrder later checks its secret, its
 * status and the limits on repeat purchases before marking it PAID and delivering, in one
 * transaction. The score_details rows written there feed the coin history and also serve as the
 * record of which first-charge packs a user has had. Pay-for-another requests hold no paid flag of
 * their own; it is worked out from the orders that point at them.
 */
#include "server/Store.h"

#include <string>
#include <vector>

#include "server/Tokens.h"

// Orders and their payment, score details, pay-for-another requests, postage credits.

namespace pelora::server {

// The status is fixed to OPEN here, whatever o.status holds. An empty payOrder and a
// consolationRound of 0 are stored as NULL, which order() turns back into '' and 0. Only the
// digest of the secret is kept, so confirmOrder has to digest what it is given before comparing.
void Store::addOrder(const Order& o, const std::string& secret) {
    db_.prepare(
           "INSERT INTO orders (order_id, user_id, kind, pay_type, product_id, pack_id,"
           " price_cents, coins, pay_order, status, gmt_create, consolation_round, secret_digest)"
           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULLIF(?, ''), 'OPEN', ?, NULLIF(?, 0), ?)")
        .bind(1, o.orderId)
        .bind(2, o.userId)
        .bind(3, o.kind)
        .bind(4, o.payType)
        .bind(5, o.productId)
        .bind(6, o.packId)
        .bind(7, o.priceCents)
        .bind(8, o.coins)
        .bind(9, o.payOrder)
        .bind(10, o.gmtCreate)
        .bind(11, o.consolationRound)
        .bind(12, Tokens::digest(secret))
        .run();
}

std::optional<Store::Order> Store::order(const std::string& orderId) {
    Statement s = db_.prepare(
        "SELECT order_id, user_id, kind, pay_type, product_id, pack_id, price_cents, coins,"
        " COALESCE(pay_order, ''), status, gmt_create, COALESCE(consolation_round, 0)"
        " FROM orders WHERE order_id = ?");
    s.bind(1, orderId);
    if (!s.step()) {
        return std::nullopt;
    }
    // Filled by position, so the SELECT list and the members of Order must stay in the same
    // sequence.
    return Order{s.columnText(0), s.columnInt(1),  s.columnText(2),  s.columnText(3),
                 s.columnText(4), s.columnInt(5),  s.columnInt(6),   s.columnInt(7),
                 s.columnText(8), s.columnText(9), s.columnText(10), s.columnInt(11)};
}

// Relies on the DEPOSIT row that confirmOrder writes with the pack id as event_type_id; an order
// opened but not paid does not count.
bool Store::boughtFirstCharge(int64_t userId, int64_t packId) {
    Statement s = db_.prepare(
        "SELECT 1 FROM score_details WHERE user_id = ? AND event_type = 'DEPOSIT'"
        " AND event_type_id = ?");
    s.bind(1, userId).bind(2, packId);
    return s.step();
}

Store::Confirmation Store::confirmOrder(const std::string& orderId, const std::string& secret,
                                        const std::string& now) {
    using Outcome = Confirmation::Outcome;
    // Opened before the first read, so the checks and the writes that depend on them share one
    // transaction.
    Transaction t(*this);
    std::optional<Order> o = order(orderId);
    Statement proof = db_.prepare("SELECT secret_digest FROM orders WHERE order_id = ?");
    proof.bind(1, orderId);
    // An order id alone pays nothing: it travels in links and logs, its secret only to
    // the buyer. A wrong secret is told apart from no order at all nowhere.
    if (!o || secret.empty() || !proof.step() || proof.columnIsNull(0) ||
        proof.columnText(0) != Tokens::digest(secret)) {
        // Echoes at most 64 bytes of the id, so an overlong one cannot swell the message.
        return {Outcome::Unknown, 0, "no order " + orderId.substr(0, 64) + " with that paySecret"};
    }
    // Must come before the two checks below: a paid first-charge order confirmed again would find
    // its own DEPOSIT row and be refused instead of reported as already paid.
    if (o->status == "PAID") {
        return {Outcome::AlreadyPaid, 0, {}};
    }
    // Two orders of one first-charge pack, or two friends paying one request, may both
    // have been opened; only the first to be paid counts.
    if (o->kind == "DEPOSIT" && Catalogue::isFirstCharge(o->packId) &&
        boughtFirstCharge(o->userId, o->packId)) {
        return {Outcome::Refused, 0, "首充礼包只能购买一次 (this first-charge pack is bought)"};
    }
    // This order is still unpaid here, so a paid request means another order settled it: with A
    // and B opened for one request, paying A makes B refused.
    if (!o->payOrder.empty()) {
        std::optional<PayOtherRequest> request = payOtherRequest(o->payOrder);
        if (request && request->paid) {
            return {Outcome::Refused, 0, "这个代付请求已经有人付过了 (the request is paid)"};
        }
    }
    // Consolation orders are settled wholly by takeConsolation and never reach the update below;
    // any outcome but Credited returns without a commit.
    if (o->consolationRound != 0) {
        Confirmation c = takeConsolation(*o, now);
        if (c.outcome == Outcome::Credited) {
            t.commit();
        }
        return c;
    }
    db_.prepare(
           "UPDATE orders SET status = 'PAID', gmt_paid = ? WHERE order_id = ? AND"
           " status = 'OPEN'")
        .bind(1, now)
        .bind(2, orderId)
        .run();
    // Read straight after the UPDATE, since a later statement would replace the count. Zero rows
    // means the order was no longer OPEN, so nothing is delivered twice.
    if (db_.changes() != 1) {
        return {Outcome::AlreadyPaid, 0, {}};
    }
    // Postage brings no coins, so it leaves the score and its history untouched and reports 0
    // credited.
    if (o->productId == Catalogue::kPostageProduct) {
        addPostageCredit(o->userId, orderId, now);
    } else {
        db_.prepare(
               "UPDATE scores SET score_value = score_value + ?, gmt_modify = ?"
               " WHERE user_id = ? AND score_type = 'crystal'")
            .bind(1, o->coins)
            .bind(2, now)
            .bind(3, o->userId)
            .run();
        db_.prepare(
               "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
               " order_id, gmt_create) VALUES (?, ?, ?, ?, ?, ?)")
            .bind(1, o->userId)
            .bind(2, o->kind)
            .bind(3, o->packId)
            .bind(4, o->coins)
            .bind(5, orderId)
            .bind(6, now)
            .run();
    }
    t.commit();
    return {Outcome::Credited, o->productId == Catalogue::kPostageProduct ? 0 : o->coins, {}};
}

std::vector<Store::ScoreDetail> Store::scoreDetails(int64_t userId, int64_t offset, int64_t count) {
    Statement s = db_.prepare(
        "SELECT detail_id, event_type, event_type_id, award_value, gmt_create FROM score_details"
        " WHERE user_id = ? ORDER BY detail_id DESC LIMIT ? OFFSET ?");
    // The LIMIT comes first in the SQL although offset is the earlier argument: offset 20 with
    // count 10 gives the 21st to 30th newest rows.
    s.bind(1, userId).bind(2, count).bind(3, offset);
    std::vector<ScoreDetail> out;
    while (s.step()) {
        out.push_back(
            {s.columnInt(0), s.columnText(1), s.columnInt(2), s.columnInt(3), s.columnText(4)});
    }
    return out;
}

// Oldest first and without paging, unlike scoreDetails; both ends of the pack range, 101 and 103,
// are included.
std::vector<Store::ScoreDetail> Store::firstChargeDetails(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT detail_id, event_type, event_type_id, award_value, gmt_create FROM score_details"
        " WHERE user_id = ? AND event_type = 'DEPOSIT' AND event_type_id BETWEEN 101 AND 103"
        " ORDER BY detail_id");
    s.bind(1, userId);
    std::vector<ScoreDetail> out;
    while (s.step()) {
        out.push_back(
            {s.columnInt(0), s.columnText(1), s.columnInt(2), s.columnInt(3), s.columnText(4)});
    }
    return out;
}

void Store::addPayOtherRequest(const PayOtherRequest& r) {
    db_.prepare(
           "INSERT INTO pay_other_requests (pay_order, user_id, memo, gmt_create)"
           " VALUES (?, ?, ?, ?)")
        .bind(1, r.payOrder)
        .bind(2, r.userId)
        .bind(3, r.memo)
        .bind(4, r.gmtCreate)
        .run();
}

// The paid member is computed on each read by looking for a PAID order with this pay_order, so it
// changes as soon as confirmOrder marks one.
std::optional<Store::PayOtherRequest> Store::payOtherRequest(const std::string& payOrder) {
    Statement s = db_.prepare(
        "SELECT pay_order, user_id, memo, gmt_create, EXISTS (SELECT 1 FROM orders o"
        " WHERE o.pay_order = r.pay_order AND o.status = 'PAID')"
        " FROM pay_other_requests r WHERE pay_order = ?");
    s.bind(1, payOrder);
    if (!s.step()) {
        return std::nullopt;
    }
    return PayOtherRequest{s.columnText(0), s.columnInt(1), s.columnText(2), s.columnText(3),
                           s.columnInt(4) != 0};
}

void Store::addPostageCredit(int64_t userId, const std::string& orderId, const std::string& now) {
    // One credit covers one shipment, the lowest id first: with 7 and 9 waiting, 7 is taken and 9
    // waits for another credit.
    Statement waiting = db_.prepare(
        "SELECT shipment_id FROM shipments WHERE user_id = ? AND send_status = 'WAIT_POSTAGE'"
        " ORDER BY shipment_id LIMIT 1");
    waiting.bind(1, userId);
    std::optional<int64_t> shipmentId;
    if (waiting.step()) {
        shipmentId = waiting.columnInt(0);
    }
    db_.prepare(
           "INSERT INTO postage_credits (user_id, order_id, shipment_id, gmt_create)"
           " VALUES (?, ?, ?, ?)")
        .bind(1, userId)
        .bind(2, orderId)
        .bind(3, shipmentId)
        .bind(4, now)
        .run();
    // With no shipment waiting, the credit is still recorded, but there is nothing to mark as
    // sent.
    if (shipmentId) {
        markSent(*shipmentId, now);
    }
}

}  // namespace pelora::server
