/*
 * Stores requests to ship won rounds and moves them through WAIT_POSTAGE, SEND and DONE, or to
 * REPLACED, keeping the item_status of the listed rounds in step. addShipment writes the row, then
 * sends it through markSent at once or after tying it to an unspent postage credit; postShipment
 * later records the courier number. The record ids share one text column, written by joinIds and
 * read back by splitIds. Reads end in readShipment, which takes columns by position, so a SELECT
 * must keep its order.
 */
#include "server/Store.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

// Shipments of won dolls and the postage that pays for them.

namespace pelora::server {

namespace {

std::string joinIds(const std::vector<int64_t>& ids) {
    std::string out;
    for (int64_t id : ids) {
        if (!out.empty()) {
            out += ',';
        }
        out += std::to_string(id);
    }
    return out;
}

// Walks from comma to comma: "12,7" gives 12, then start is 3 and the rest gives 7. Empty text
// gives an empty list; a piece that is not a number makes stoll throw.
std::vector<int64_t> splitIds(const std::string& text) {
    std::vector<int64_t> ids;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ids.push_back(std::stoll(text.substr(start, end - start)));
        start = end + 1;
    }
    return ids;
}

}  // namespace

void Store::markSent(int64_t shipmentId, const std::string& now) {
    db_.prepare("UPDATE shipments SET send_status = 'SEND', gmt_modify = ? WHERE shipment_id = ?")
        .bind(1, now)
        .bind(2, shipmentId)
        .run();
    // The shipment must exist, since the optional is read unchecked. The ids are copied into a
    // local because the Shipment is a temporary, gone before the loop runs.
    const std::vector<int64_t> actionIds = shipment(shipmentId)->actionIds;
    for (int64_t actionId : actionIds) {
        db_.prepare(
               "UPDATE rounds SET item_status = 'SEND', gmt_modify = ? WHERE round_id = ?"
               " AND item_status = 'HOLDING'")
            .bind(1, now)
            .bind(2, actionId)
            .run();
    }
}

Store::Shipment Store::addShipment(const Shipment& shipment, const std::string& now) {
    // One doll ships only with its postage paid, two or more ship free: a request that
    // says otherwise would ship a single doll for nothing or charge for a free one.
    if (shipment.actionIds.empty()) {
        throw std::invalid_argument("a shipment needs at least one record");
    }
    // Postage -1 goes with exactly one id, 0 with two or more: one id with 0 fails on 1 < 2, and a
    // postage of 5 fails whatever the ids.
    if (shipment.postage == -1 ? shipment.actionIds.size() != 1
                               : shipment.postage != 0 || shipment.actionIds.size() < 2) {
        throw std::invalid_argument(
            "one doll ships with postage -1 (paid by a postage payment), two or more with 0");
    }
    Transaction t(*this);
    Shipment out = shipment;
    out.gmtCreate = now;
    out.sendStatus = shipment.postage == -1 ? "WAIT_POSTAGE" : "SEND";
    db_.prepare(
           "INSERT INTO shipments (user_id, action_ids, receiver_name, receiver_phone,"
           " receiver_add, postage, send_status, gmt_create, gmt_modify)"
           " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, out.userId)
        .bind(2, joinIds(out.actionIds))
        .bind(3, out.receiverName)
        .bind(4, out.receiverPhone)
        .bind(5, out.receiverAdd)
        .bind(6, out.postage)
        .bind(7, out.sendStatus)
        .bind(8, now)
        .bind(9, now)
        .run();
    out.shipmentId = db_.lastInsertId();
    if (out.postage == 0) {
        markSent(out.shipmentId, now);
    } else {
        // Claims the oldest unspent credit. With none, the subquery yields NULL, no row matches,
        // changes() is 0 and the shipment stays WAIT_POSTAGE.
        db_.prepare(
               "UPDATE postage_credits SET shipment_id = ? WHERE credit_id = (SELECT credit_id"
               " FROM postage_credits WHERE user_id = ? AND shipment_id IS NULL"
               " ORDER BY credit_id LIMIT 1)")
            .bind(1, out.shipmentId)
            .bind(2, out.userId)
            .run();
        if (db_.changes() == 1) {
            out.sendStatus = "SEND";
            markSent(out.shipmentId, now);
        }
    }
    t.commit();
    return out;
}

namespace {

constexpr const char* kShipmentColumns =
    "SELECT shipment_id, user_id, action_ids, receiver_name, receiver_phone, receiver_add,"
    " postage, send_status, gmt_create, express_id FROM shipments ";

Store::Shipment readShipment(Statement& s) {
    return Store::Shipment{s.columnInt(0),  s.columnInt(1),  splitIds(s.columnText(2)),
                           s.columnText(3), s.columnText(4), s.columnText(5),
                           s.columnInt(6),  s.columnText(7), s.columnText(8),
                           s.columnText(9)};
}

}  // namespace

std::optional<Store::Shipment> Store::shipment(int64_t shipmentId) {
    Statement s = db_.prepare(std::string(kShipmentColumns) + "WHERE shipment_id = ?");
    s.bind(1, shipmentId);
    if (!s.step()) {
        return std::nullopt;
    }
    return readShipment(s);
}

// Both sides are wrapped in commas so that whole ids match: ",12,7," contains ",7," but not ",2,".
// Of several matches the newest shipment wins.
std::optional<Store::Shipment> Store::shipmentOfRecord(int64_t actionId) {
    Statement s = db_.prepare(std::string(kShipmentColumns) +
                              "WHERE send_status != 'REPLACED' AND ',' || action_ids || ','"
                              " LIKE '%,' || ? || ',%' ORDER BY shipment_id DESC LIMIT 1");
    s.bind(1, std::to_string(actionId));
    if (!s.step()) {
        return std::nullopt;
    }
    return readShipment(s);
}

void Store::replaceWaitingShipments(int64_t userId, const std::vector<int64_t>& actionIds,
                                    const std::string& now) {
    // Ids are gathered first and updated after the SELECT has ended, because changing send_status
    // while the query filters on it could disturb the rows still to come.
    std::vector<int64_t> replaced;
    Statement s = db_.prepare(std::string(kShipmentColumns) +
                              "WHERE user_id = ? AND send_status = 'WAIT_POSTAGE'");
    s.bind(1, userId);
    while (s.step()) {
        const Shipment waiting = readShipment(s);
        for (int64_t id : waiting.actionIds) {
            if (std::find(actionIds.begin(), actionIds.end(), id) != actionIds.end()) {
                // One shared record is enough; the break keeps a shipment from being listed twice.
                replaced.push_back(waiting.shipmentId);
                break;
            }
        }
    }
    for (int64_t shipmentId : replaced) {
        db_.prepare(
               "UPDATE shipments SET send_status = 'REPLACED', gmt_modify = ? WHERE"
               " shipment_id = ?")
            .bind(1, now)
            .bind(2, shipmentId)
            .run();
    }
}

// One transaction covers the shipment and its rounds, so neither moves without the other. The
// rounds go to POST whatever item_status they had.
void Store::postShipment(int64_t shipmentId, const std::string& expressId, const std::string& now) {
    Transaction t(*this);
    db_.prepare(
           "UPDATE shipments SET send_status = 'DONE', express_id = ?, gmt_modify = ? WHERE"
           " shipment_id = ?")
        .bind(1, expressId)
        .bind(2, now)
        .bind(3, shipmentId)
        .run();
    const std::vector<int64_t> actionIds = shipment(shipmentId)->actionIds;
    for (int64_t actionId : actionIds) {
        db_.prepare("UPDATE rounds SET item_status = 'POST', gmt_modify = ? WHERE round_id = ?")
            .bind(1, now)
            .bind(2, actionId)
            .run();
    }
    t.commit();
}

// The first ten columns repeat the order of kShipmentColumns so that readShipment fits; gmt_modify
// follows as column 10.
std::optional<Store::PostedShipment> Store::postedShipment(const std::string& expressId) {
    Statement s = db_.prepare(
        "SELECT shipment_id, user_id, action_ids, receiver_name, receiver_phone, receiver_add,"
        " postage, send_status, gmt_create, express_id, gmt_modify FROM shipments"
        " WHERE send_status = 'DONE' AND express_id = ? ORDER BY shipment_id DESC LIMIT 1");
    s.bind(1, expressId);
    if (!s.step()) {
        return std::nullopt;
    }
    return PostedShipment{readShipment(s), s.columnText(10)};
}

int64_t Store::unusedPostageCredits(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT COUNT(*) FROM postage_credits WHERE user_id = ? AND shipment_id IS NULL");
    s.bind(1, userId);
    // COUNT yields one row even when nothing matches, so the result of step() needs no test.
    s.step();
    return s.columnInt(0);
}

}  // namespace pelora::server
