#include "server/Admin.h"

#include <charconv>
#include <optional>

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
    err << usage();
    return 2;
}

}  // namespace pelora::server
