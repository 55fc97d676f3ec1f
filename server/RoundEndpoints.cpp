// Machines and rounds: the lobby's dolls, a machine's status, playing a round, and the
// records of a user's rounds.

#include "server/RequestHandler.h"

#include <string>
#include <vector>

#include "server/EndpointRules.h"
#include "server/Reply.h"

namespace pelora::server {

using namespace endpoints;

nlohmann::json RequestHandler::queryDoll(const Envelope& envelope, std::time_t) {
    requireUser(envelope);
    nlohmann::json items = nlohmann::json::array();
    for (const Store::Doll& doll : store_.dolls()) {
        nlohmann::json machines = nlohmann::json::array();
        for (const Store::Machine& m : doll.machines) {
            // The lobby only asks whether a machine is free; the room asks the machine
            // itself (queryMachine.json) and learns why it is not.
            std::string status = rooms_->machineStatus(
                {m.machineId, m.dollId, m.machineStatus, doll.name, doll.takeCry, 0, 0});
            machines.push_back({{"machineId", m.machineId},
                                {"dollId", m.dollId},
                                {"machineStatus", status == "FREE" ? "FREE" : "BUSY"}});
        }
        nlohmann::json item = {{"dollId", doll.dollId}, {"name", doll.name},
                               {"img", doll.img},       {"intro", doll.intro},
                               {"price", doll.price},   {"takeCry", doll.takeCry},
                               {"weight", doll.weight}, {"doMachineModels", machines}};
        // What the catalogue does not say is left out rather than sent empty: the app
        // has a rule for each missing member.
        auto putText = [&item](const char* member, const std::string& text) {
            if (!text.empty()) {
                item[member] = text;
            }
        };
        putText("imgDetail", doll.imgDetail);
        putText("itemImg", doll.itemImg);
        putText("tag", doll.tag);
        if (doll.bizType) {
            item["bizType"] = *doll.bizType;
        }
        items.push_back(std::move(item));
    }
    return {{"dollItemModels", items}};
}

nlohmann::json RequestHandler::queryMachine(const Envelope& envelope, std::time_t) {
    requireUser(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    return {{"dollMachine",
             {{"machineId", machine.machineId},
              {"dollId", machine.dollId},
              {"machineStatus", rooms_->machineStatus(machine)}}}};
}

nlohmann::json RequestHandler::startGame(const Envelope& envelope, std::time_t now) {
    int64_t user = requirePlayer(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    rooms_->start(user, machine);
    // A friend whose code this player redeemed is rewarded once the player has played.
    store_.payWaitingInvitation(user, kInvitationReward, settings_.inviteRewardsPerDay,
                                Reply::timeText(now));
    return {{"crystal", store_.crystal(user)}};
}

nlohmann::json RequestHandler::dollCommand(const Envelope& envelope, std::time_t) {
    int64_t user = requirePlayer(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    rooms_->command(user, machine, envelope.text("commandType"));
    return nlohmann::json::object();
}

nlohmann::json RequestHandler::leftGameQueue(const Envelope& envelope, std::time_t) {
    int64_t user = requirePlayer(envelope);
    Store::RoomMachine machine = requireMachine(envelope.integer("machineId"));
    rooms_->leaveQueue(user, machine.machineId);
    return nlohmann::json::object();
}

nlohmann::json RequestHandler::queryDollAction(Store& store, const Envelope& envelope,
                                               std::time_t) {
    int64_t user = requireUser(store, envelope);
    const int64_t count = envelope.integer("count");
    const int64_t page = envelope.integer("pageNum");
    if (count < 1 || count > kMaxPageCount) {
        throw RequestError("count must be 1 to " + std::to_string(kMaxPageCount) + ", got " +
                           std::to_string(count));
    }
    if (page < 1 || page > 1'000'000) {
        throw RequestError("pageNum counts from 1, got " + std::to_string(page));
    }
    const std::string filter = envelope.optionalText("actionResult");
    if (!filter.empty() && filter != "SUCCESS") {
        throw RequestError("actionResult must be SUCCESS or left out, got '" + filter + "'");
    }
    std::vector<Store::ActionRecord> rows =
        store.actionRecords(user, !filter.empty(), (page - 1) * count, count + 1);
    const bool more = static_cast<int64_t>(rows.size()) > count;
    if (more) {
        rows.pop_back();
    }
    // The records screen reads isSuccess and time; actionResult and gmtCreate carry the
    // same values under the names the request and the other lists use.
    nlohmann::json records = nlohmann::json::array();
    for (const Store::ActionRecord& r : rows) {
        records.push_back({{"id", r.roundId},
                           {"itemId", r.dollId},
                           {"itemName", r.dollName},
                           {"isSuccess", r.isSuccess},
                           {"actionResult", r.isSuccess},
                           {"itemStatus", r.itemStatus},
                           {"time", r.gmtCreate},
                           {"gmtCreate", r.gmtCreate},
                           {"hasReplay", r.hasReplay}});
    }
    return {{"hasNextPage", more}, {"pageNum", page}, {"userDollActions", records}};
}

}  // namespace pelora::server
