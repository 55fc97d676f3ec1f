#include "server/load/LedgerCheck.h"

#include <algorithm>
#include <map>

#include "server/Database.h"

namespace pelora::load {

namespace {

using server::Database;
using server::Statement;

// Every row the query returns becomes a failure: the query selects what is wrong, and its
// columns are joined into the message after `what`.
void failuresOf(Database& db, CheckReport& report, const std::string& what, const std::string& sql,
                int columns) {
    Statement s = db.prepare(sql);
    int shown = 0;
    int64_t more = 0;
    while (s.step()) {
        // A broken invariant tends to break many rows; a few of them say enough.
        if (shown == 10) {
            ++more;
            continue;
        }
        std::string line = what + ":";
        for (int c = 0; c < columns; ++c) {
            line += " " + (s.columnIsNull(c) ? std::string("NULL") : s.columnText(c));
        }
        report.failures.push_back(line);
        ++shown;
    }
    if (more > 0) {
        report.failures.push_back(what + ": and " + std::to_string(more) + " more");
    }
}

int64_t single(Database& db, const std::string& sql) {
    Statement s = db.prepare(sql);
    return s.step() ? s.columnInt(0) : 0;
}

// The few expressions the two engines spell differently: seconds since the epoch of a
// stored UTC time, and a number inside a JSON text.
struct Spelling {
    bool postgres;
    std::string seconds(const std::string& column) const {
        return postgres ? "EXTRACT(EPOCH FROM CAST(" + column + " AS TIMESTAMP))"
                        : "CAST(strftime('%s', " + column + ") AS REAL)";
    }
    std::string wholeSeconds(const std::string& column) const {
        return postgres ? "CAST(" + seconds(column) + " AS BIGINT)"
                        : "CAST(strftime('%s', " + column + ") AS INTEGER)";
    }
    // `path` as dot-separated keys: "drop.t".
    std::string jsonNumber(const std::string& column, const std::string& path) const {
        if (!postgres) {
            return "json_extract(" + column + ", '$." + path + "')";
        }
        std::string keys = path;
        std::replace(keys.begin(), keys.end(), '.', ',');
        return "CAST(CAST(" + column + " AS JSON) #>> '{" + keys + "}' AS DOUBLE PRECISION)";
    }
};

}  // namespace

CheckReport checkStore(const std::string& database, int64_t startCoins,
                       const std::vector<ClientLedger>& ledgers) {
    CheckReport report;
    Database db(database);
    const std::string start = std::to_string(startCoins);
    const Spelling sql{db.dialect() == server::SqlDialect::Postgres};

    report.users = single(db, "SELECT COUNT(*) FROM users");
    report.rounds = single(db, "SELECT COUNT(*) FROM rounds WHERE source = 'PLAY'");
    report.machines =
        single(db, "SELECT COUNT(DISTINCT machine_id) FROM rounds WHERE source = 'PLAY'");
    report.details = single(db, "SELECT COUNT(*) FROM score_details");
    report.coinsInPlay =
        single(db, "SELECT COALESCE(SUM(score_value), 0) FROM scores WHERE score_type = 'crystal'");
    // A round the server closed at its start has no replay: it was never played to its end.
    report.roundsCutByCrash = single(db,
                                     "SELECT COUNT(*) FROM rounds WHERE source = 'PLAY' AND"
                                     " is_success = 'FAIL' AND replay IS NULL");

    // The balance is what the user started with plus every score detail: each coin that
    // came or went left a line in the coin history.
    failuresOf(db, report,
               "balance differs from the start coins plus the score details (user, balance, "
               "start + details)",
               "SELECT user_id, balance, expected FROM (SELECT u.user_id,"
               " COALESCE(s.score_value, 0) AS balance, " +
                   start +
                   " + COALESCE((SELECT SUM(award_value) FROM score_details d"
                   " WHERE d.user_id = u.user_id), 0) AS expected"
                   " FROM users u LEFT JOIN scores s ON s.user_id = u.user_id AND"
                   " s.score_type = 'crystal') q WHERE balance != expected OR balance < 0",
               3);
    // Each detail has its cause, and each cause its one detail.
    failuresOf(db, report, "a score detail of a kind nobody writes (detail, kind)",
               "SELECT detail_id, event_type FROM score_details WHERE event_type NOT IN"
               " ('GAME', 'DEPOSIT', 'PAY_OTHER', 'DIS_CODE', 'DIS_CODEE', 'PROM_CODE')",
               2);
    failuresOf(db, report,
               "a round whose cost is not in the coin history exactly once (round, user, cost)",
               "SELECT r.round_id, r.user_id, r.cost FROM rounds r WHERE r.cost > 0 AND"
               " (SELECT COUNT(*) FROM score_details d WHERE d.event_type = 'GAME' AND"
               " d.award_value < 0 AND d.event_type_id = r.round_id) != 1",
               3);
    failuresOf(db, report,
               "a round charge that matches no round of that user and cost (detail, user, "
               "round, coins)",
               "SELECT d.detail_id, d.user_id, d.event_type_id, d.award_value FROM"
               " score_details d WHERE d.event_type = 'GAME' AND d.award_value < 0 AND NOT"
               " EXISTS (SELECT 1 FROM rounds r WHERE r.round_id = d.event_type_id AND"
               " r.user_id = d.user_id AND r.cost = -d.award_value)",
               4);
    failuresOf(db, report,
               "a refund that is not one refund of a refunded round at its cost (detail, round)",
               "SELECT d.detail_id, d.event_type_id FROM score_details d WHERE"
               " d.event_type = 'GAME' AND d.award_value > 0 AND NOT EXISTS (SELECT 1 FROM"
               " rounds r WHERE r.round_id = d.event_type_id AND r.user_id = d.user_id AND"
               " r.settlement = 'REFUND' AND r.cost = d.award_value AND (SELECT COUNT(*) FROM"
               " score_details e WHERE e.event_type = 'GAME' AND e.award_value > 0 AND"
               " e.event_type_id = r.round_id) = 1)",
               2);
    failuresOf(db, report,
               "a credit that is not one paid order of that user and its coins (detail, user, "
               "order, coins)",
               "SELECT d.detail_id, d.user_id, d.order_id, d.award_value FROM score_details d"
               " WHERE d.event_type IN ('DEPOSIT', 'PAY_OTHER') AND NOT EXISTS (SELECT 1 FROM"
               " orders o WHERE o.order_id = d.order_id AND o.user_id = d.user_id AND"
               " o.status = 'PAID' AND o.kind = d.event_type AND o.coins = d.award_value AND"
               " (SELECT COUNT(*) FROM score_details e WHERE e.order_id = o.order_id) = 1)",
               4);
    failuresOf(db, report, "a paid order whose coins were never credited (order, user, coins)",
               "SELECT o.order_id, o.user_id, o.coins FROM orders o WHERE o.status = 'PAID'"
               " AND o.coins > 0 AND NOT EXISTS (SELECT 1 FROM score_details d WHERE"
               " d.order_id = o.order_id)",
               3);
    failuresOf(db, report,
               "welfare code credits that differ from the codes redeemed (user, credited, "
               "redeemed)",
               "SELECT * FROM (SELECT u.user_id,"
               " COALESCE((SELECT SUM(award_value) FROM score_details d WHERE"
               "  d.user_id = u.user_id AND d.event_type = 'PROM_CODE'), 0) AS credited,"
               " COALESCE((SELECT SUM(p.coins) FROM prom_code_uses x JOIN prom_codes p ON"
               "  p.prom_id = x.prom_id WHERE x.user_id = u.user_id), 0) AS redeemed"
               " FROM users u) q WHERE credited != redeemed",
               3);
    failuresOf(db, report,
               "invitation credits that differ from the invitations (user, credited, expected)",
               "SELECT * FROM (SELECT u.user_id,"
               " COALESCE((SELECT SUM(award_value) FROM score_details d WHERE"
               "  d.user_id = u.user_id AND d.event_type IN ('DIS_CODE', 'DIS_CODEE')), 0)"
               "  AS credited,"
               " 60 * ((SELECT COUNT(*) FROM invitations i WHERE i.user_id = u.user_id) +"
               "  (SELECT COUNT(*) FROM invitations i WHERE i.friend_id = u.user_id"
               "   AND i.friend_reward = 'PAID'))"
               "  AS expected FROM users u) q WHERE credited != expected",
               3);
    // Once the server has stopped with every player done, nothing may still be playing;
    // a round a killed server left open was closed as lost by the next start.
    failuresOf(db, report, "a round still open after the run (round, machine, user)",
               "SELECT round_id, machine_id, user_id FROM rounds WHERE is_success = 'PLAYING'", 3);
    // A machine holds one round at a time. The store keeps whole seconds, so the check
    // flags only what is certain: a round that began at least a second before the round
    // ahead of it on that machine ended. A played round ended at its start plus its
    // replay's drop time and result wait (the record's modification time moves later, when
    // the doll ships); a round a killed server left open ended when the next start closed
    // it, which is its modification time, as nothing happens to a lost round here.
    failuresOf(db, report,
               "a machine with two rounds at once (machine, round, its start, the round "
               "before, its end)",
               "SELECT machine_id, round_id, gmt_create, previous, previous_end FROM (SELECT"
               " machine_id, round_id, gmt_create, " +
                   sql.wholeSeconds("gmt_create") +
                   " AS started, LAG(round_id) OVER w AS previous, LAG(ended) OVER w AS"
                   " previous_end FROM (SELECT *, CASE WHEN replay IS NULL THEN " +
                   sql.seconds("gmt_modify") + " ELSE " + sql.wholeSeconds("gmt_create") + " + (" +
                   sql.jsonNumber("replay", "drop.t") + " + " +
                   sql.jsonNumber("replay", "dropTime") +
                   ") / 1000.0 END AS ended FROM rounds WHERE source = 'PLAY') r"
                   " WINDOW w AS (PARTITION BY machine_id ORDER BY round_id)) q"
                   " WHERE previous IS NOT NULL AND started + 1 <= previous_end",
               5);
    failuresOf(db, report, "a played round whose replay says nothing of its drop (round)",
               "SELECT round_id FROM rounds WHERE source = 'PLAY' AND replay IS NOT NULL AND"
               " (" +
                   sql.jsonNumber("replay", "drop.t") + " IS NULL OR " +
                   sql.jsonNumber("replay", "dropTime") + " IS NULL)",
               1);

    // What the players were told must be in the store: no acknowledged start or credit
    // missing, and nothing more than the requests whose replies were lost.
    for (const ClientLedger& ledger : ledgers) {
        const std::string user = std::to_string(ledger.userId);
        Statement s = db.prepare(
            "SELECT"
            " (SELECT COUNT(*) FROM rounds WHERE user_id = ?1 AND source = 'PLAY'),"
            " (SELECT COALESCE(SUM(cost), 0) FROM rounds WHERE user_id = ?1 AND"
            "  source = 'PLAY'),"
            " (SELECT COALESCE(SUM(award_value), 0) FROM score_details WHERE user_id = ?1 AND"
            "  event_type = 'DEPOSIT'),"
            " (SELECT COALESCE(SUM(award_value), 0) FROM score_details WHERE user_id = ?1 AND"
            "  event_type = 'PROM_CODE'),"
            " (SELECT score_value FROM scores WHERE user_id = ?1 AND score_type = 'crystal')");
        s.bind(1, ledger.userId);
        if (!s.step()) {
            report.failures.push_back("user " + user + " of the run is not in the store");
            continue;
        }
        auto within = [&](const std::string& what, int64_t stored, int64_t told,
                          int64_t uncertain) {
            if (stored < told || stored > told + uncertain) {
                report.failures.push_back(
                    "user " + user + ": " + what + " stored " + std::to_string(stored) +
                    ", the player was told " + std::to_string(told) +
                    (uncertain ? " (+ up to " + std::to_string(uncertain) + " unanswered)"
                               : std::string()));
            }
        };
        within("rounds", s.columnInt(0), ledger.roundsStarted, ledger.uncertainStarts);
        within("deposit coins", s.columnInt(2), ledger.creditedCoins, ledger.uncertainCreditCoins);
        within("welfare code coins", s.columnInt(3), ledger.codeCoins, ledger.uncertainCodes * 30);
        if (ledger.uncertainStarts == 0) {
            within("round coins", s.columnInt(1), ledger.roundCoins, 0);
        }
        if (ledger.lastCrystal >= 0 && s.columnInt(4) != ledger.lastCrystal) {
            report.failures.push_back(
                "user " + user + ": balance stored " + std::to_string(s.columnInt(4)) +
                ", the player's last scores reply said " + std::to_string(ledger.lastCrystal));
        }
        const int64_t told =
            startCoins + ledger.codeCoins + ledger.creditedCoins - ledger.roundCoins;
        if (ledger.uncertainStarts + ledger.uncertainCredits + ledger.uncertainCodes == 0 &&
            s.columnInt(4) != told) {
            report.failures.push_back("user " + user + ": balance stored " +
                                      std::to_string(s.columnInt(4)) + ", the player's own sum " +
                                      std::to_string(told));
        }
    }
    return report;
}

}  // namespace pelora::load
