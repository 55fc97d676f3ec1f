// Our own endpoints beside the catalogue the app was built for: the win gauge with the
// machine's counts of the day, the spending limit, the result a lost connection kept from
// the player, replays and the consolation offer. Same envelope and reply rules as the
// others; the contract is in the README ("Our own endpoints").

#include <string>

#include "server/Reply.h"
#include "server/RequestHandler.h"

namespace pelora::server {

namespace {

// A raise (or removal) waits this long, so a limit set in a calm moment holds through
// the heated one.
constexpr std::time_t kLimitRaiseDelay = 24 * 60 * 60;
constexpr int64_t kMaxSpendLimit = 100'000'000;

// The first ten characters of the time text are the date. machineDay and spentOn add clock times
// to it to get the bounds of the day.
std::string today(std::time_t now) {
    return Reply::timeText(now).substr(0, 10);
}

// `a` is a stricter daily limit than `b`.
bool stricter(int64_t a, int64_t b) {
    // kNoLimit is -1 and would count as the smallest limit in a plain comparison, so it is handled
    // apart: 500 is stricter than no limit, no limit is never stricter than 500, and equal limits
    // are not stricter either way.
    return a != Store::kNoLimit && (b == Store::kNoLimit || a < b);
}

// Callers append their own reason in parentheses to this one; the other messages are complete.
const char* kNoOffer = "没有可以领取的安慰奖";
const char* kOfferTaken = "安慰奖已经领取过了 (the consolation of this round is taken)";
const char* kOfferExpired = "安慰奖已过期 (an offer lasts 10 minutes after its round)";
const char* kRoundAppealed =
    "该局已申诉，不能领取安慰奖 (the round is appealed; its consolation is closed)";

}  // namespace

// The losses belong to this player and the doll now in the machine, so they carry over between
// machines with the same doll. The day's counts belong to the machine and cover all players.
nlohmann::json RequestHandler::queryWinGauge(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    const Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    const Store::MachineDay day = store_.machineDay(machine.machineId, today(now));
    return {{"winGauge",
             {{"losses", store_.lossesInARow(user, machine.dollId)},
              {"guaranteeAt", machine.guaranteeAt}}},
            {"todayWins", day.wins},
            {"todayRounds", day.rounds}};
}

// Works from the limit the caller holds instead of reading it again, so the reply shows what was
// just stored. Without a waiting raise both pending members are present as null.
nlohmann::json RequestHandler::spendLimitMembers(int64_t userId, const Store::SpendLimit& limit,
                                                 std::time_t now) {
    nlohmann::json out = {{"dailyLimit", limit.dailyLimit},
                          {"pendingLimit", nullptr},
                          {"pendingAt", nullptr},
                          {"spentToday", store_.spentOn(userId, today(now))}};
    if (limit.pendingLimit) {
        out["pendingLimit"] = *limit.pendingLimit;
        out["pendingAt"] = Reply::timeText(limit.pendingAt);
    }
    return out;
}

nlohmann::json RequestHandler::setSpendLimit(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    const int64_t asked = envelope.integer("dailyLimit");
    // Zero is refused: the lowest limit is 1 coin, and only -1 lifts the limit.
    if (asked != Store::kNoLimit && (asked < 1 || asked > kMaxSpendLimit)) {
        throw RequestError("dailyLimit must be -1 (no limit) or 1 to " +
                           std::to_string(kMaxSpendLimit) + " coins, got " + std::to_string(asked));
    }
    const std::string time = Reply::timeText(now);
    Store::Transaction transaction(store_);
    // This read may itself store a raise whose wait is over, so the request is compared with the
    // limit in force at this moment. The transaction keeps that read and the write below together.
    Store::SpendLimit limit = store_.spendLimit(user, now, time);
    // With a limit of 500 in force, asking for 300 holds at once, asking for 500 only drops a
    // waiting raise, and asking for 1000 or -1 leaves 500 in force until 24 hours from now.
    if (asked == limit.dailyLimit || stricter(asked, limit.dailyLimit)) {
        // A stricter limit holds at once and ends a raise that was waiting; asking for the
        // limit in force again withdraws the waiting change.
        limit.dailyLimit = asked;
        limit.pendingLimit.reset();
        limit.pendingAt = 0;
    } else {
        // Every raise starts its own 24 hours, so raising again cannot shorten the wait.
        limit.pendingLimit = asked;
        limit.pendingAt = now + kLimitRaiseDelay;
    }
    store_.setSpendLimit(user, limit, time);
    transaction.commit();
    return spendLimitMembers(user, limit, now);
}

// Uses a transaction and commits although it answers a query, because Store::spendLimit writes the
// row when a waiting raise has come due.
nlohmann::json RequestHandler::querySpendLimit(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    Store::Transaction transaction(store_);
    const Store::SpendLimit limit = store_.spendLimit(user, now, Reply::timeText(now));
    transaction.commit();
    return spendLimitMembers(user, limit, now);
}

// Asking uses the news up: takeUndeliveredRound marks what it returns as reported, so a repeated
// call gets null until another finished round goes undelivered.
nlohmann::json RequestHandler::queryLastRound(const Envelope& envelope, std::time_t) {
    const int64_t user = requireUser(envelope);
    std::optional<Store::UndeliveredRound> round = store_.takeUndeliveredRound(user);
    if (!round) {
        return {{"lastRound", nullptr}};
    }
    return {{"lastRound",
             {{"actionId", round->roundId},
              {"dollId", round->dollId},
              {"dollName", round->dollName},
              {"machineId", round->machineId},
              {"isSuccess", round->isSuccess},
              {"time", round->gmtCreate}}}};
}

nlohmann::json RequestHandler::queryRoundReplay(const Envelope& envelope, std::time_t) {
    const int64_t user = requireUser(envelope);
    const int64_t actionId = envelope.integer("actionId");
    std::optional<Store::Round> round = store_.round(actionId);
    // Another player's round reads as no round at all: its existence is theirs.
    if (!round || round->userId != user) {
        throw RequestError("没有这一局 (no round " + std::to_string(actionId) + " of yours)",
                           RequestError::kNotFound);
    }
    // Checked before the replay is looked up, so a running round gets its own message and not the
    // one for a missing replay.
    if (round->isSuccess == "PLAYING") {
        throw RequestError("这一局还没有结束 (the round is still being played)");
    }
    std::optional<std::string> text = store_.roundReplay(actionId);
    if (!text) {
        throw RequestError("该局没有回放", RequestError::kNotFound);
    }
    nlohmann::json replay = nlohmann::json::parse(*text);
    // These members come from the round's row and overwrite any of the same name in the stored
    // replay, so the reply shows the present result even if the replay text holds another.
    replay["actionId"] = actionId;
    replay["isSuccess"] = round->isSuccess;
    replay["time"] = round->gmtCreate;
    return {{"replay", std::move(replay)}};
}

// Looks at the player's last finished round on this machine and works through the reasons to
// refuse, so that the player hears the most fitting one. The order matters: a taken or appealed
// offer must be named as such before the status and expiry checks, which could also apply to it.
nlohmann::json RequestHandler::queryConsolation(const Envelope& envelope, std::time_t now) {
    const int64_t user = requireUser(envelope);
    const Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    std::optional<Store::Round> round = store_.lastPlayedRound(user, machine.machineId);
    if (!round) {
        throw RequestError(std::string(kNoOffer) + " (you have no finished round on machine " +
                               std::to_string(machine.machineId) + ")",
                           RequestError::kNotFound);
    }
    if (round->isSuccess == "SUCCESS") {
        throw RequestError(
            "上一局已经抓中了，没有安慰奖 (your last round on this machine was won)");
    }
    std::optional<Store::Consolation> offer = store_.consolation(round->roundId);
    if (!offer) {
        throw RequestError(std::string(kNoOffer) +
                           " (the doll of your last round on this machine offers none)");
    }
    if (offer->status == "TAKEN") {
        throw RequestError(kOfferTaken);
    }
    if (round->itemStatus != "NONE") {
        throw RequestError(kRoundAppealed);
    }
    // TAKEN was dealt with above, so this catches REPLACED. Offers are replaced per player and not
    // per machine, so a round on another machine can end this one.
    if (offer->status != "OPEN") {
        throw RequestError("安慰奖只给刚结束的一局 (you have finished another round since)");
    }
    // The offer ends at expiresAt itself: in that very second it is already refused.
    if (now >= offer->expiresAt) {
        throw RequestError(kOfferExpired);
    }
    return {{"consolation",
             {{"actionId", offer->roundId},
              {"dollId", offer->dollId},
              {"dollName", offer->dollName},
              {"price", Reply::priceText(offer->priceCents)},
              {"productId", Catalogue::kConsolationProduct},
              {"expiresAt", Reply::timeText(offer->expiresAt)}}}};
}

// Finds the offer by player alone, without a machine. openConsolation filters by status only, so
// an offer past its time still comes back as OPEN and the clock has to be checked here.
Store::Consolation RequestHandler::requireOpenConsolation(int64_t userId, std::time_t now) {
    std::optional<Store::Consolation> offer = store_.openConsolation(userId);
    if (!offer) {
        throw RequestError(std::string(kNoOffer) + " (no open consolation offer of yours)",
                           RequestError::kNotFound);
    }
    if (now >= offer->expiresAt) {
        throw RequestError(kOfferExpired);
    }
    std::optional<Store::Round> round = store_.round(offer->roundId);
    if (!round || round->itemStatus != "NONE") {
        throw RequestError(kRoundAppealed);
    }
    return *offer;
}

// The counterpart of the itemStatus checks above: an appeal closes the consolation and a taken
// consolation closes the appeal, so one lost round cannot bring both. A missing round or another
// player's passes without a word, so the caller must handle those cases itself.
void RequestHandler::refuseAppealOfConsolation(const std::optional<Store::Round>& round,
                                               int64_t userId) {
    if (!round || round->userId != userId) {
        return;
    }
    std::optional<Store::Consolation> offer = store_.consolation(round->roundId);
    // An offer that was merely open, replaced or expired does not stand in the way of an appeal.
    if (offer && offer->status == "TAKEN") {
        throw RequestError("该局已领取安慰奖，不能申诉", "20009");
    }
}

}  // namespace pelora::server
