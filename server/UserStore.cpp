/*
 * Reads and writes the rows behind sign-in and coins. A user is created together with its score
 * rows, and the coin methods later update the "crystal" row without ever inserting it. Tokens and
 * WeChat secrets are hashed on the way in and again on each lookup, so rows are matched by digest
 * and the plain token exists only in what the issuing method returns. Times come from the caller,
 * as text for the gmt columns and as seconds where ages or expiry are compared.
 */
#include "server/Store.h"

#include <string>
#include <utility>
#include <vector>

#include "server/Tokens.h"

// Users, their sign-in tokens and scores, the sandbox's WeChat accounts.

namespace pelora::server {

namespace {

// Every user owns these records from creation; the app reads only "crystal", but a
// player's history of the others must exist for the records screens to come.
std::vector<std::pair<std::string, int64_t>> defaultScores(int64_t startCoins) {
    // The "crystal" row must be here: without it takeCoins refuses every amount and creditCoins
    // changes no balance.
    return {{"exp", 0},
            {"level", 1},
            {"A", 0},
            {"crystal", startCoins},
            {"mapLevel", 1},
            {"rankPoint", 0},
            {"hungerLast", 100},
            {"attractivePeopleLast", 0}};
}

}  // namespace

// The transaction keeps a user from being stored with only part of its scores. The returned User
// is built from the arguments, not read back.
Store::User Store::createUser(const Profile& profile, int64_t startCoins, const std::string& now) {
    Transaction t(*this);
    Statement insert = db_.prepare(
        "INSERT INTO users (third_uid, name, icon_url, gender, platform, client_version,"
        " gmt_create, gmt_modify) VALUES (NULLIF(?, ''), ?, ?, ?, ?, ?, ?, ?)");
    // NULLIF turns an empty thirdUid into NULL, so guests have no WeChat id at all instead of
    // sharing an empty one.
    insert.bind(1, profile.thirdUid)
        .bind(2, profile.name)
        .bind(3, profile.iconUrl)
        .bind(4, profile.gender)
        .bind(5, profile.platform)
        .bind(6, profile.clientVersion)
        .bind(7, now)
        .bind(8, now)
        .run();
    // The id must be taken before the loop, as each score insert replaces the last insert id.
    User user{db_.lastInsertId(), profile, now, now};
    for (const auto& [type, value] : defaultScores(startCoins)) {
        db_.prepare(
               "INSERT INTO scores (user_id, score_type, score_value, gmt_create, gmt_modify)"
               " VALUES (?, ?, ?, ?, ?)")
            .bind(1, user.userId)
            .bind(2, type)
            .bind(3, value)
            .bind(4, now)
            .bind(5, now)
            .run();
    }
    t.commit();
    return user;
}

// Takes one step and reads by position, so a query passed here must select user_id, the six
// profile columns in the order of Profile's members, then the two times. No row gives nullopt.
std::optional<Store::User> Store::readUser(Statement& s) {
    if (!s.step()) {
        return std::nullopt;
    }
    User user;
    user.userId = s.columnInt(0);
    user.profile = {s.columnText(1), s.columnText(2), s.columnText(3),
                    s.columnText(4), s.columnText(5), s.columnText(6)};
    user.gmtCreate = s.columnText(7);
    user.gmtModify = s.columnText(8);
    return user;
}

// A guest's NULL third_uid equals no bound value, so guests are never found here. COALESCE only
// covers reading the column as text.
std::optional<Store::User> Store::userByThirdUid(const std::string& thirdUid) {
    Statement s = db_.prepare(
        "SELECT user_id, COALESCE(third_uid, ''), name, icon_url, gender, platform,"
        " client_version, gmt_create, gmt_modify FROM users WHERE third_uid = ?");
    s.bind(1, thirdUid);
    return readUser(s);
}

// Leaves third_uid, platform, client_version and gmt_create alone. An unknown userId changes no
// row and raises nothing here.
void Store::updateProfile(int64_t userId, const Profile& profile, const std::string& now) {
    db_.prepare(
           "UPDATE users SET name = ?, icon_url = ?, gender = ?, gmt_modify = ?"
           " WHERE user_id = ?")
        .bind(1, profile.name)
        .bind(2, profile.iconUrl)
        .bind(3, profile.gender)
        .bind(4, now)
        .bind(5, userId)
        .run();
}

// now and at are the same moment in two forms: text for gmt_create, seconds for last_used, from
// which idleness is measured. The returned token cannot be recovered later, as only its digest is
// stored.
std::string Store::issueToken(int64_t userId, const std::string& now, std::time_t at) {
    std::string token = Tokens::generate();
    db_.prepare(
           "INSERT INTO tokens (token_digest, user_id, gmt_create, last_used) VALUES (?, ?, ?, ?)")
        .bind(1, Tokens::digest(token))
        .bind(2, userId)
        .bind(3, now)
        .bind(4, static_cast<int64_t>(at))
        .run();
    return token;
}

// The read-only counterpart of userForToken: it finds the user and tells whether userForToken
// would have to write for this token, but changes nothing itself. An empty or unknown token gives
// a default TokenPeek.
Store::TokenPeek Store::peekToken(const std::string& token, std::time_t at,
                                  std::time_t idleSeconds) {
    if (token.empty()) {
        return {};
    }
    Statement s = db_.prepare(
        "SELECT t.user_id, t.last_used FROM tokens t JOIN users u ON u.user_id = t.user_id"
        " WHERE t.token_digest = ?");
    s.bind(1, Tokens::digest(token));
    if (!s.step()) {
        return {};
    }
    const int64_t lastUsed = s.columnInt(1);
    // As userForToken decides below.
    const bool idle = idleSeconds > 0 && at - lastUsed > idleSeconds;
    // True for an idle token, which would be deleted, and for one last stored 60 seconds ago or
    // more, which would be refreshed. At 59 seconds it is false. Both limits must stay equal to
    // those in userForToken.
    return {s.columnInt(0), idle || at - lastUsed >= 60};
}

// Resolves a token to its user, and on the way deletes it when idle or refreshes its last use. An
// idleSeconds of 0 or less turns expiry off.
std::optional<int64_t> Store::userForToken(const std::string& token, std::time_t at,
                                           std::time_t idleSeconds) {
    if (token.empty()) {
        return std::nullopt;
    }
    const std::string digest = Tokens::digest(token);
    // A user removed by hand takes its tokens with it, whatever the foreign keys allowed.
    Statement s = db_.prepare(
        "SELECT t.user_id, t.last_used FROM tokens t JOIN users u ON u.user_id = t.user_id"
        " WHERE t.token_digest = ?");
    s.bind(1, digest);
    if (!s.step()) {
        return std::nullopt;
    }
    const int64_t userId = s.columnInt(0);
    const int64_t lastUsed = s.columnInt(1);
    // The limit itself still passes: with 3600, an age of 3600 is accepted and 3601 deletes the
    // token. The age runs from the stored time, which may lag the real last use by up to 59
    // seconds.
    if (idleSeconds > 0 && at - lastUsed > idleSeconds) {
        db_.prepare("DELETE FROM tokens WHERE token_digest = ?").bind(1, digest).run();
        return std::nullopt;
    }
    // Written at most once a minute: a busy player's every request need not write.
    if (at - lastUsed >= 60) {
        db_.prepare("UPDATE tokens SET last_used = ? WHERE token_digest = ?")
            .bind(1, static_cast<int64_t>(at))
            .bind(2, digest)
            .run();
    }
    return userId;
}

// Tries the insert first and lets the conflict clause decide, so there is no gap between looking
// for the account and creating it.
Store::WechatCheck Store::checkWechatAccount(const std::string& thirdUid, const std::string& secret,
                                             const std::string& now) {
    const std::string digest = Tokens::digest(secret);
    db_.prepare(
           "INSERT INTO wechat_accounts (third_uid, secret_digest, gmt_create) VALUES (?, ?, ?)"
           " ON CONFLICT (third_uid) DO NOTHING")
        .bind(1, thirdUid)
        .bind(2, digest)
        .bind(3, now)
        .run();
    // changes() speaks of the latest write, so it must be read before any other: 1 means the row
    // is new, 0 that the uid was already there and its secret has to be compared.
    if (db_.changes() == 1) {
        return WechatCheck::Registered;
    }
    Statement s = db_.prepare("SELECT secret_digest FROM wechat_accounts WHERE third_uid = ?");
    s.bind(1, thirdUid);
    return s.step() && s.columnText(0) == digest ? WechatCheck::Matched : WechatCheck::WrongSecret;
}

// Unlike checkWechatAccount, replaces the secret of an existing account without asking for the old
// one. gmt_create keeps its first value.
void Store::setWechatSecret(const std::string& thirdUid, const std::string& secret,
                            const std::string& now) {
    db_.prepare(
           "INSERT INTO wechat_accounts (third_uid, secret_digest, gmt_create) VALUES (?, ?, ?)"
           " ON CONFLICT (third_uid) DO UPDATE SET secret_digest = excluded.secret_digest")
        .bind(1, thirdUid)
        .bind(2, Tokens::digest(secret))
        .bind(3, now)
        .run();
}

// expiresAt is a moment in seconds, not a duration; the caller adds the lifetime.
std::string Store::issueWechatToken(const std::string& thirdUid, std::time_t expiresAt) {
    // Spent tokens go as new ones come, so the table holds only the ones still alive.
    db_.prepare("DELETE FROM wechat_tokens WHERE expires_at < ?")
        .bind(1, static_cast<int64_t>(expiresAt) - 86400)
        .run();
    std::string token = Tokens::generate();
    db_.prepare("INSERT INTO wechat_tokens (token_digest, third_uid, expires_at) VALUES (?, ?, ?)")
        .bind(1, Tokens::digest(token))
        .bind(2, thirdUid)
        .bind(3, static_cast<int64_t>(expiresAt))
        .run();
    return token;
}

bool Store::wechatTokenValid(const std::string& accessToken, const std::string& thirdUid,
                             std::time_t at) {
    if (accessToken.empty()) {
        return false;
    }
    Statement s =
        db_.prepare("SELECT third_uid, expires_at FROM wechat_tokens WHERE token_digest = ?");
    s.bind(1, Tokens::digest(accessToken));
    // The columns are read only once step() has found a row. The token must belong to this very
    // thirdUid, and its last second still counts. It is not used up, so it can be presented again
    // until it expires.
    return s.step() && s.columnText(0) == thirdUid && s.columnInt(1) >= static_cast<int64_t>(at);
}

std::vector<Store::Score> Store::scores(int64_t userId) {
    Statement s = db_.prepare(
        "SELECT score_id, user_id, score_type, score_value, gmt_create, gmt_modify"
        " FROM scores WHERE user_id = ? ORDER BY score_id");
    s.bind(1, userId);
    std::vector<Score> out;
    while (s.step()) {
        // The values follow the order of Score's members, so the SELECT list and this line have to
        // change together.
        out.push_back({s.columnInt(0), s.columnInt(1), s.columnText(2), s.columnInt(3),
                       s.columnText(4), s.columnText(5)});
    }
    return out;
}

std::string Store::userName(int64_t userId) {
    Statement s = db_.prepare("SELECT name FROM users WHERE user_id = ?");
    s.bind(1, userId);
    // A missing user and an empty name look the same here; userExists tells them apart.
    return s.step() ? s.columnText(0) : std::string();
}

int64_t Store::crystal(int64_t userId) {
    Statement s =
        db_.prepare("SELECT score_value FROM scores WHERE user_id = ? AND score_type = 'crystal'");
    s.bind(1, userId);
    // 0 stands both for an empty balance and for a user with no "crystal" row.
    return s.step() ? s.columnInt(0) : 0;
}

bool Store::takeCoins(int64_t userId, int64_t amount, const std::string& now) {
    // One statement that tests and takes, so no balance can go below zero whatever runs
    // beside it.
    db_.prepare(
           "UPDATE scores SET score_value = score_value - ?, gmt_modify = ?"
           " WHERE user_id = ? AND score_type = 'crystal' AND score_value >= ?")
        .bind(1, amount)
        .bind(2, now)
        .bind(3, userId)
        .bind(4, amount)
        .run();
    // With a balance of 5, taking 5 leaves 0 and returns true; taking 6 matches no row, changes
    // nothing and returns false. A user without a "crystal" row also gets false.
    return db_.changes() == 1;
}

bool Store::userExists(int64_t userId) {
    Statement s = db_.prepare("SELECT 1 FROM users WHERE user_id = ?");
    s.bind(1, userId);
    return s.step();
}

// Raises the balance and records why: the score_details row keeps the event and the amount added,
// not the resulting balance. takeCoins writes no such row, so the details alone do not add up to
// the balance.
void Store::creditCoins(int64_t userId, int64_t coins, const std::string& eventType,
                        int64_t eventTypeId, const std::string& now) {
    db_.prepare(
           "UPDATE scores SET score_value = score_value + ?, gmt_modify = ?"
           " WHERE user_id = ? AND score_type = 'crystal'")
        .bind(1, coins)
        .bind(2, now)
        .bind(3, userId)
        .run();
    db_.prepare(
           "INSERT INTO score_details (user_id, event_type, event_type_id, award_value,"
           " gmt_create) VALUES (?, ?, ?, ?, ?)")
        .bind(1, userId)
        .bind(2, eventType)
        .bind(3, eventTypeId)
        .bind(4, coins)
        .bind(5, now)
        .run();
}

}  // namespace pelora::server
