/*
 * Answers the store's questions about fair play from the rounds table and keeps the spending
 * limits and consolation offers beside it. The loss count and the machine's day share one
 * condition for which rounds count, while spending and the last played round use conditions of
 * their own. An offer is made by offerConsolation, which first closes the player's open ones, and
 * takeConsolation later turns it into a won round. Days are cut by comparing time texts, which
 * needs gmt_create in the fixed-width form "yyyy-MM-dd HH:mm:ss".
 */
#include "server/Store.h"

namespace pelora::server {

namespace {

// The rounds the guarantee and the fairness counts see: played, finished and not taken
// out by an appeal settled for the player.
constexpr const char* kCountedRound =
    "source = 'PLAY' AND is_success IN ('SUCCESS', 'FAIL') AND settlement = ''";

}  // namespace

// Counts the losses on this doll, on whichever machine, with a round_id above that of the player's
// last counted win. With rounds 5 FAIL, 8 SUCCESS, 9 FAIL and 12 FAIL the answer is 2. With no win
// yet the bound is 0, so all counted losses are included. A settled win does not restart the
// count.
int64_t Store::lossesInARow(int64_t userId, int64_t dollId) {
    Statement s =
        db_.prepare(std::string("SELECT COUNT(*) FROM rounds WHERE user_id = ?1 AND doll_id = ?2"
                                " AND is_success = 'FAIL' AND ") +
                    kCountedRound +
                    " AND round_id > COALESCE((SELECT MAX(round_id) FROM rounds"
                    " WHERE user_id = ?1 AND doll_id = ?2 AND is_success = 'SUCCESS'"
                    " AND " +
                    kCountedRound + "), 0)");
    s.bind(1, userId).bind(2, dollId);
    s.step();
    return s.columnInt(0);
}

Store::MachineDay Store::machineDay(int64_t machineId, const std::string& date) {
    // SUM over no rows is NULL, so COALESCE makes a day without rounds read as 0 wins of 0 rounds.
    Statement s = db_.prepare(std::string("SELECT COALESCE(SUM(CASE WHEN is_success = 'SUCCESS'"
                                          " THEN 1 ELSE 0 END), 0),"
                                          " COUNT(*) FROM rounds WHERE machine_id = ?"
                                          " AND gmt_create BETWEEN ? AND ? AND ") +
                              kCountedRound);
    // BETWEEN includes both ends, so the two times cover the whole day to the second.
    s.bind(1, machineId).bind(2, date + " 00:00:00").bind(3, date + " 23:59:59");
    s.step();
    return {s.columnInt(0), s.columnInt(1)};
}

// Reading may also write: a pending limit takes effect on the first read at or after its time,
// with no timer involved. A user without a row gets a default SpendLimit, and nothing is stored.
Store::SpendLimit Store::spendLimit(int64_t userId, std::time_t now, const std::string& nowText) {
    Statement s = db_.prepare(
        "SELECT daily_limit, pending_limit, pending_at FROM spend_limits WHERE user_id = ?");
    s.bind(1, userId);
    SpendLimit limit;
    if (!s.step()) {
        return limit;
    }
    limit.dailyLimit = s.columnInt(0);
    if (!s.columnIsNull(1)) {
        limit.pendingLimit = s.columnInt(1);
        limit.pendingAt = static_cast<std::time_t>(s.columnInt(2));
    }
    // With a daily limit of 500 and 800 pending for time T, a read at T - 1 returns both, and a
    // read at T returns 800 with nothing pending and saves that.
    if (limit.pendingLimit && limit.pendingAt <= now) {
        limit.dailyLimit = *limit.pendingLimit;
        limit.pendingLimit.reset();
        limit.pendingAt = 0;
        setSpendLimit(userId, limit, nowText);
    }
    return limit;
}

// Replaces the whole row, so a caller changing one member must pass the others as they were read,
// or a pending change is lost. The pending time is stored only together with a pending limit.
void Store::setSpendLimit(int64_t userId, const SpendLimit& limit, const std::string& now) {
    db_.prepare(
           "INSERT INTO spend_limits (user_id, daily_limit, pending_limit, pending_at,"
           " gmt_modify) VALUES (?, ?, ?, ?, ?) ON CONFLICT (user_id) DO UPDATE SET"
           " daily_limit = excluded.daily_limit, pending_limit = excluded.pending_limit,"
           " pending_at = excluded.pending_at, gmt_modify = excluded.gmt_modify")
        .bind(1, userId)
        .bind(2, limit.dailyLimit)
        .bind(3, limit.pendingLimit)
        .bind(4, limit.pendingLimit ? std::optional<int64_t>(limit.pendingAt) : std::nullopt)
        .bind(5, now)
        .run();
}

// Leaves out refunded rounds only: a round settled in another way, or not finished yet, still
// counts as spent, unlike in the counts above.
int64_t Store::spentOn(int64_t userId, const std::string& date) {
    Statement s = db_.prepare(
        "SELECT COALESCE(SUM(cost), 0) FROM rounds WHERE user_id = ? AND source = 'PLAY'"
        " AND settlement != 'REFUND' AND gmt_create BETWEEN ? AND ?");
    s.bind(1, userId).bind(2, date + " 00:00:00").bind(3, date + " 23:59:59");
    s.step();
    return s.columnInt(0);
}

// Takes the round out of what takeUndeliveredRound looks for; a repeated call changes nothing
// more.
void Store::markDelivered(int64_t roundId) {
    db_.prepare("UPDATE rounds SET delivered = 1 WHERE round_id = ?").bind(1, roundId).run();
}

std::optional<Store::UndeliveredRound> Store::takeUndeliveredRound(int64_t userId) {
    // The read and the marking share one transaction, so a failure between them leaves the round
    // still to be told.
    Transaction t(*this);
    Statement s = db_.prepare(
        "SELECT r.round_id, r.doll_id, d.name, r.machine_id, r.is_success, r.gmt_create"
        " FROM rounds r JOIN dolls d ON d.doll_id = r.doll_id WHERE r.user_id = ?"
        " AND r.source = 'PLAY' AND r.is_success IN ('SUCCESS', 'FAIL') AND r.delivered = 0"
        " AND r.reported = 0 ORDER BY r.round_id DESC LIMIT 1");
    s.bind(1, userId);
    if (!s.step()) {
        return std::nullopt;
    }
    // With rounds 4, 7 and 9 waiting, 9 is returned and all three are marked as reported, so 4 and
    // 7 do not come up in a later call.
    UndeliveredRound out{s.columnInt(0), s.columnInt(1),  s.columnText(2),
                         s.columnInt(3), s.columnText(4), s.columnText(5)};
    // Older ones are stale news once the newest is told.
    db_.prepare(
           "UPDATE rounds SET reported = 1 WHERE user_id = ? AND round_id <= ? AND delivered = 0"
           " AND reported = 0 AND is_success IN ('SUCCESS', 'FAIL')")
        .bind(1, userId)
        .bind(2, out.roundId)
        .run();
    t.commit();
    return out;
}

std::optional<std::string> Store::roundReplay(int64_t roundId) {
    Statement s = db_.prepare("SELECT replay FROM rounds WHERE round_id = ?");
    s.bind(1, roundId);
    // An unknown round and a round without a replay give the same answer.
    if (!s.step() || s.columnIsNull(0)) {
        return std::nullopt;
    }
    return s.columnText(0);
}

void Store::offerConsolation(int64_t roundId, int64_t userId, int64_t priceCents,
                             std::time_t expiresAt, const std::string& now) {
    Transaction t(*this);
    // Closing the old offers and adding the new one are a single transaction: if the insert fails,
    // the earlier offer stays open.
    replaceConsolations(userId, now);
    db_.prepare(
           "INSERT INTO consolations (round_id, user_id, price_cents, expires_at, status,"
           " gmt_create, gmt_modify) VALUES (?, ?, ?, ?, 'OPEN', ?, ?)")
        .bind(1, roundId)
        .bind(2, userId)
        .bind(3, priceCents)
        .bind(4, static_cast<int64_t>(expiresAt))
        .bind(5, now)
        .bind(6, now)
        .run();
    t.commit();
}

// Touches open offers only, so one already taken keeps its status. It opens no transaction of its
// own, which lets offerConsolation call it inside one.
void Store::replaceConsolations(int64_t userId, const std::string& now) {
    db_.prepare(
           "UPDATE consolations SET status = 'REPLACED', gmt_modify = ? WHERE user_id = ?"
           " AND status = 'OPEN'")
        .bind(1, now)
        .bind(2, userId)
        .run();
}

namespace {

// The column order is a contract with readConsolation, which reads by index; change both together.
// The trailing space lets callers append their WHERE directly.
constexpr const char* kConsolationColumns =
    "SELECT c.round_id, c.user_id, r.doll_id, d.name, r.machine_id, c.price_cents,"
    " c.expires_at, c.status FROM consolations c JOIN rounds r ON r.round_id = c.round_id"
    " JOIN dolls d ON d.doll_id = r.doll_id ";

// The statement must stand on a row, so call this only after step() has returned true.
Store::Consolation readConsolation(Statement& s) {
    return Store::Consolation{s.columnInt(0),
                              s.columnInt(1),
                              s.columnInt(2),
                              s.columnText(3),
                              s.columnInt(4),
                              s.columnInt(5),
                              static_cast<std::time_t>(s.columnInt(6)),
                              s.columnText(7)};
}

}  // namespace

std::optional<Store::Consolation> Store::consolation(int64_t roundId) {
    Statement s = db_.prepare(std::string(kConsolationColumns) + "WHERE c.round_id = ?");
    s.bind(1, roundId);
    if (!s.step()) {
        return std::nullopt;
    }
    return readConsolation(s);
}

// Status alone decides here: an offer past its expiresAt is still returned, with the time in the
// result for the caller to judge.
std::optional<Store::Consolation> Store::openConsolation(int64_t userId) {
    Statement s = db_.prepare(std::string(kConsolationColumns) +
                              "WHERE c.user_id = ? AND c.status = 'OPEN'"
                              " ORDER BY c.round_id DESC LIMIT 1");
    s.bind(1, userId);
    if (!s.step()) {
        return std::nullopt;
    }
    return readConsolation(s);
}

// Rounds settled by an appeal are included, unlike in the fairness counts; unfinished and
// consolation rounds are not.
std::optional<Store::Round> Store::lastPlayedRound(int64_t userId, int64_t machineId) {
    Statement s = db_.prepare(
        "SELECT round_id, user_id, machine_id, doll_id, is_success, item_status, gmt_create"
        " FROM rounds WHERE user_id = ? AND machine_id = ? AND source = 'PLAY'"
        " AND is_success IN ('SUCCESS', 'FAIL') ORDER BY round_id DESC LIMIT 1");
    s.bind(1, userId).bind(2, machineId);
    if (!s.step()) {
        return std::nullopt;
    }
    return Round{s.columnInt(0),  s.columnInt(1),  s.columnInt(2), s.columnInt(3),
                 s.columnText(4), s.columnText(5), s.columnText(6)};
}

// Opens no transaction itself, so its three writes stand or fall together only inside one held by
// the caller. The order of steps matters: the checks come first, then the order is claimed, then
// the offer, and the doll is made last.
Store::Confirmation Store::takeConsolation(const Order& o, const std::string& now) {
    using Outcome = Confirmation::Outcome;
    std::optional<Consolation> offer = consolation(o.consolationRound);
    std::optional<Round> lost = round(o.consolationRound);
    if (!offer || !lost) {
        return {Outcome::Refused, 0, "没有这个安慰奖 (no such consolation offer)"};
    }
    // An order opened while the offer stood is honoured even if the player has played
    // since: the price was agreed then. A doll already taken, or a round under appeal,
    // is not given again.
    if (offer->status == "TAKEN") {
        return {Outcome::Refused, 0, "安慰奖已经领取过了 (the consolation of this round is taken)"};
    }
    if (lost->itemStatus != "NONE") {
        return {Outcome::Refused, 0,
                "该局已申诉，不能领取安慰奖 (the round is appealed; its consolation is closed)"};
    }
    db_.prepare(
           "UPDATE orders SET status = 'PAID', gmt_paid = ? WHERE order_id = ? AND"
           " status = 'OPEN'")
        .bind(1, now)
        .bind(2, o.orderId)
        .run();
    // changes() speaks of the latest write, so it must be read before the next one. An order that
    // is no longer OPEN changes no row, and the call ends without making a doll.
    if (db_.changes() != 1) {
        return {Outcome::AlreadyPaid, 0, {}};
    }
    db_.prepare(
           "UPDATE consolations SET status = 'TAKEN', order_id = ?, gmt_modify = ?"
           " WHERE round_id = ? AND status != 'TAKEN'")
        .bind(1, o.orderId)
        .bind(2, now)
        .bind(3, o.consolationRound)
        .run();
    // The update asks for "not TAKEN" rather than OPEN, so an offer REPLACED since the order was
    // opened can still be taken.
    if (db_.changes() != 1) {
        return {Outcome::Refused, 0, "安慰奖已经领取过了 (the consolation of this round is taken)"};
    }
    // consolation_of is unique: whatever else goes wrong, one lost round makes one doll.
    db_.prepare(
           "INSERT INTO rounds (user_id, machine_id, doll_id, cost, is_success, item_status,"
           " gmt_create, gmt_modify, source, delivered, consolation_of)"
           " VALUES (?, ?, ?, 0, 'SUCCESS', 'HOLDING', ?, ?, 'CONSOLATION', 1, ?)")
        .bind(1, lost->userId)
        .bind(2, lost->machineId)
        .bind(3, lost->dollId)
        .bind(4, now)
        .bind(5, now)
        .bind(6, lost->roundId)
        .run();
    // The new round's source keeps it out of the loss count, the machine's day and the day's
    // spending, and delivered = 1 keeps it out of takeUndeliveredRound.
    Confirmation c{Outcome::Credited, 0, {}};
    // The id of the round just inserted; another insert before this line would change it.
    c.actionId = db_.lastInsertId();
    return c;
}

std::vector<Store::Appeal> Store::appeals(int64_t roundId) {
    Statement s = db_.prepare(
        "SELECT accusation_id, user_id, acc_type, user_qq, user_phone, reason, gmt_create"
        " FROM accusations WHERE foreign_type = 'APPEAL' AND foreign_id = ?"
        " ORDER BY accusation_id");
    s.bind(1, roundId);
    std::vector<Appeal> out;
    while (s.step()) {
        Appeal a;
        a.accusationId = s.columnInt(0);
        a.userId = s.columnInt(1);
        // A NULL type or phone leaves the member at its default, so a missing answer is not read
        // as a number.
        if (!s.columnIsNull(2)) {
            a.accType = s.columnInt(2);
        }
        a.userQQ = s.columnText(3);
        if (!s.columnIsNull(4)) {
            a.userPhone = s.columnInt(4);
        }
        a.reason = s.columnText(5);
        a.gmtCreate = s.columnText(6);
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace pelora::server
