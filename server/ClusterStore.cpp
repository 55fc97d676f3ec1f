/*
 * Keeps the state that servers share per machine: rounds still in play, the numbered room log and
 * the lease that names a machine's owner. Each method runs one statement and opens no transaction
 * here.
 */
#include "server/Store.h"

namespace pelora::server {

// Only 'PLAYING' rows match and RETURNING yields the rows just changed, so a repeated call finds
// nothing left to close and returns an empty list.
std::vector<Store::ClosedRound> Store::closeUnfinishedRounds(const std::string& now,
                                                             int64_t machineId) {
    Statement s = db_.prepare(
        "UPDATE rounds SET is_success = 'FAIL', item_status = 'NONE', gmt_modify = ?"
        " WHERE is_success = 'PLAYING' AND machine_id = ? RETURNING round_id, user_id");
    s.bind(1, now).bind(2, machineId);
    std::vector<ClosedRound> closed;
    while (s.step()) {
        closed.push_back({s.columnInt(0), s.columnInt(1)});
    }
    return closed;
}

void Store::appendRoomLog(int64_t machineId, const RoomLogRow& row) {
    // A number written twice (two servers that both believed the machine theirs) keeps the
    // first: readers may have it already.
    db_.prepare(
           "INSERT INTO room_log (machine_id, seq, to_user, message) VALUES (?, ?, ?, ?)"
           " ON CONFLICT (machine_id, seq) DO NOTHING")
        .bind(1, machineId)
        .bind(2, row.seq)
        .bind(3, row.to)
        .bind(4, row.message)
        .run();
}

std::vector<Store::RoomLogRow> Store::roomLog(int64_t machineId, int64_t count) {
    Statement s = db_.prepare(
        "SELECT seq, to_user, message FROM room_log WHERE machine_id = ?"
        " ORDER BY seq DESC LIMIT ?");
    s.bind(1, machineId).bind(2, count);
    std::vector<RoomLogRow> rows;
    while (s.step()) {
        RoomLogRow row;
        row.seq = s.columnInt(0);
        if (!s.columnIsNull(1)) {
            row.to = s.columnInt(1);
        }
        row.message = s.columnText(2);
        rows.push_back(std::move(row));
    }
    // Newest first lets LIMIT keep the latest rows; reversing restores ascending order. Of numbers
    // 5 to 8 with count 2, it reads 8, 7 and returns 7, 8.
    return {rows.rbegin(), rows.rend()};
}

bool Store::holdsLease(int64_t machineId, const std::string& owner) {
    // The database's clock judges expiry, so servers whose own clocks differ get the same answer.
    // It is true for this moment only.
    Statement s = db_.prepare(
        "SELECT 1 FROM machine_leases WHERE machine_id = ? AND owner = ?"
        " AND expires_at > (EXTRACT(EPOCH FROM clock_timestamp()) * 1000)::BIGINT");
    s.bind(1, machineId).bind(2, owner);
    return s.step();
}

}  // namespace pelora::server
