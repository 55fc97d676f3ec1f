/*
 * Reads and writes the rows behind the lobby, the rooms and a user's round history. A round is
 * inserted as PLAYING by openRound and given its result once, by closeRound or
 * closeUnfinishedRounds; after that its item status can still move and it can be settled by a
 * grant or a refund. The methods share no state but the database, so the round id returned by
 * openRound is what ties the later calls together. Times come in as text from the caller and are
 * stored as given.
 */
#include "server/Store.h"

#include <string>
#include <vector>

// Dolls and machines, rounds and what becomes of them, reports.

namespace pelora::server {

// Two queries rather than a join: the dolls first, heaviest weight first with ties by id, then the
// machines, each handed to the doll it names. Machines therefore stand in id order within a doll,
// a doll without machines is still listed, and a machine whose doll has no row is left out.
std::vector<Store::Doll> Store::dolls() {
    std::vector<Doll> out;
    Statement s = db_.prepare(
        "SELECT doll_id, name, img, img_detail, item_img, intro, tag, price, take_cry, weight,"
        " biz_type FROM dolls ORDER BY weight DESC, doll_id");
    while (s.step()) {
        Doll d;
        d.dollId = s.columnInt(0);
        d.name = s.columnText(1);
        d.img = s.columnText(2);
        d.imgDetail = s.columnText(3);
        d.itemImg = s.columnText(4);
        d.intro = s.columnText(5);
        d.tag = s.columnText(6);
        d.price = s.columnInt(7);
        d.takeCry = s.columnInt(8);
        d.weight = s.columnInt(9);
        // NULL leaves bizType unset, which queryDoll relies on to leave the member out of its
        // reply.
        if (!s.columnIsNull(10)) {
            d.bizType = s.columnInt(10);
        }
        out.push_back(std::move(d));
    }
    Statement m =
        db_.prepare("SELECT machine_id, doll_id, machine_status FROM machines ORDER BY machine_id");
    while (m.step()) {
        Machine machine{m.columnInt(0), m.columnInt(1), m.columnText(2)};
        for (Doll& d : out) {
            if (d.dollId == machine.dollId) {
                d.machines.push_back(machine);
            }
        }
    }
    return out;
}

std::optional<Store::Machine> Store::machine(int64_t machineId) {
    Statement s = db_.prepare(
        "SELECT machine_id, doll_id, machine_status FROM machines WHERE machine_id = ?");
    s.bind(1, machineId);
    if (!s.step()) {
        return std::nullopt;
    }
    return Machine{s.columnInt(0), s.columnInt(1), s.columnText(2)};
}

// The inner join makes this stricter than machine(): a machine whose doll has no row gives nullopt
// here, though machine() still finds it.
std::optional<Store::RoomMachine> Store::roomMachine(int64_t machineId) {
    Statement s = db_.prepare(
        "SELECT m.machine_id, m.doll_id, m.machine_status, d.name, d.take_cry,"
        " d.consolation_cents, d.guarantee_at"
        " FROM machines m JOIN dolls d ON d.doll_id = m.doll_id WHERE m.machine_id = ?");
    s.bind(1, machineId);
    if (!s.step()) {
        return std::nullopt;
    }
    return RoomMachine{s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnText(3),
                       s.columnInt(4), s.columnInt(5), s.columnInt(6)};
}

// Records the round and its line in the coin history; the balance in scores is not changed here.
int64_t Store::openRound(int64_t userId, const RoomMachine& machine, int64_t cost,
                         const std::string& now) {
    db_.prepare(
           "INSERT INTO rounds (user_id, machine_id, doll_id, cost, is_success, item_status,"
           " gmt_create, gmt_modify) VALUES (?, ?, ?, ?, 'PLAYING', 'PLAYING', ?, ?)")
        .bind(1, userId)
        .bind(2, machine.machineId)
        .bind(3, machine.dollId)
        .bind(4, cost)
        .bind(5, now)
        .bind(6, now)
        .run();
    // Read before the insert into score_details, which would replace the last id with its own.
    const int64_t roundId = db_.lastInsertId();
    // What a round cost belongs in the player's coin history beside what they bought.
    if (cost > 0) {
        // Spending is stored negative: a round that cost 30 gets a line of -30, and refundRound
        // later adds one of +30 under the same round id. A free round gets no line.
        db_.prepare(
               "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
               " gmt_create) VALUES (?, 'GAME', ?, ?, ?)")
            .bind(1, userId)
            .bind(2, roundId)
            .bind(3, -cost)
            .bind(4, now)
            .run();
    }
    return roundId;
}

// The PLAYING condition lets only the first close count: a second call, or one for a round
// closeUnfinishedRounds has already failed, matches no row and changes nothing. An empty replay is
// stored as NULL, which actionRecords reports as having no replay.
void Store::closeRound(int64_t roundId, bool won, const std::string& now,
                       const std::string& replay) {
    db_.prepare(
           "UPDATE rounds SET is_success = ?, item_status = ?, gmt_modify = ?,"
           " replay = NULLIF(?, '') WHERE round_id = ? AND is_success = 'PLAYING'")
        .bind(1, won ? "SUCCESS" : "FAIL")
        .bind(2, won ? "HOLDING" : "NONE")
        .bind(3, now)
        .bind(4, replay)
        .bind(5, roundId)
        .run();
}

// Fails the open rounds of all users and machines at once, so a call while a round is being played
// ends that round as lost.
int Store::closeUnfinishedRounds(const std::string& now) {
    db_.prepare(
           "UPDATE rounds SET is_success = 'FAIL', item_status = 'NONE', gmt_modify = ?"
           " WHERE is_success = 'PLAYING'")
        .bind(1, now)
        .run();
    // The count belongs to the latest statement, so nothing may run between the update and this.
    return db_.changes();
}

std::optional<Store::Round> Store::round(int64_t roundId) {
    Statement s = db_.prepare(
        "SELECT round_id, user_id, machine_id, doll_id, is_success, item_status, gmt_create"
        " FROM rounds WHERE round_id = ?");
    s.bind(1, roundId);
    if (!s.step()) {
        return std::nullopt;
    }
    return Round{s.columnInt(0),  s.columnInt(1),  s.columnInt(2), s.columnInt(3),
                 s.columnText(4), s.columnText(5), s.columnText(6)};
}

void Store::setItemStatus(int64_t roundId, const std::string& itemStatus, const std::string& now) {
    db_.prepare("UPDATE rounds SET item_status = ?, gmt_modify = ? WHERE round_id = ?")
        .bind(1, itemStatus)
        .bind(2, now)
        .bind(3, roundId)
        .run();
}

// Newest first by round id, which gives the pages a fixed order. queryDollAction asks for one row
// more than it shows: page 3 of 20 comes as offset 40 and count 21, and a 21st row means another
// page follows.
std::vector<Store::ActionRecord> Store::actionRecords(int64_t userId, bool wonOnly, int64_t offset,
                                                      int64_t count) {
    // A round still being played has no outcome to list yet.
    Statement s = db_.prepare(
        "SELECT r.round_id, r.doll_id, d.name, r.is_success, r.item_status, r.gmt_create,"
        " r.replay IS NOT NULL"
        " FROM rounds r JOIN dolls d ON d.doll_id = r.doll_id WHERE r.user_id = ?"
        " AND r.is_success != 'PLAYING' AND (? = 0 OR r.is_success = 'SUCCESS')"
        " ORDER BY r.round_id DESC LIMIT ? OFFSET ?");
    // Count is bound before offset, the reverse of the parameter order, because LIMIT precedes
    // OFFSET in the query. A 0 for wonOnly makes the OR true for every row, which turns the filter
    // off.
    s.bind(1, userId).bind(2, wonOnly ? 1 : 0).bind(3, count).bind(4, offset);
    std::vector<ActionRecord> out;
    while (s.step()) {
        out.push_back({s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnText(3),
                       s.columnText(4), s.columnText(5), s.columnInt(6) != 0});
    }
    return out;
}

// The appealed round keeps its result and is only marked as settled; the doll comes as a new won
// round, free of cost, for the same user, machine and doll. Both writes share one transaction so
// that neither stands without the other.
int64_t Store::grantDoll(const Round& appealed, const std::string& now) {
    Transaction t(*this);
    db_.prepare(
           "INSERT INTO rounds (user_id, machine_id, doll_id, cost, is_success, item_status,"
           " gmt_create, gmt_modify, source, delivered)"
           " VALUES (?, ?, ?, 0, 'SUCCESS', 'HOLDING', ?, ?, 'GRANT', 1)")
        .bind(1, appealed.userId)
        .bind(2, appealed.machineId)
        .bind(3, appealed.dollId)
        .bind(4, now)
        .bind(5, now)
        .run();
    const int64_t granted = db_.lastInsertId();
    db_.prepare("UPDATE rounds SET settlement = 'GRANT' WHERE round_id = ?")
        .bind(1, appealed.roundId)
        .run();
    t.commit();
    return granted;
}

// An unknown round gives 0, the same as a free one.
int64_t Store::roundCost(int64_t roundId) {
    Statement s = db_.prepare("SELECT cost FROM rounds WHERE round_id = ?");
    s.bind(1, roundId);
    return s.step() ? s.columnInt(0) : 0;
}

// The cost is read back from the row, since Round does not carry it. Balance, history line and
// settlement mark belong to one transaction: a balance of 70 and a cost of 30 become 100, a line
// of +30 and REFUND together.
void Store::refundRound(const Round& round, const std::string& now) {
    Transaction t(*this);
    const int64_t cost = roundCost(round.roundId);
    db_.prepare(
           "UPDATE scores SET score_value = score_value + ?, gmt_modify = ?"
           " WHERE user_id = ? AND score_type = 'crystal'")
        .bind(1, cost)
        .bind(2, now)
        .bind(3, round.userId)
        .run();
    db_.prepare(
           "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
           " gmt_create) VALUES (?, 'GAME', ?, ?, ?)")
        .bind(1, round.userId)
        .bind(2, round.roundId)
        .bind(3, cost)
        .bind(4, now)
        .run();
    db_.prepare("UPDATE rounds SET settlement = 'REFUND' WHERE round_id = ?")
        .bind(1, round.roundId)
        .run();
    t.commit();
}

int64_t Store::addAccusation(const Accusation& a, const std::string& now) {
    db_.prepare(
           "INSERT INTO accusations (user_id, foreign_id, foreign_type, acc_type, user_qq,"
           " user_phone, reason, gmt_create) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, a.userId)
        .bind(2, a.foreignId)
        .bind(3, a.foreignType)
        .bind(4, a.accType)
        .bind(5, a.userQQ)
        .bind(6, a.userPhone)
        .bind(7, a.reason)
        .bind(8, now)
        .run();
    return db_.lastInsertId();
}

std::vector<Store::Accusation> Store::accusations(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT user_id, foreign_id, foreign_type, acc_type, user_qq, user_phone, reason"
        " FROM accusations WHERE user_id = ? ORDER BY accusation_id DESC");
    s.bind(1, userId);
    std::vector<Accusation> out;
    while (s.step()) {
        Accusation a;
        a.userId = s.columnInt(0);
        a.foreignId = s.columnInt(1);
        a.foreignType = s.columnText(2);
        // A NULL is skipped, so the member keeps what a new Accusation starts with instead of
        // taking a number nobody entered; the phone below is treated alike.
        if (!s.columnIsNull(3)) {
            a.accType = s.columnInt(3);
        }
        a.userQQ = s.columnText(4);
        if (!s.columnIsNull(5)) {
            a.userPhone = s.columnInt(5);
        }
        a.reason = s.columnText(6);
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace pelora::server
