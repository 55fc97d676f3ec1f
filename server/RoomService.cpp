#include "server/RoomService.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <iostream>
#include <utility>

#include "server/Envelope.h"
#include "server/Reply.h"
#include "server/TextRules.h"

namespace pelora::server {

namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Where the claw waits between rounds: the front left corner, away from the pile.
constexpr double kHomeX = 0.1;
constexpr double kHomeY = 0.1;
// No code here changes the size of a pile: a won prize is replaced in its slot. drop() relies on
// this when it takes slot 0 as its first guess for the nearest prize.
constexpr int kPrizes = 6;
// The timer thread's longest sleep when nothing is due; a new timer wakes it anyway.
constexpr milliseconds kIdleSleep{60'000};

int64_t wallMilliseconds() {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<const std::string> frameOf(std::string text) {
    return std::make_shared<const std::string>(std::move(text));
}

// Counts characters rather than bytes by skipping UTF-8 continuation bytes, whose top two bits are
// 10. "金币" is six bytes, four of them continuations, so it counts as 2.
size_t utf8Length(const std::string& text) {
    return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

// A sender of zero or below becomes an empty string; other ids travel as decimal text. exraJson is
// passed through as given: the result messages put JSON text in it, the queue messages an object.
json RoomService::roomMessage(const std::string& type, const std::string& nickName,
                              int64_t senderUserId, const std::string& chatText, json exraJson) {
    return {{"action", "NOTIFICATION"},
            {"messageType", type},
            {"nickName", nickName},
            {"senderUserId", senderUserId > 0 ? std::to_string(senderUserId) : std::string()},
            {"chatText", chatText},
            {"exraJson", std::move(exraJson)}};
}

RoomService::RoomService(Store& store, Settings settings, ServerClock& clock,
                         std::function<std::time_t()> wallClock)
    : store_(store),
      settings_(settings),
      clock_(clock),
      wallClock_(std::move(wallClock)),
      resultRandom_(settings.seed),
      botRandom_(settings.seed ^ 0x9E3779B97F4A7C15ull) {
    settings_.winRate = std::clamp(settings_.winRate, 0.0, 1.0);
    {
        std::lock_guard lock(mutex_);
        if (settings_.finishOpenRoundsAtStart) {
            store_.closeUnfinishedRounds(wallTime());
        }
        loadBots();
    }
    listener_ = clock_.listen([this] {
        std::lock_guard lock(mutex_);
        catchUp();
    });
    thread_ = std::thread([this] { run(); });
}

RoomService::~RoomService() {
    clock_.unlisten(listener_);
    stop();
}

void RoomService::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [id, m] : machines_) {
            answerWaiters(m, true);
        }
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RoomService::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        try {
            catchUp();
        } catch (const std::exception& e) {
            // A timer whose store write failed (a full disk) is gone; the rest go on, and
            // the next request that catches up meets the fault in its own reply.
            std::cerr << "pelora-server: a round timer failed: " << e.what() << "\n";
        }
        deliver(lock);
        // A tick run meanwhile by a request's catch-up has frames waiting already.
        if (!stopping_ && outgoing_.empty()) {
            clock_.waitUntil(wake_, lock, nextDeadline());
        }
    }
}

void RoomService::deliver(std::unique_lock<std::mutex>& lock) {
    if (outgoing_.empty()) {
        return;
    }
    std::vector<Outgoing> out;
    out.swap(outgoing_);
    const FanOut fanOut = fanOut_;
    // Ten thousand watchers take a while to hand a frame each; requests need not wait, and
    // each room's share is a job of its own where a fan-out spreads them.
    lock.unlock();
    for (Outgoing& o : out) {
        const int64_t machineId = o.machineId;
        auto job = [o = std::move(o)] {
            for (const std::weak_ptr<Watcher>& to : o.to) {
                if (std::shared_ptr<Watcher> watcher = to.lock()) {
                    watcher->push(o.kind, o.frame);
                }
            }
        };
        if (fanOut) {
            fanOut(machineId, std::move(job));
        } else {
            job();
        }
    }
    lock.lock();
}

// The earliest of the idle limit, the first timer and the moment a real member times out. Bots are
// passed over because they never poll and so have no timeout.
RoomService::Time RoomService::nextDeadline() const {
    Time next = clock_.now() + kIdleSleep;
    if (!timers_.empty()) {
        next = std::min(next, timers_.begin()->first);
    }
    for (const auto& [id, m] : machines_) {
        for (const auto& [userId, member] : m.members) {
            if (!member.bot) {
                next = std::min(next, member.lastSeen + kMemberTimeout);
            }
        }
    }
    return next;
}

void RoomService::catchUp() {
    runDue(clock_.now());
}

void RoomService::runDue(Time now) {
    // Each timer runs at its own time, so a clock that jumps a minute at once sees the
    // same drop, result and window as one that ticks through it.
    while (!timers_.empty() && timers_.begin()->first <= now) {
        auto it = timers_.begin();
        Time at = it->first;
        Action action = std::move(it->second);
        timers_.erase(it);
        action(at);
    }
    for (auto& [id, m] : machines_) {
        std::vector<int64_t> gone;
        for (const auto& [userId, member] : m.members) {
            if (!member.bot && member.lastSeen + kMemberTimeout <= now) {
                gone.push_back(userId);
            }
        }
        for (int64_t userId : gone) {
            removeMember(m, userId);
            realLeft(m, now);
        }
    }
    // Everything due by `now` has run; what is left falls due at the next deadline.
    Time next = Time::max();
    if (!timers_.empty()) {
        next = timers_.begin()->first;
    }
    for (const auto& [id, m] : machines_) {
        for (const auto& [userId, member] : m.members) {
            if (!member.bot) {
                next = std::min(next, member.lastSeen + kMemberTimeout);
            }
        }
    }
    due_.store(next.count(), std::memory_order_release);
}

void RoomService::dueAt(Time at) {
    Time::rep due = due_.load(std::memory_order_relaxed);
    while (at.count() < due &&
           !due_.compare_exchange_weak(due, at.count(), std::memory_order_release)) {
    }
}

void RoomService::schedule(Time at, Action action) {
    timers_.emplace(at, std::move(action));
    dueAt(at);
    wake_.notify_all();
}

std::string RoomService::wallTime() const {
    return Reply::timeText(wallClock_());
}

RoomService::Machine& RoomService::machineFor(const Store::RoomMachine& rm) {
    auto it = machines_.find(rm.machineId);
    if (it == machines_.end()) {
        it = machines_.emplace(rm.machineId, Machine{}).first;
        Machine& m = it->second;
        m.machineId = rm.machineId;
        m.log = RoomLog(settings_.logBase);
        // The pile is the machine's own: the same machine shows the same prizes every run.
        std::mt19937_64 pile(static_cast<uint64_t>(rm.machineId) * 7919u + settings_.seed);
        std::uniform_real_distribution<double> across(0.25, 0.9);
        for (int i = 0; i < kPrizes; ++i) {
            m.prizes.push_back({across(pile), across(pile)});
        }
        home(m);
    }
    Machine& m = it->second;
    if (shared_ && !m.loaded) {
        // Numbering goes on from where the server that ran the room before left it, so a
        // reader resuming here neither misses nor repeats a message.
        m.loaded = true;
        std::vector<RoomLog::Entry> kept = shared_->history(m.machineId);
        size_t from = kept.size();
        while (from > 0 && (from == kept.size() || kept[from - 1].seq + 1 == kept[from].seq)) {
            --from;
        }
        if (from < kept.size()) {
            m.log = RoomLog(kept[from].seq - 1);
            for (size_t i = from; i < kept.size(); ++i) {
                m.log.append(std::move(kept[i].message), kept[i].to);
            }
        }
    }
    // The catalogue may change while the server runs (the sqlite3 shell).
    m.offSite = rm.machineStatus == "WORK";
    return m;
}

int64_t RoomService::append(Machine& m, json message, std::optional<int64_t> to) {
    std::shared_ptr<const std::string> frame;
    if (!m.watches.empty() || shared_) {
        frame = frameOf(
            json{{"type", "message"}, {"seq", m.log.head() + 1}, {"message", message}}.dump());
    }
    if (shared_) {
        shared_->appended(m.machineId, {m.log.head() + 1, to, message}, *frame);
    }
    const int64_t seq = m.log.append(std::move(message), to);
    std::erase_if(m.watches, [](const Watch& w) { return w.watcher.expired(); });
    for (const Watch& w : m.watches) {
        if (to && *to != w.userId) {
            continue;
        }
        if (std::shared_ptr<Watcher> watcher = w.watcher.lock()) {
            watcher->push(Watcher::Kind::Message, frame);
        }
        if (to) {
            auto pending = m.unacknowledged.find(w.userId);
            if (pending != m.unacknowledged.end()) {
                for (Unacknowledged& u : pending->second) {
                    u.returned = u.returned || u.seq == seq;
                }
            }
        }
    }
    // Counted per message and reader it is for, though the reader is answered once.
    for (const Waiter& w : m.waiters) {
        if (m.log.hasFor(w.after, w.userId)) {
            ++woken_;
        }
    }
    // Waiting readers are answered once whatever appends this comes with is done (a result
    // and its room-wide line go out in one read), by the timer thread as soon as this
    // caller lets go of the lock.
    if (!m.waiters.empty() && !m.wakePending) {
        m.wakePending = true;
        const int64_t machineId = m.machineId;
        schedule(clock_.now(), [this, machineId](Time) {
            Machine& woken = machines_.at(machineId);
            woken.wakePending = false;
            answerWaiters(woken, false);
        });
    }
    return seq;
}

void RoomService::answerWaiters(Machine& m, bool all) {
    std::vector<Waiter> ready;
    std::vector<Waiter> still;
    for (Waiter& w : m.waiters) {
        // Only the readers a message is for are answered; the rest keep waiting.
        if (all || m.log.hasFor(w.after, w.userId)) {
            ready.push_back(std::move(w));
        } else {
            still.push_back(std::move(w));
        }
    }
    m.waiters = std::move(still);
    for (Waiter& w : ready) {
        --waiting_;
        w.answer(read(m, w.userId, w.after));
    }
}

void RoomService::touch(Machine& m, int64_t userId) {
    auto it = m.members.find(userId);
    if (it != m.members.end()) {
        it->second.lastSeen = clock_.now();
    }
}

void RoomService::home(Machine& m) {
    m.x = kHomeX;
    m.y = kHomeY;
}

std::string RoomService::machineStatus(const Store::RoomMachine& rm) {
    if (rm.machineStatus == "CHECK") {
        return "CHECK";
    }
    if (shared_ && !shared_->runsHere(rm.machineId)) {
        return rm.machineStatus == "WORK" || shared_->busyElsewhere(rm.machineId) ? "WORK" : "FREE";
    }
    Machine& m = machineFor(rm);
    return m.offSite || m.phase != Phase::Idle ? "WORK" : "FREE";
}

void RoomService::start(int64_t userId, const Store::RoomMachine& rm) {
    if (rm.machineStatus == "CHECK") {
        throw RequestError("这台娃娃机正在维护中 (this machine is under maintenance)", "20003");
    }
    Machine& m = machineFor(rm);
    const bool again = m.round && m.round->userId == userId && m.phase == Phase::Result;
    if (m.round && m.round->userId == userId && !again) {
        throw RequestError("你的这一局还没有结束 (your round on this machine is still running)",
                           "20002");
    }
    if (m.offSite || (m.phase != Phase::Idle && !again)) {
        throw RequestError(
            "这台娃娃机有人在玩，请稍后再来 (someone else is playing this "
            "machine; try again when it is free)",
            "20001");
    }
    const std::time_t wallNow = wallClock_();
    const std::string now = Reply::timeText(wallNow);
    Store::Transaction transaction(store_);
    // Checked with the coins: a server whose lease has just ended starts no round that the
    // machine's new server would not know of.
    if (shared_ && !shared_->confirmLease(m.machineId)) {
        throw RequestError(
            "这台娃娃机正在换服务器，请稍后再试 (this machine is moving to another server; try "
            "again)",
            "20001");
    }
    // The limit is read and the coins taken under the rooms' lock and in one transaction,
    // so two starts at once cannot both pass a limit that has room for one.
    const Store::SpendLimit limit = store_.spendLimit(userId, wallNow, now);
    if (limit.dailyLimit != Store::kNoLimit &&
        store_.spentOn(userId, now.substr(0, 10)) + rm.takeCry > limit.dailyLimit) {
        throw RequestError(kSpendLimitReached, "20008");
    }
    if (!store_.takeCoins(userId, rm.takeCry, now)) {
        throw RequestError("金币不足，这台娃娃机每局 " + std::to_string(rm.takeCry) +
                               " 个金币 (not enough coins: a round takes " +
                               std::to_string(rm.takeCry) + ", you have " +
                               std::to_string(store_.crystal(userId)) + ")",
                           "20004");
    }
    int64_t roundId = store_.openRound(userId, rm, rm.takeCry, now);
    transaction.commit();
    beginRound(m, userId, roundId, false, clock_.now());
}

// `at` is the round's start on the server clock, and the limit timer and replay times are measured
// from it. With isBot set, userId must belong to a loaded bot, because the result of bot() is used
// unchecked.
void RoomService::beginRound(Machine& m, int64_t userId, int64_t roundId, bool isBot, Time at) {
    Round round;
    round.roundId = roundId;
    round.userId = userId;
    round.nickName = isBot ? bot(userId)->nickName : store_.userName(userId);
    round.bot = isBot;
    round.started = at;
    round.startPrizes = m.prizes;
    m.round = round;
    m.phase = Phase::Playing;
    m.lastPlayer = userId;
    // Timers carry the generation they were set under. If the limit timer is set at 7 and the
    // player drops the claw, the machine moves to 8 and the timer does nothing when it fires.
    ++m.generation;
    home(m);
    m.round->startX = m.x;
    m.round->startY = m.y;
    append(m, roomMessage("UPDATE_PLAY_QUEUE", round.nickName, userId, "",
                          {{"userIdQueue", json::array({std::to_string(userId)})}}));
    const uint64_t generation = m.generation;
    const int64_t machineId = m.machineId;
    schedule(at + kRoundLimit, [this, machineId, generation](Time when) {
        Machine& m = machines_.at(machineId);
        if (m.generation == generation && m.phase == Phase::Playing) {
            drop(m, when, true);
        }
    });
}

void RoomService::command(int64_t userId, const Store::RoomMachine& rm, const std::string& word) {
    static const std::vector<std::string> kWords = {"FRONT", "BACK", "LEFT", "RIGHT", "CATCH"};
    // Unknown words are refused before the machine is looked at, so move() is given only the four
    // directions.
    if (std::find(kWords.begin(), kWords.end(), word) == kWords.end()) {
        throw RequestError("commandType must be FRONT, BACK, LEFT, RIGHT or CATCH, got '" + word +
                           "'");
    }
    Machine& m = machineFor(rm);
    if (!m.round || m.round->userId != userId) {
        // The last round's player may still have a button held as the machine frees;
        // anyone else is not steering this claw.
        if (m.lastPlayer == userId && !m.round) {
            return;
        }
        throw RequestError("你没有在玩这台娃娃机 (you are not playing this machine)", "20005");
    }
    if (m.phase != Phase::Playing) {
        return;  // after the drop a held button keeps repeating; it changes nothing
    }
    if (word == "CATCH") {
        drop(m, clock_.now());
    } else {
        move(m, word, clock_.now());
    }
}

void RoomService::move(Machine& m, const std::string& word, Time at) {
    Round& round = *m.round;
    // x runs left to right across the front camera's picture, y from the front glass
    // to the back.
    if (word == "LEFT") {
        m.x -= kStep;
    } else if (word == "RIGHT") {
        m.x += kStep;
    } else if (word == "FRONT") {
        m.y -= kStep;
    } else if (word == "BACK") {
        m.y += kStep;
    }
    // A claw at the glass stays there: from x = 0.1, LEFT gives 0.05, then 0, then 0 again. The
    // blocked command is still recorded, with the position unchanged.
    m.x = std::clamp(m.x, 0.0, 1.0);
    m.y = std::clamp(m.y, 0.0, 1.0);
    // The position is kept with the command, so a viewer draws the claw where the live view
    // did without knowing how this machine steps or where its glass stops the claw.
    if (round.commands.size() < kMaxReplayCommands) {
        round.commands.push_back({at - round.started, word, m.x, m.y});
    } else {
        // Past the cap the claw goes on moving; only the recording ends, so the drop point may
        // differ from the last recorded position.
        round.commandsCut = true;
    }
}

// Settles the outcome at the moment of the drop. Players learn it kDropTime later, when the timer
// set here calls sendResult(); until then the won flag and the prize wait in the round.
void RoomService::drop(Machine& m, Time at, bool byServer) {
    Round& round = *m.round;
    round.dropped = at;
    round.droppedByServer = byServer;
    round.dropX = m.x;
    round.dropY = m.y;
    std::optional<size_t> under;
    // Starting from kReach makes one loop do both jobs: a prize farther than 0.09 never qualifies,
    // and each hit tightens the bound. With prizes 0.08 and 0.05 away, the second is chosen.
    double best = kReach;
    for (size_t i = 0; i < m.prizes.size(); ++i) {
        double d = std::hypot(m.prizes[i].x - m.x, m.prizes[i].y - m.y);
        if (d <= best) {
            best = d;
            under = i;
        }
    }
    // The two extremes are settled without a random draw, as is a claw with nothing under it.
    // Otherwise the draw lies in [0, 1) and wins when it is below winRate.
    if (settings_.winRate >= 1.0) {
        round.won = true;
    } else if (settings_.winRate <= 0.0 || !under) {
        round.won = false;
    } else {
        round.won =
            std::uniform_real_distribution<double>(0.0, 1.0)(resultRandom_) < settings_.winRate;
    }
    // The guarantee is the doll's as the catalogue has it now, and the losses are the
    // player's on all of its machines.
    if (!round.won) {
        // This check comes after the odds and can overturn any loss, even with a winRate of 0 or
        // no prize in reach. With guaranteeAt at 5, a player for whom the store counts five losses
        // in a row wins this round; 0 turns the guarantee off.
        std::optional<Store::RoomMachine> rm = store_.roomMachine(m.machineId);
        if (rm && rm->guaranteeAt > 0 &&
            store_.lossesInARow(round.userId, rm->dollId) >= rm->guaranteeAt) {
            round.won = true;
            round.guaranteed = true;
        }
    }
    if (round.won) {
        // A win away from every prize still lifts one: the nearest.
        if (!under) {
            size_t nearest = 0;
            for (size_t i = 1; i < m.prizes.size(); ++i) {
                if (std::hypot(m.prizes[i].x - m.x, m.prizes[i].y - m.y) <
                    std::hypot(m.prizes[nearest].x - m.x, m.prizes[nearest].y - m.y)) {
                    nearest = i;
                }
            }
            under = nearest;
        }
        round.prize = under;
    }
    m.phase = Phase::Dropping;
    // Makes the round-limit timer stale, so the server does not drop a second time.
    ++m.generation;
    const uint64_t generation = m.generation;
    const int64_t machineId = m.machineId;
    schedule(at + kDropTime, [this, machineId, generation](Time when) {
        Machine& m = machines_.at(machineId);
        if (m.generation == generation) {
            sendResult(m, when);
        }
    });
}

void RoomService::sendResult(Machine& m, Time at) {
    Round& round = *m.round;
    const std::time_t wallNow = wallClock_();
    const std::string now = Reply::timeText(wallNow);
    // Asked now, not remembered: the catalogue may have changed since the start.
    std::optional<Store::RoomMachine> rm = store_.roomMachine(m.machineId);
    const int saleQualify = !round.won && rm && rm->consolationCents > 0 ? 1 : 0;
    {
        Store::Transaction transaction(store_);
        store_.closeRound(round.roundId, round.won, now, replayText(m, rm ? &*rm : nullptr));
        // Any finished round ends the offer of the one before: it was for the doll just
        // missed.
        if (saleQualify == 1) {
            store_.offerConsolation(round.roundId, round.userId, rm->consolationCents,
                                    wallNow + kConsolationSeconds, now);
        } else {
            store_.replaceConsolations(round.userId, now);
        }
        transaction.commit();
    }
    const std::string result = round.won ? "T" : "F";
    if (!round.bot) {
        // Kept before it is appended, so a stream that is handed it at once marks it.
        const int64_t seq = m.log.head() + 1;
        std::vector<Unacknowledged>& mine = m.unacknowledged[round.userId];
        // Results that have left the kept log are forgotten here, so a player who never
        // reads again holds no memory; they stay undelivered for the lobby to tell.
        const int64_t oldest = seq - static_cast<int64_t>(RoomLog::kKept);
        std::erase_if(mine, [&](const Unacknowledged& u) { return u.seq <= oldest; });
        mine.push_back({seq, round.roundId, false});
    }
    append(m,
           roomMessage("PLAY_RESULT", round.nickName, round.userId, "",
                       json{{"playResult", result}, {"saleQualify", saleQualify}}.dump()),
           round.userId);
    append(m, roomMessage("PLAYER_CATCH_RESULT", round.nickName, round.userId, "",
                          json{{"playResult", result}}.dump()));
    m.phase = Phase::Result;
    m.resultAt = at;
    ++m.generation;
    if (round.won && round.prize) {
        // The pile is topped up with a new prize where the won one lay.
        std::uniform_real_distribution<double> across(0.25, 0.9);
        m.prizes[*round.prize] = {across(botRandom_), across(botRandom_)};
    }
    round.prize.reset();
    if (round.leaveAtResult || round.bot) {
        free(m, at);
        return;
    }
    const uint64_t generation = m.generation;
    const int64_t machineId = m.machineId;
    schedule(at + kPlayAgain, [this, machineId, generation](Time when) {
        Machine& m = machines_.at(machineId);
        if (m.generation == generation) {
            free(m, when);
        }
    });
}

void RoomService::free(Machine& m, Time at) {
    // Copied because the reset on the next line destroys the original, and the message still needs
    // the name and id. lastPlayer is left alone: command() uses it to forgive a button held past
    // the end.
    const Round round = *m.round;
    m.round.reset();
    m.phase = Phase::Idle;
    m.freedAt = at;
    ++m.generation;
    home(m);
    append(m, roomMessage("UPDATE_PLAY_QUEUE", round.nickName, round.userId, "",
                          {{"userIdQueue", json::array()}}));
}

void RoomService::leaveQueue(int64_t userId, int64_t machineId) {
    auto it = machines_.find(machineId);
    if (it == machines_.end()) {
        return;
    }
    Machine& m = it->second;
    if (!m.round || m.round->userId != userId) {
        return;  // a late or repeated leave: the machine is no longer this player's
    }
    // Once the result is out nothing is owed to the player, so the machine frees at once instead
    // of waiting out the play-again window.
    if (m.phase == Phase::Result) {
        free(m, clock_.now());
    } else {
        // The coins are paid: the round runs to its result, and the machine frees then.
        m.round->leaveAtResult = true;
    }
}

size_t RoomService::realMembers(const Machine& m) const {
    return static_cast<size_t>(std::count_if(m.members.begin(), m.members.end(),
                                             [](const auto& entry) { return !entry.second.bot; }));
}

void RoomService::removeMember(Machine& m, int64_t userId) {
    auto it = m.members.find(userId);
    if (it == m.members.end()) {
        return;
    }
    // Copied before the erase, as the message needs the name of a member who is gone by then.
    // Telling the bots through realLeft() is left to the caller.
    const std::string name = it->second.nickName;
    m.members.erase(it);
    append(m, roomMessage("PLAYER_LEAVE_ROOM", name, userId, "", json::object()));
}

json RoomService::join(int64_t userId, const Store::RoomMachine& rm) {
    Machine& m = machineFor(rm);
    const Time now = clock_.now();
    auto it = m.members.find(userId);
    if (it == m.members.end()) {
        const std::string name = store_.userName(userId);
        m.members.emplace(userId, Member{name, now, false});
        dueAt(now + kMemberTimeout);
        append(m, roomMessage("PLAYER_JOIN_ROOM", name, userId, "", json::object()));
        realJoined(m, now);
    } else {
        it->second.lastSeen = now;
    }
    return {{"memberCount", m.members.size() - 1}, {"head", m.log.head()}};
}

json RoomService::leave(int64_t userId, const Store::RoomMachine& rm) {
    Machine& m = machineFor(rm);
    acknowledge(m, userId, 0, true);
    m.log.release(userId, m.log.head());
    if (m.members.count(userId) != 0 && !m.members.at(userId).bot) {
        removeMember(m, userId);
        realLeft(m, clock_.now());
    }
    return json::object();
}

json RoomService::chat(int64_t userId, const Store::RoomMachine& rm, const std::string& text) {
    const size_t length = utf8Length(text);
    if (length == 0 || length > kMaxChatChars) {
        throw RequestError("chatText must be 1 to " + std::to_string(kMaxChatChars) +
                           " characters, got " + std::to_string(length));
    }
    if (const std::optional<size_t> at = TextRules::forbiddenAt(text)) {
        throw RequestError(
            "内容包含不能使用的字符 (chatText holds a control or line-breaking "
            "character at byte " +
            std::to_string(*at) + ")");
    }
    Machine& m = machineFor(rm);
    auto it = m.members.find(userId);
    if (it == m.members.end()) {
        throw RequestError("请先进入房间 (only a member of the room chats in it; join first)");
    }
    const Time now = clock_.now();
    std::vector<Time>& said = chatTimes_[userId];
    std::erase_if(said, [now](Time t) { return now - t >= kChatWindow; });
    if (said.size() >= kChatLines) {
        throw RequestError("说话太快了，休息一下吧 (at most " + std::to_string(kChatLines) +
                           " lines in " + std::to_string(kChatWindow.count() / 1000) + " s)");
    }
    said.push_back(now);
    if (chatTimes_.size() > 1000) {
        std::erase_if(chatTimes_, [now](const auto& entry) {
            return entry.second.empty() || now - entry.second.back() >= kChatWindow;
        });
    }
    it->second.lastSeen = now;
    append(m, roomMessage("PLAYER_CHAT", it->second.nickName, userId, text, json::object()));
    return {{"head", m.log.head()}};
}

void RoomService::messages(int64_t userId, const Store::RoomMachine& rm, int64_t after,
                           int waitSeconds, Answer answer) {
    if (waitSeconds < 0 || waitSeconds > kMaxWaitSeconds) {
        throw RequestError("wait must be 0 to " + std::to_string(kMaxWaitSeconds) +
                           " seconds, got " + std::to_string(waitSeconds));
    }
    Machine& m = machineFor(rm);
    acknowledge(m, userId, after);
    m.log.release(userId, after);
    touch(m, userId);
    if (stopping_ || waitSeconds == 0 || m.log.hasFor(after, userId)) {
        answer(read(m, userId, after));
        return;
    }
    const int64_t id = nextWaiter_++;
    m.waiters.push_back({id, userId, after, std::move(answer)});
    ++waiting_;
    const int64_t machineId = m.machineId;
    schedule(clock_.now() + std::chrono::seconds(waitSeconds), [this, machineId, id](Time) {
        Machine& waited = machines_.at(machineId);
        auto it = std::find_if(waited.waiters.begin(), waited.waiters.end(),
                               [id](const Waiter& w) { return w.id == id; });
        if (it == waited.waiters.end()) {
            return;  // answered already
        }
        Waiter w = std::move(*it);
        waited.waiters.erase(it);
        --waiting_;
        w.answer(read(waited, w.userId, w.after));
    });
}

json RoomService::read(Machine& m, int64_t userId, int64_t after) {
    touch(m, userId);
    RoomLog::Read read = m.log.read(after, userId);
    json list = json::array();
    auto pending = m.unacknowledged.find(userId);
    for (const RoomLog::Entry* entry : read.entries) {
        list.push_back({{"seq", entry->seq}, {"message", entry->message}});
        if (entry->to && pending != m.unacknowledged.end()) {
            for (Unacknowledged& u : pending->second) {
                u.returned = u.returned || u.seq == entry->seq;
            }
        }
    }
    json reply = {{"messages", std::move(list)}, {"head", read.head}};
    if (read.truncated) {
        reply["truncated"] = true;
    }
    return reply;
}

int64_t RoomService::watch(int64_t userId, const Store::RoomMachine& rm, int64_t after,
                           std::weak_ptr<Watcher> watcher) {
    std::shared_ptr<Watcher> to = watcher.lock();
    if (!to) {
        return 0;
    }
    Machine& m = machineFor(rm);
    acknowledge(m, userId, after);
    m.log.release(userId, after);
    touch(m, userId);
    auto pending = m.unacknowledged.find(userId);
    bool first = true;
    for (int64_t from = after;;) {
        const RoomLog::Read page = m.log.read(from, userId);
        if (first) {
            first = false;
            to->push(Watcher::Kind::Welcome,
                     frameOf(json{
                         {"type", "welcome"}, {"head", m.log.head()}, {"truncated", page.truncated}}
                                 .dump()));
        }
        for (const RoomLog::Entry* entry : page.entries) {
            to->push(
                Watcher::Kind::Message,
                frameOf(json{{"type", "message"}, {"seq", entry->seq}, {"message", entry->message}}
                            .dump()));
            if (entry->to && pending != m.unacknowledged.end()) {
                for (Unacknowledged& u : pending->second) {
                    u.returned = u.returned || u.seq == entry->seq;
                }
            }
        }
        if (page.head == m.log.head()) {
            break;
        }
        from = page.head;
    }
    // The opening state repeats the number of the room's last tick: it is extra, not one
    // the others missed.
    to->push(Watcher::Kind::State, stateFrame(m, true, false));
    if (m.watches.empty()) {
        m.lastHeartbeat = clock_.now();
    }
    const int64_t id = nextWaiter_++;
    m.watches.push_back({id, userId, std::move(watcher)});
    if (!m.ticking) {
        m.ticking = true;
        const int64_t machineId = m.machineId;
        schedule(firstTick(machineId), [this, machineId](Time at) { tick(machineId, at); });
    }
    return id;
}

void RoomService::unwatch(int64_t machineId, int64_t id) {
    auto it = machines_.find(machineId);
    if (it != machines_.end()) {
        std::erase_if(it->second.watches, [id](const Watch& w) { return w.id == id; });
    }
}

void RoomService::acknowledge(int64_t userId, int64_t machineId, int64_t seq) {
    auto it = machines_.find(machineId);
    if (it != machines_.end()) {
        acknowledge(it->second, userId, seq);
        it->second.log.release(userId, seq);
    }
}

size_t RoomService::watchers() {
    size_t count = 0;
    for (auto& [id, m] : machines_) {
        count +=
            static_cast<size_t>(std::count_if(m.watches.begin(), m.watches.end(),
                                              [](const Watch& w) { return !w.watcher.expired(); }));
    }
    return count;
}

RoomService::Time RoomService::firstTick(int64_t machineId) const {
    // Spread evenly enough over the interval by the machine's id; the first tick comes
    // within one interval, as every later one does.
    const Time::rep interval = kStateInterval.count();
    const Time::rep phase = static_cast<Time::rep>(static_cast<uint64_t>(machineId) * 37 %
                                                   static_cast<uint64_t>(interval));
    const Time now = clock_.now();
    Time::rep wait = ((phase - now.count()) % interval + interval) % interval;
    return now + Time{wait == 0 ? interval : wait};
}

void RoomService::tick(int64_t machineId, Time at) {
    auto found = machines_.find(machineId);
    if (found == machines_.end()) {
        return;
    }
    Machine& m = found->second;
    std::erase_if(m.watches, [](const Watch& w) { return w.watcher.expired(); });
    if (m.watches.empty()) {
        m.ticking = false;
        return;
    }
    std::vector<std::weak_ptr<Watcher>> to;
    to.reserve(m.watches.size());
    for (const Watch& w : m.watches) {
        to.push_back(w.watcher);
    }
    // While a round runs the claw moves between any two ticks; otherwise only a
    // change is worth a frame.
    if (std::shared_ptr<const std::string> frame = stateFrame(m, m.phase != Phase::Idle, true)) {
        if (shared_) {
            shared_->pushed(m.machineId, Watcher::Kind::State, *frame);
        }
        outgoing_.push_back({frame, Watcher::Kind::State, m.machineId, to});
    }
    if (at - m.lastHeartbeat >= kHeartbeat) {
        m.lastHeartbeat = at;
        for (const Watch& w : m.watches) {
            touch(m, w.userId);
        }
        std::shared_ptr<const std::string> beat = frameOf(
            json{{"type", "heartbeat"}, {"head", m.log.head()}, {"at", wallMilliseconds()}}.dump());
        if (shared_) {
            shared_->pushed(m.machineId, Watcher::Kind::Heartbeat, *beat);
        }
        outgoing_.push_back({beat, Watcher::Kind::Heartbeat, m.machineId, std::move(to)});
    }
    schedule(at + kStateInterval, [this, machineId](Time when) { tick(machineId, when); });
    if (!outgoing_.empty()) {
        wake_.notify_all();
    }
}

std::shared_ptr<const std::string> RoomService::stateFrame(Machine& m, bool always, bool tick) {
    std::string text = stateOf(m).dump();
    if (!always && text == m.lastState) {
        return nullptr;
    }
    m.lastState = text;
    if (tick) {
        ++m.stateTicks;
    }
    return frameOf(R"({"type":"state","n":)" + std::to_string(m.stateTicks) + R"(,"at":)" +
                   std::to_string(wallMilliseconds()) + R"(,"state":)" + text + "}");
}

void RoomService::acknowledge(Machine& m, int64_t userId, int64_t after, bool all) {
    // Handing a result out is not delivering it: the reply may never arrive. The stream
    // has it once the reader asks for what comes after it (or leaves in order), and only
    // for what a read handed out, so a reader that joined after the result has not
    // seen it whatever its `after` says.
    auto it = m.unacknowledged.find(userId);
    if (it == m.unacknowledged.end()) {
        return;
    }
    // A result goes when it was handed out and its number is at most `after`: with `after` at 42,
    // a returned 40 is marked delivered and a returned 43 stays. The predicate runs once per
    // element, so each round is marked once.
    std::erase_if(it->second, [&](const Unacknowledged& u) {
        if (!u.returned || (!all && u.seq > after)) {
            return false;
        }
        store_.markDelivered(u.roundId);
        return true;
    });
    if (it->second.empty()) {
        m.unacknowledged.erase(it);
    }
}

// Must be called while m.round still holds the finished round and its prize. A null rm, for a
// machine no longer in the catalogue, gives a doll id of 0 and an empty name.
std::string RoomService::replayText(const Machine& m, const Store::RoomMachine* rm) const {
    const Round& round = *m.round;
    json prizes = json::array();
    for (const Prize& p : round.startPrizes) {
        prizes.push_back({{"x", p.x}, {"y", p.y}});
    }
    json commands = json::array();
    for (const Round::Command& c : round.commands) {
        // Each command is a compact array of milliseconds since the start, word, x and y, such as
        // [3150, "LEFT", 0.05, 0.1].
        commands.push_back(json::array({c.at.count(), c.word, c.x, c.y}));
    }
    // "prize" indexes the "prizes" list above it, which works because the pile does not change
    // between start and drop; -1 means nothing was lifted.
    json replay = {{"machineId", m.machineId},
                   {"dollId", rm ? rm->dollId : 0},
                   {"dollName", rm ? rm->dollName : std::string()},
                   {"step", kStep},
                   {"start", {{"x", round.startX}, {"y", round.startY}}},
                   {"prizes", std::move(prizes)},
                   {"commands", std::move(commands)},
                   {"drop",
                    {{"t", (round.dropped - round.started).count()},
                     {"by", round.droppedByServer ? "SERVER" : "PLAYER"},
                     {"x", round.dropX},
                     {"y", round.dropY}}},
                   {"dropTime", kDropTime.count()},
                   {"dropDown", kDropDown.count()},
                   {"dropGrab", kDropGrab.count()},
                   {"won", round.won},
                   {"guaranteed", round.guaranteed},
                   {"prize", round.prize ? static_cast<int64_t>(*round.prize) : -1}};
    if (round.commandsCut) {
        replay["commandsCut"] = true;
    }
    return replay.dump();
}

json RoomService::state(const Store::RoomMachine& rm) {
    return stateOf(machineFor(rm));
}

json RoomService::stateOf(Machine& m) {
    const Time now = clock_.now();
    std::string phase = "IDLE";
    double z = 0;
    bool holding = false;
    long long secondsLeft = 0;
    auto ceilSeconds = [](Time left) {
        return std::max<long long>(0, (left.count() + 999) / 1000);
    };
    std::optional<size_t> lifted;
    switch (m.phase) {
        case Phase::Idle:
            break;
        case Phase::Playing: {
            const Time elapsed = now - m.round->started;
            phase = elapsed < kCountIn ? "COUNTDOWN" : "PLAYING";
            // The seconds the player's own countdown shows.
            secondsLeft = elapsed < kCountIn ? kAppCountdown.count() / 1000
                                             : ceilSeconds(kCountIn + kAppCountdown - elapsed);
            break;
        }
        case Phase::Dropping: {
            phase = "DROPPING";
            const double t = static_cast<double>((now - m.round->dropped).count());
            const double down = static_cast<double>(kDropDown.count());
            const double up = static_cast<double>((kDropTime - kDropDown - kDropGrab).count());
            if (t < down) {
                z = t / down;
            } else if (t < down + static_cast<double>(kDropGrab.count())) {
                z = 1;
            } else {
                z = std::max(0.0, 1 - (t - down - static_cast<double>(kDropGrab.count())) / up);
            }
            holding = m.round->won && t >= down;
            if (holding) {
                lifted = m.round->prize;
            }
            break;
        }
        case Phase::Result:
            phase = "RESULT";
            holding = m.round->won;
            secondsLeft = ceilSeconds(m.resultAt + kPlayAgain - now);
            break;
    }
    json prizes = json::array();
    for (size_t i = 0; i < m.prizes.size(); ++i) {
        if (lifted != i) {
            prizes.push_back({{"x", m.prizes[i].x}, {"y", m.prizes[i].y}});
        }
    }
    return {{"phase", phase},
            {"claw", {{"x", m.x}, {"y", m.y}, {"z", z}}},
            {"holding", holding},
            {"prizes", prizes},
            {"secondsLeft", secondsLeft}};
}

// Ids come in ascending order, and an unknown machine gives an empty list without being created.
std::vector<int64_t> RoomService::members(int64_t machineId) {
    std::vector<int64_t> out;
    auto it = machines_.find(machineId);
    if (it != machines_.end()) {
        for (const auto& [userId, member] : it->second.members) {
            out.push_back(userId);
        }
    }
    return out;
}

void RoomService::takeOver(int64_t machineId) {
    // Whatever this server knew of the machine is from before another ran it.
    auto it = machines_.find(machineId);
    if (it != machines_.end()) {
        forget(it->second);
    }
    const std::vector<Store::ClosedRound> closed =
        store_.closeUnfinishedRounds(wallTime(), machineId);
    if (closed.empty()) {
        return;
    }
    std::optional<Store::RoomMachine> rm = store_.roomMachine(machineId);
    if (!rm) {
        return;
    }
    Machine& m = machineFor(*rm);
    // The player of the round the last server was running hears it lost, as at the end of
    // any lost round, instead of waiting for a result that would never come; no offer was
    // made for it, so none is announced.
    for (const Store::ClosedRound& round : closed) {
        if (bot(round.userId) == nullptr) {
            m.unacknowledged[round.userId].push_back({m.log.head() + 1, round.roundId, false});
        }
        append(m,
               roomMessage("PLAY_RESULT", store_.userName(round.userId), round.userId, "",
                           json{{"playResult", "F"}, {"saleQualify", 0}}.dump()),
               round.userId);
    }
    // The room sees the machine free.
    append(m, roomMessage("UPDATE_PLAY_QUEUE", "", 0, "", {{"userIdQueue", json::array()}}));
}

void RoomService::handOver(int64_t machineId) {
    auto it = machines_.find(machineId);
    if (it != machines_.end()) {
        forget(it->second);
    }
}

void RoomService::forget(Machine& m) {
    answerWaiters(m, true);
    for (const Watch& w : m.watches) {
        if (std::shared_ptr<Watcher> watcher = w.watcher.lock()) {
            watcher->lost();
        }
    }
    m.watches.clear();
    for (Bot& b : bots_) {
        if (b.machineId == m.machineId) {
            b.machineId = 0;
            ++b.visit;
        }
    }
    // Timers of the old round and visit see the generation moved on and do nothing; the
    // round itself is the new server's to finish.
    m.members.clear();
    m.round.reset();
    m.phase = Phase::Idle;
    ++m.generation;
    m.unacknowledged.clear();
    m.lastState.clear();
    m.lastPlayer = 0;
    m.loaded = false;
    m.log = RoomLog(settings_.logBase);
    home(m);
}

std::vector<int64_t> RoomService::busyMachines() const {
    std::vector<int64_t> out;
    for (const auto& [id, m] : machines_) {
        if (m.phase != Phase::Idle) {
            out.push_back(id);
        }
    }
    return out;
}

std::vector<int64_t> RoomService::botIds() const {
    std::vector<int64_t> out;
    for (const Bot& b : bots_) {
        out.push_back(b.userId);
    }
    return out;
}

}  // namespace pelora::server
