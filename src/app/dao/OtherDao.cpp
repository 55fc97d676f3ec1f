/*
 * Turns each call into an envelope that starts with the user token, then posts it to its own
 * endpoint with handlers picked from the receiver. Numbers go in through bare or list, which make
 * the envelope unsendable when a value is not a number, while free text goes in quoted and
 * escaped. Optional fields are left out rather than sent empty.
 */
#include "src/app/dao/OtherDao.h"

namespace pelora {

bool OtherDao::leftGameQueue(const BareNumber& machineId) {
    // An unset hook cannot be called, so a default ClientInfo stands in. Its version still passes
    // through bare, which refuses it if it is not a number.
    ClientInfo client = environment().clientInfo ? environment().clientInfo() : ClientInfo{};
    Envelope envelope = withUserToken();
    envelope.bare("userId", userId())
        .bare("machineId", machineId)
        .bare("clientVersion", client.clientVersion);
    return sendRequest(
        "leftGameQueue.json", envelope,
        deliver(receiver_, &Receiver::leftGameQueueFinish, &Receiver::leftGameQueueFail));
}

bool OtherDao::addAccusation(std::string_view reason, std::optional<BareNumber> foreignId,
                             std::string_view foreignType, std::string_view qq,
                             const BareNumber& phone, std::optional<int> kind) {
    // A foreign id that is there but not a number stays as it is, so the envelope refuses
    // it rather than filing the report against the wrong object.
    BareNumber foreign = kNoForeignId;
    // isNumber comes first because the value is dereferenced only for a number. So 0 and -5 keep
    // the default 1000, and 42 replaces it.
    if (foreignId && !(foreignId->isNumber() && *foreignId->value() <= 0)) {
        foreign = *foreignId;
    }
    Envelope envelope = withUserToken();
    envelope.bare("foreignId", foreign)
        .quoted("foreignType", foreignType.empty() ? "COMMON" : foreignType);
    // Unlike the foreign id, a phone that is not a number is dropped before it reaches bare, so a
    // blank one does not hold back the report.
    if (phone.isNumber() && *phone.value() > 0) {
        envelope.bare("userPhone", phone);
    }
    if (!qq.empty()) {
        envelope.quoted("userQQ", qq);
    }
    // The test is for presence, not value, so a kind of 0 is sent.
    if (kind) {
        envelope.bare("accType", *kind);
    }
    envelope.quoted("accusationReason", reason);
    return sendRequest(
        "addAccusation.json", envelope,
        deliver(receiver_, &Receiver::addAccusationFinish, &Receiver::addAccusationFailed));
}

bool OtherDao::actionRecordQuery(const BareNumber& page, std::string_view result,
                                 std::string_view status) {
    Envelope envelope = withUserToken();
    // Fields keep the order of the calls: count, pageNum, then whichever filters are not empty.
    envelope.bare("count", kRecordsPageSize).pageNum(page);
    if (!result.empty()) {
        envelope.quoted("actionResult", result);
    }
    if (!status.empty()) {
        envelope.quoted("itemStatus", status);
    }
    return sendRequest(
        "queryDollAction.json", envelope,
        deliver(receiver_, &Receiver::queryRecordsFinish, &Receiver::queryRecordsFail));
}

bool OtherDao::depositRecordQuery(const BareNumber& page) {
    Envelope envelope = withUserToken();
    envelope.bare("count", kRecordsPageSize).pageNum(page);
    // These are the handlers of actionRecordQuery too, and neither is told which list was asked
    // for.
    return sendRequest(
        "queryScoreDetail.json", envelope,
        deliver(receiver_, &Receiver::queryRecordsFinish, &Receiver::queryRecordsFail));
}

bool OtherDao::changeDiscountCode(std::string_view code) {
    Envelope envelope = withUserToken();
    envelope.quoted("discountCode", code);
    return sendRequest(
        "changeDiscountCode.json", envelope,
        deliver(receiver_, &Receiver::changeDiscountCodeFinish, &Receiver::changeDiscountCodeFail));
}

bool OtherDao::changePromCodeCode(std::string_view code) {
    Envelope envelope = withUserToken();
    // The field is named discountCode here as well; only the endpoint and the handlers differ from
    // changeDiscountCode.
    envelope.quoted("discountCode", code);
    return sendRequest(
        "changePromCode.json", envelope,
        deliver(receiver_, &Receiver::changePromCodeCodeFinish, &Receiver::changePromCodeCodeFail));
}

bool OtherDao::createDollPayOther(std::string_view memo) {
    Envelope envelope = withUserToken();
    envelope.quoted("memo", memo);
    return sendRequest(
        "dollPayOther.json", envelope,
        deliver(receiver_, &Receiver::createDollPayOtherFinish, &Receiver::createDollPayOtherFail));
}

bool OtherDao::sendDoll(std::string_view name, const BareNumber& phone, std::string_view address,
                        const BareNumber& postage, const std::vector<BareNumber>& recordIds) {
    Envelope envelope = withUserToken();
    // One phone, postage or record id that is not a number makes the whole envelope unsendable.
    // Name and address may hold any text: O'Neil is written as 'O\'Neil'.
    envelope.quoted("userName", name)
        .bare("userPhone", phone)
        .quoted("userAdd", address)
        .bare("postage", postage)
        .list("actionIds", recordIds);
    return sendRequest("sendDoll.json", envelope,
                       deliver(receiver_, &Receiver::sendDollFinish, &Receiver::sendDollFail));
}

bool OtherDao::querySendInfo(std::string_view recordId) {
    Envelope envelope = withUserToken();
    // The id is quoted text here, so it is not checked as a number the way sendDoll checks its
    // ids.
    envelope.quoted("actionId", recordId);
    return sendRequest("querySendInfo.json", envelope,
                       deliver(receiver_, &Receiver::querySendInfoFinish, nullptr));
}

}  // namespace pelora
