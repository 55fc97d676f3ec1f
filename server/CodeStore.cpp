/*
 * Redeems invitation and welfare codes for coins. Both run in a transaction: check the code,
 * insert a row whose key allows one redemption, read changes() to learn whether it went in, then
 * credit and commit; a refusal returns before the commit. The friend's share of an invitation is a
 * separate payment, marked 'WAITING' in the invitation's row until payWaitingInvitation finds it
 * due.
 */
#include "server/Store.h"

#include <string>

// Invitation codes and welfare codes.

namespace pelora::server {

Store::InvitationOutcome Store::redeemInvitation(int64_t userId, int64_t friendId, int64_t reward,
                                                 int64_t rewardsPerDay, const std::string& now) {
    if (friendId == userId) {
        return InvitationOutcome::OwnCode;
    }
    Transaction t(*this);
    if (!userExists(friendId)) {
        return InvitationOutcome::UnknownFriend;
    }
    // Looks for the reverse row, with the friend as redeemer: once 7 has redeemed 9's code, 9
    // redeeming 7's gets Mutual.
    Statement mutual = db_.prepare("SELECT 1 FROM invitations WHERE user_id = ? AND friend_id = ?");
    mutual.bind(1, friendId).bind(2, userId);
    if (mutual.step()) {
        return InvitationOutcome::Mutual;
    }
    db_.prepare(
           "INSERT INTO invitations (user_id, friend_id, gmt_create, friend_reward)"
           " VALUES (?, ?, ?, 'WAITING') ON CONFLICT (user_id) DO NOTHING")
        .bind(1, userId)
        .bind(2, friendId)
        .bind(3, now)
        .run();
    // The conflict is on user_id alone, so a second code is refused even when it names a different
    // friend. changes() speaks of the insert just run; keep other statements from coming between.
    if (db_.changes() != 1) {
        return InvitationOutcome::AlreadyInvited;
    }
    // Each detail names the other side of the invitation.
    creditCoins(userId, reward, "DIS_CODE", friendId, now);
    // The result is not tested: a friend's reward that is not due yet still leaves the outcome
    // Credited.
    payWaitingInvitation(userId, reward, rewardsPerDay, now);
    t.commit();
    return InvitationOutcome::Credited;
}

// `userId` is the user who redeemed the code; the friend named in that row is the one paid. False
// means no payment: nothing is waiting, the redeemer has no round with source 'PLAY', or the
// friend has reached the day's limit.
bool Store::payWaitingInvitation(int64_t userId, int64_t reward, int64_t rewardsPerDay,
                                 const std::string& now) {
    Transaction t(*this);
    Statement waiting = db_.prepare(
        "SELECT friend_id FROM invitations WHERE user_id = ? AND friend_reward = 'WAITING'"
        " AND EXISTS (SELECT 1 FROM rounds r WHERE r.user_id = invitations.user_id"
        "             AND r.source = 'PLAY')");
    waiting.bind(1, userId);
    if (!waiting.step()) {
        return false;
    }
    const int64_t friendId = waiting.columnInt(0);
    Statement today = db_.prepare(
        "SELECT COUNT(*) FROM invitations WHERE friend_id = ? AND friend_reward = 'PAID'"
        " AND substr(gmt_rewarded, 1, 10) = ?");
    today.bind(1, friendId).bind(2, now.substr(0, 10));
    // With rewardsPerDay 3, a friend already paid twice today is paid again; one paid three times
    // is not.
    if (!today.step() || today.columnInt(0) >= rewardsPerDay) {
        return false;
    }
    db_.prepare(
           "UPDATE invitations SET friend_reward = 'PAID', gmt_rewarded = ? WHERE user_id = ?"
           " AND friend_reward = 'WAITING'")
        .bind(1, now)
        .bind(2, userId)
        .run();
    creditCoins(friendId, reward, "DIS_CODEE", userId, now);
    t.commit();
    return true;
}

// False means the code exists already, and its row stays as it was. An empty `expires` is stored
// as NULL, which promCode() reads back as empty.
bool Store::addPromCode(const PromCode& c) {
    db_.prepare(
           "INSERT INTO prom_codes (code, coins, text, expires, max_uses)"
           " VALUES (?, ?, ?, NULLIF(?, ''), ?) ON CONFLICT (code) DO NOTHING")
        .bind(1, c.code)
        .bind(2, c.coins)
        .bind(3, c.text)
        .bind(4, c.expires)
        .bind(5, c.maxUses)
        .run();
    return db_.changes() == 1;
}

std::optional<Store::PromCode> Store::promCode(const std::string& code) {
    Statement s = db_.prepare(
        "SELECT prom_id, code, coins, text, COALESCE(expires, ''), max_uses, uses"
        " FROM prom_codes WHERE code = ?");
    s.bind(1, code);
    if (!s.step()) {
        return std::nullopt;
    }
    PromCode c;
    c.promId = s.columnInt(0);
    c.code = s.columnText(1);
    c.coins = s.columnInt(2);
    c.text = s.columnText(3);
    c.expires = s.columnText(4);
    // NULL leaves maxUses unset; the UPDATE in redeemPromCode() takes NULL as no limit.
    if (!s.columnIsNull(5)) {
        c.maxUses = s.columnInt(5);
    }
    c.uses = s.columnInt(6);
    return c;
}

Store::PromRedemption Store::redeemPromCode(int64_t userId, const std::string& code,
                                            const std::string& now) {
    using Outcome = PromRedemption::Outcome;
    Transaction t(*this);
    std::optional<PromCode> c = promCode(code);
    if (!c) {
        return {Outcome::UnknownCode, 0, {}};
    }
    // Dates in one format compare as text; a code works through the whole of its last day.
    if (!c->expires.empty() && now.substr(0, 10) > c->expires) {
        return {Outcome::Expired, 0, {}};
    }
    db_.prepare(
           "INSERT INTO prom_code_uses (prom_id, user_id, gmt_create) VALUES (?, ?, ?)"
           " ON CONFLICT (prom_id, user_id) DO NOTHING")
        .bind(1, c->promId)
        .bind(2, userId)
        .bind(3, now)
        .run();
    // Tested before the limit, so a user who has had this code gets AlreadyUsed even when no uses
    // are left.
    if (db_.changes() != 1) {
        return {Outcome::AlreadyUsed, 0, {}};
    }
    // The limit is tested by the statement that counts the use, so it holds however many
    // users redeem at once; leaving without commit takes the use back.
    db_.prepare(
           "UPDATE prom_codes SET uses = uses + 1 WHERE prom_id = ?"
           " AND (max_uses IS NULL OR uses < max_uses)")
        .bind(1, c->promId)
        .run();
    // With max_uses 2, two users bring uses to 1 and 2; the third matches no row.
    if (db_.changes() != 1) {
        return {Outcome::UsedUp, 0, {}};
    }
    creditCoins(userId, c->coins, "PROM_CODE", c->promId, now);
    t.commit();
    return {Outcome::Credited, c->coins, c->text};
}

}  // namespace pelora::server
