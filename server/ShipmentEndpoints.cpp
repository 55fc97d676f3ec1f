// Shipments: sending won dolls home, a shipment's details, and the courier's tracking page.

#include "server/RequestHandler.h"

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>
#include <string>

#include "server/CourierPage.h"
#include "server/EndpointRules.h"
#include "server/Reply.h"
#include "server/Tokens.h"

namespace pelora::server {

using namespace endpoints;

namespace {

// Room enough for any real receiver; what is stored is shown on the shipment screen.
constexpr size_t kMaxReceiverNameChars = 30;
constexpr size_t kMaxReceiverAddChars = 200;
constexpr size_t kMaxPhoneDigits = 20;
constexpr size_t kMaxShipmentDolls = 100;
// A tracking number as the operator may post it (64 characters); a longer one names no
// shipment and is not repeated on the page.
constexpr size_t kMaxExpressIdBytes = 256;

}  // namespace

// Checks the whole form before opening the transaction, so a malformed request never touches the
// shipments. Each failed check throws a RequestError, and the order of the checks decides which
// message a form with several faults gets.
nlohmann::json RequestHandler::sendDoll(const Envelope& envelope, std::time_t now) {
    Store::Shipment shipment;
    shipment.userId = requireUser(envelope);
    shipment.receiverName = envelope.text("userName");
    shipment.receiverAdd = envelope.text("userAdd");
    requireTyped("userName", shipment.receiverName);
    requireTyped("userAdd", shipment.receiverAdd);
    const size_t nameLength = characters(shipment.receiverName);
    if (nameLength == 0 || nameLength > kMaxReceiverNameChars) {
        throw RequestError(
            std::string(nameLength == 0 ? "请您填写收货姓名" : "收货姓名不能超过30个字") +
            " (userName must be 1 to " + std::to_string(kMaxReceiverNameChars) +
            " characters, got " + std::to_string(nameLength) + ")");
    }
    const size_t addLength = characters(shipment.receiverAdd);
    if (addLength == 0 || addLength > kMaxReceiverAddChars) {
        throw RequestError(
            std::string(addLength == 0 ? "请您填写收货地址" : "收货地址不能超过200个字") +
            " (userAdd must be 1 to " + std::to_string(kMaxReceiverAddChars) + " characters, got " +
            std::to_string(addLength) + ")");
    }
    const Envelope::Value& phone = envelope.field("userPhone");
    // A number can also carry a sign, a point or an exponent, so each character must be a digit:
    // "-138" and "1.5" are refused. The phone stays text because 20 digits need not fit in 64
    // bits.
    if (phone.kind != Envelope::Kind::Number || phone.text.empty() ||
        phone.text.size() > kMaxPhoneDigits ||
        phone.text.find_first_not_of("0123456789") != std::string::npos) {
        throw RequestError("手机号无效，请核查后再试 (userPhone must be a number of 1 to " +
                           std::to_string(kMaxPhoneDigits) + " digits)");
    }
    shipment.receiverPhone = phone.text;
    shipment.postage = envelope.integer("postage");
    const Envelope::Value& ids = envelope.field("actionIds");
    if (ids.kind != Envelope::Kind::List) {
        throw RequestError("actionIds must be a list of record ids such as [12,15,20]");
    }
    if (ids.items.empty() || ids.items.size() > kMaxShipmentDolls) {
        throw RequestError("actionIds must name 1 to " + std::to_string(kMaxShipmentDolls) +
                           " records");
    }
    for (const std::string& item : ids.items) {
        int64_t id = 0;
        auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), id);
        // The whole item must be used up, so "12a" is refused, as is a number too large for 64
        // bits.
        if (error != std::errc() || end != item.data() + item.size()) {
            throw RequestError("actionIds holds '" + item + "', not a record id");
        }
        // Compared as numbers, not as text, so two spellings of one id count as the same record.
        // The list holds at most 100 ids, which keeps this linear search short.
        if (std::find(shipment.actionIds.begin(), shipment.actionIds.end(), id) !=
            shipment.actionIds.end()) {
            throw RequestError("actionIds names the record " + item + " twice");
        }
        shipment.actionIds.push_back(id);
    }
    // The condition is true for a wrong pair. With postage -1 the count must be exactly 1; with
    // anything else the postage must be 0 and the count at least 2. So -1 with one doll and 0 with
    // three pass, while 0 with one doll or 10 with any number fail.
    if (shipment.postage == -1 ? shipment.actionIds.size() != 1
                               : shipment.postage != 0 || shipment.actionIds.size() < 2) {
        throw RequestError(
            "邮费不符 (one doll ships with postage -1 and its postage payment, two or more "
            "with 0)");
    }
    const std::string time = Reply::timeText(now);
    // Opened before the records are read, so the checks and the writes belong to one transaction.
    // A throw in the loop leaves before commit() is reached.
    Store::Transaction transaction(store_);
    for (int64_t id : shipment.actionIds) {
        std::optional<Store::Round> round = store_.round(id);
        // A record that is missing, someone else's, not won or no longer held gets the same
        // answer, so the reply does not tell which it was. One such record refuses the whole
        // shipment.
        if (!round || round->userId != shipment.userId || round->isSuccess != "SUCCESS" ||
            round->itemStatus != "HOLDING") {
            throw RequestError("这个娃娃不能发货 (record " + std::to_string(id) +
                                   " is no doll of yours that waits to be shipped)",
                               "20007");
        }
    }
    // A payment that failed leaves its shipment waiting; the form sends the same doll
    // again with the next payment, and only the newest request may take a postage credit.
    store_.replaceWaitingShipments(shipment.userId, shipment.actionIds, time);
    // The reply is built from the returned shipment, since the id and the status are not set on
    // the one assembled here.
    Store::Shipment stored = store_.addShipment(shipment, time);
    transaction.commit();
    return {{"shipmentId", stored.shipmentId}, {"sendStatus", stored.sendStatus}};
}

// Works on the store it is given, not on the handler's own store_.
nlohmann::json RequestHandler::querySendInfo(Store& store, const Envelope& envelope, std::time_t) {
    int64_t user = requireUser(store, envelope);
    const int64_t actionId = envelope.integer("actionId");
    std::optional<Store::Round> round = store.round(actionId);
    std::optional<Store::Shipment> shipment;
    // The shipment is looked up only when the round belongs to the user. Another player's record
    // therefore ends in the same not-found error as a doll that has no shipment.
    if (round && round->userId == user) {
        shipment = store.shipmentOfRecord(actionId);
    }
    if (!shipment) {
        throw RequestError("没有这个娃娃的发货信息 (no shipment of yours holds record " +
                               std::to_string(actionId) + ")",
                           RequestError::kNotFound);
    }
    nlohmann::json details = {{"gmtCreate", shipment->gmtCreate},
                              {"receiverName", shipment->receiverName},
                              {"receiverPhone", shipment->receiverPhone},
                              {"receiverAdd", shipment->receiverAdd},
                              {"sendStatus", shipment->sendStatus}};
    // Without a tracking number the field is left out rather than sent empty.
    if (!shipment->expressId.empty()) {
        details["expressId"] = shipment->expressId;
    }
    return {{"dollSendDetailModel", details}};
}

// Needs no user: the tracking number alone selects the shipment. The rooms' mutex is held until
// the page is built, and one fresh nonce goes to both webPage and the page body, which have to
// agree on it.
RequestHandler::Response RequestHandler::courierPage(const std::string& expressId) {
    std::lock_guard lock(rooms_->mutex());
    const std::string nonce = Tokens::generate();
    Response out = webPage(nonce);
    try {
        std::optional<Store::PostedShipment> posted;
        // An empty number or one over the limit never reaches the store: 256 bytes are looked up,
        // 257 go straight to the 404 page.
        if (!expressId.empty() && expressId.size() <= kMaxExpressIdBytes) {
            posted = store_.postedShipment(expressId);
        }
        if (!posted) {
            out.status = 404;
            out.body = CourierPage::missing(expressId.size() <= kMaxExpressIdBytes ? expressId : "",
                                            nonce);
            return out;
        }
        CourierPage::View view;
        view.expressId = expressId;
        // The view gets only what cityOf returns, not the receiver's name, phone or full address.
        view.city = CourierPage::cityOf(posted->shipment.receiverAdd);
        // Newest step first: the posting, then the request that led to it.
        view.steps = {{posted->postedAt, "已发货，快递已揽收"},
                      {posted->shipment.gmtCreate, "发货申请已提交，等待仓库发货"}};
        out.body = CourierPage::render(view, nonce);
    } catch (const std::exception& e) {
        // The cause goes to standard error only; failed() is given nothing but the nonce.
        std::cerr << "pelora-server: the courier page failed: " << e.what() << "\n";
        out.status = 500;
        out.body = CourierPage::failed(nonce);
    }
    return out;
}

}  // namespace pelora::server
