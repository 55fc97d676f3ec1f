#include "server/Admin.h"

#include <charconv>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

namespace pelora::server {

namespace {

constexpr size_t kMaxTrackingChars = 64;

// 0 for a word that is no record id.
int64_t recordId(const std::string& text) {
    int64_t id = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size() && id > 0 ? id : 0;
}

int post(Store& store, int64_t actionId, const std::string& tracking, const std::string& now,
         std::ostream& out, std::ostream& err) {
    if (tracking.empty() || tracking.size() > kMaxTrackingChars) {
        err << "the tracking number must be 1 to " << kMaxTrackingChars << " characters\n";
        return 1;
    }
    Store::Transaction t(store);
    std::optional<Store::Shipment> shipment = store.shipmentOfRecord(actionId);
    if (!shipment) {
        err << "no shipment holds record " << actionId << "\n";
        return 1;
    }
    if (shipment->sendStatus != "SEND") {
        err << "shipment " << shipment->shipmentId << " of record " << actionId << " is "
            << shipment->sendStatus << "; only a paid shipment (SEND) can be posted\n";
        return 1;
    }
    store.postShipment(shipment->shipmentId, tracking, now);
    t.commit();
    out << "shipment " << shipment->shipmentId << " posted with " << tracking << "; its "
        << shipment->actionIds.size() << " record(s) are POST\n";
    return 0;
}

int settleAppeal(Store& store, int64_t actionId, const std::string& outcome, const std::string& now,
                 std::ostream& out, std::ostream& err) {
    if (outcome != "none" && outcome != "refund" && outcome != "grant") {
        err << "settle-appeal takes refund, grant or none, got \"" << outcome << "\"\n";
        return 2;
    }
    Store::Transaction t(store);
    std::optional<Store::Round> round = store.round(actionId);
    if (!round || round->itemStatus != "APPEALING") {
        err << "record " << actionId << " is not under appeal\n";
        return 1;
    }
    store.setItemStatus(actionId, "APPEALED", now);
    out << "record " << actionId << " is APPEALED";
    if (outcome == "refund") {
        const int64_t coins = store.roundCost(actionId);
        store.refundRound(*round, now);
        out << "; its " << coins << " coins are refunded";
    } else if (outcome == "grant") {
        out << "; the doll is granted as record " << store.grantDoll(*round, now);
    }
    t.commit();
    out << "\n";
    return 0;
}

std::string seconds(int64_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "+%lld.%03lld s", static_cast<long long>(ms / 1000),
                  static_cast<long long>(ms % 1000));
    return text;
}

// What whoever settles an appeal needs: the report, the round and how it was played.
int showAppeal(Store& store, int64_t actionId, std::ostream& out, std::ostream& err) {
    std::optional<Store::Round> round = store.round(actionId);
    const std::vector<Store::Appeal> appeals = store.appeals(actionId);
    if (!round || appeals.empty()) {
        err << "record " << actionId << " has no appeal\n";
        return 1;
    }
    for (const Store::Appeal& a : appeals) {
        out << "appeal " << a.accusationId << " of record " << actionId << " by user " << a.userId
            << " at " << a.gmtCreate << ": accType "
            << (a.accType ? std::to_string(*a.accType) : "-") << ", phone "
            << (a.userPhone ? std::to_string(*a.userPhone) : "-") << ", QQ "
            << (a.userQQ.empty() ? "-" : a.userQQ) << "\n  reason: " << a.reason << "\n";
    }
    out << "record " << actionId << ": doll " << round->dollId << " on machine " << round->machineId
        << ", " << round->isSuccess << ", " << round->itemStatus << ", started " << round->gmtCreate
        << "\n";
    std::optional<std::string> text = store.roundReplay(actionId);
    if (!text) {
        out << "replay: none (the round kept none)\n";
        return 0;
    }
    const nlohmann::json replay = nlohmann::json::parse(*text);
    const nlohmann::json& drop = replay["drop"];
    out << "replay of " << replay["dollName"].get<std::string>() << ": "
        << replay["commands"].size() << " commands"
        << (replay.value("commandsCut", false) ? " (more were not kept)" : "") << ", dropped by "
        << (drop["by"] == "SERVER" ? "the server at its limit" : "the player") << " at "
        << seconds(drop["t"].get<int64_t>()) << " over (" << drop["x"].get<double>() << ", "
        << drop["y"].get<double>() << "), " << (replay["won"].get<bool>() ? "won" : "lost")
        << (replay["guaranteed"].get<bool>() ? " by the guarantee" : "") << "\n";
    for (const nlohmann::json& command : replay["commands"]) {
        out << "  " << seconds(command[0].get<int64_t>()) << " " << command[1].get<std::string>()
            << "\n";
    }
    out << "replay JSON: " << *text << "\n";
    return 0;
}

}  // namespace

std::string Admin::usage() {
    return R"(usage: pelora-server [--data-dir DIR] admin COMMAND

  post ACTION_ID TRACKING
      the paid shipment holding record ACTION_ID has left with the courier's
      tracking number TRACKING: its sendStatus becomes DONE, its records POST
  settle-appeal ACTION_ID [refund|grant|none]
      the appealed round ACTION_ID becomes APPEALED; refund gives its coins back
      (a GAME score detail), grant gives the doll as a new won, held record;
      none (the default) only closes the appeal
  show-appeal ACTION_ID
      the appeal of round ACTION_ID with the round and its replay: every
      direction command with its time from the start, the drop and the outcome
)";
}

int Admin::run(Store& store, const std::vector<std::string>& args, const std::string& now,
               std::ostream& out, std::ostream& err) {
    const std::string command = args.empty() ? "" : args[0];
    const int64_t id = args.size() > 1 ? recordId(args[1]) : 0;
    if (command == "post" && args.size() == 3 && id > 0) {
        return post(store, id, args[2], now, out, err);
    }
    if (command == "settle-appeal" && (args.size() == 2 || args.size() == 3) && id > 0) {
        return settleAppeal(store, id, args.size() == 3 ? args[2] : "none", now, out, err);
    }
    if (command == "show-appeal" && args.size() == 2 && id > 0) {
        return showAppeal(store, id, out, err);
    }
    err << usage();
    return 2;
}

}  // namespace pelora::server
