// The simulated players of RoomService: they come into a room while a real player is in
// it, say a friendly line now and then and play rounds on a free machine, so a room
// never feels empty. Every choice comes from one generator seeded by the settings, so a
// run with the same seed and the same requests does the same things.

#include <algorithm>
#include <stdexcept>

#include "server/RoomService.h"
#include "server/Tokens.h"

namespace pelora::server {

namespace {

using nlohmann::json;

const std::vector<std::string> kBotNames = {"小鱼儿", "糖糖", "阿呆", "团子",
                                            "布丁",   "可乐", "奶茶", "抓娃娃小能手"};
const std::vector<std::string> kBotLines = {
    "大家好呀～",     "这台好抓吗？",     "加油加油！",     "差一点点！",
    "今天手气不错",   "哇，好可爱的娃娃", "再来一局！",     "有人抓到过吗？",
    "看准了再下爪哦", "这个娃娃我好喜欢", "祝大家都抓到～", "爪子好像有点松",
};

// A bot leaves room for real players: after a machine frees it waits this long before
// it starts, so a player who was waiting gets there first.
constexpr double kBotCourtesySeconds = 8;

}  // namespace

void RoomService::loadBots() {
    const std::string now = wallTime();
    for (int i = 0; i < settings_.bots; ++i) {
        // The same bots every run: found by a fixed identity, created the first time.
        const std::string identity = std::string(kBotIdPrefix) + std::to_string(i + 1);
        Store::Profile profile;
        profile.thirdUid = identity;
        profile.name = kBotNames[static_cast<size_t>(i) % kBotNames.size()];
        if (static_cast<size_t>(i) >= kBotNames.size()) {
            profile.name += std::to_string(static_cast<size_t>(i) / kBotNames.size() + 1);
        }
        profile.gender = "F";
        profile.platform = "bot";
        // A bot signs in as a player does, with the proof of its WeChat account, whose
        // secret is new at every start and never leaves this process: nobody else can
        // sign in as a bot, however well its id is known.
        const std::string secret = Tokens::generate();
        store_.setWechatSecret(identity, secret, now);
        const std::time_t at = wallClock_();
        if (!store_.wechatTokenValid(store_.issueWechatToken(identity, at + 60), identity, at)) {
            throw std::runtime_error("the simulated player " + identity + " cannot sign in");
        }
        std::optional<Store::User> user = store_.userByThirdUid(identity);
        int64_t userId = user ? user->userId : store_.createUser(profile, 0, now).userId;
        bots_.push_back({userId, user ? user->profile.name : profile.name, 0, 0});
    }
}

RoomService::Bot* RoomService::bot(int64_t userId) {
    auto it =
        std::find_if(bots_.begin(), bots_.end(), [&](const Bot& b) { return b.userId == userId; });
    return it == bots_.end() ? nullptr : &*it;
}

double RoomService::uniform(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(botRandom_);
}

RoomService::Time RoomService::after(Time at, double lowSeconds, double highSeconds) {
    return at + Time{static_cast<long long>(uniform(lowSeconds, highSeconds) * 1000)};
}

void RoomService::realJoined(Machine& m, Time at) {
    if (bots_.empty() || realMembers(m) != 1) {
        return;
    }
    const bool botsHere = std::any_of(m.members.begin(), m.members.end(),
                                      [](const auto& entry) { return entry.second.bot; });
    if (!botsHere) {
        const int64_t machineId = m.machineId;
        schedule(after(at, 2, 6), [this, machineId](Time when) { botArrive(machineId, when); });
    }
}

void RoomService::realLeft(Machine& m, Time at) {
    if (realMembers(m) != 0) {
        return;
    }
    for (const auto& [userId, member] : m.members) {
        if (member.bot) {
            Bot* b = bot(userId);
            const int64_t botId = userId;
            const uint64_t visit = b->visit;
            schedule(after(at, 1, 4),
                     [this, botId, visit](Time when) { botLeave(botId, visit, when); });
        }
    }
}

void RoomService::botArrive(int64_t machineId, Time at) {
    Machine& m = machines_.at(machineId);
    const size_t botsHere = m.members.size() - realMembers(m);
    if (realMembers(m) == 0 || botsHere >= static_cast<size_t>(kBotsPerRoom)) {
        return;
    }
    std::vector<Bot*> idle;
    for (Bot& b : bots_) {
        if (b.machineId == 0) {
            idle.push_back(&b);
        }
    }
    if (idle.empty()) {
        return;
    }
    Bot& b = *idle[std::uniform_int_distribution<size_t>(0, idle.size() - 1)(botRandom_)];
    b.machineId = machineId;
    ++b.visit;
    m.members.emplace(b.userId, Member{b.nickName, at, true});
    append(m, roomMessage("PLAYER_JOIN_ROOM", b.nickName, b.userId, "", json::object()));
    const int64_t botId = b.userId;
    const uint64_t visit = b.visit;
    schedule(after(at, 6, 20), [this, botId, visit](Time when) { botChat(botId, visit, when); });
    schedule(after(at, 4, 12), [this, botId, visit](Time when) { botPlay(botId, visit, when); });
    if (botsHere + 1 < static_cast<size_t>(kBotsPerRoom)) {
        schedule(after(at, 10, 30), [this, machineId](Time when) { botArrive(machineId, when); });
    }
}

void RoomService::botChat(int64_t botId, uint64_t visit, Time at) {
    Bot* b = bot(botId);
    if (b->visit != visit || b->machineId == 0) {
        return;
    }
    Machine& m = machines_.at(b->machineId);
    const std::string& line =
        kBotLines[std::uniform_int_distribution<size_t>(0, kBotLines.size() - 1)(botRandom_)];
    append(m, roomMessage("PLAYER_CHAT", b->nickName, b->userId, line, json::object()));
    schedule(after(at, 15, 45), [this, botId, visit](Time when) { botChat(botId, visit, when); });
}

void RoomService::botPlay(int64_t botId, uint64_t visit, Time at) {
    Bot* b = bot(botId);
    if (b->visit != visit || b->machineId == 0) {
        return;
    }
    Machine& m = machines_.at(b->machineId);
    const bool free = !m.offSite && m.phase == Phase::Idle &&
                      at - m.freedAt >= Time{static_cast<long long>(kBotCourtesySeconds * 1000)};
    std::optional<Store::RoomMachine> rm = store_.roomMachine(m.machineId);
    if (!free || !rm || rm->machineStatus == "CHECK") {
        schedule(after(at, 8, 20),
                 [this, botId, visit](Time when) { botPlay(botId, visit, when); });
        return;
    }
    // Bots play for nothing; their rounds are recorded like anyone's.
    int64_t roundId = store_.openRound(botId, *rm, 0, wallTime());
    beginRound(m, botId, roundId, true, at);
    const int64_t roundBot = botId;
    schedule(at + kCountIn + Time{500},
             [this, roundBot, roundId](Time when) { botSteer(roundBot, roundId, when); });
    schedule(after(at, 30, 60), [this, botId, visit](Time when) { botPlay(botId, visit, when); });
}

void RoomService::botSteer(int64_t botId, int64_t roundId, Time at) {
    Bot* b = bot(botId);
    if (b->machineId == 0) {
        return;
    }
    Machine& m = machines_.at(b->machineId);
    if (!m.round || m.round->roundId != roundId || m.phase != Phase::Playing) {
        return;
    }
    // Heads for the first prize, a step at a time, and drops when near it or when it has
    // steered long enough; a bot's round stays short.
    const Prize& target = m.prizes.front();
    const double dx = target.x - m.x;
    const double dy = target.y - m.y;
    const bool near = std::abs(dx) < kStep && std::abs(dy) < kStep;
    if (near || at - m.round->started > Time{15'000}) {
        drop(m, at);
        return;
    }
    if (std::abs(dx) >= std::abs(dy)) {
        move(m, dx > 0 ? "RIGHT" : "LEFT", at);
    } else {
        move(m, dy > 0 ? "BACK" : "FRONT", at);
    }
    schedule(at + Time{static_cast<long long>(uniform(200, 600))},
             [this, botId, roundId](Time when) { botSteer(botId, roundId, when); });
}

void RoomService::botLeave(int64_t botId, uint64_t visit, Time at) {
    Bot* b = bot(botId);
    if (b->visit != visit || b->machineId == 0) {
        return;
    }
    Machine& m = machines_.at(b->machineId);
    if (realMembers(m) != 0) {
        return;  // someone came back
    }
    if (m.round && m.round->userId == botId) {
        schedule(at + Time{2'000},
                 [this, botId, visit](Time when) { botLeave(botId, visit, when); });
        return;
    }
    removeMember(m, botId);
    b->machineId = 0;
    ++b->visit;
}

}  // namespace pelora::server
