#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/app/dao/BaseDao.h"

namespace pelora {

// The room's queue, reports and appeals, the records lists, codes, pay-for-another and
// shipping.
class OtherDao : public BaseDao {
  public:
    struct Receiver {
        ReplyHandler leftGameQueueFinish;
        ReplyHandler leftGameQueueFail;
        ReplyHandler addAccusationFinish;
        ReplyHandler addAccusationFailed;
        // Both the catch records and the coin history report here.
        ReplyHandler queryRecordsFinish;
        ReplyHandler queryRecordsFail;
        ReplyHandler changeDiscountCodeFinish;
        ReplyHandler changeDiscountCodeFail;
        ReplyHandler changePromCodeCodeFinish;
        ReplyHandler changePromCodeCodeFail;
        ReplyHandler createDollPayOtherFinish;
        ReplyHandler createDollPayOtherFail;
        ReplyHandler sendDollFinish;
        ReplyHandler sendDollFail;
        ReplyHandler querySendInfoFinish;
    };

    // The foreign id written when no real object is concerned (feedback).
    static constexpr int64_t kNoForeignId = 1000;
    static constexpr int kRecordsPageSize = 20;

    using BaseDao::BaseDao;
    void setCallback(std::weak_ptr<Receiver> receiver) { receiver_ = std::move(receiver); }

    bool leftGameQueue(const BareNumber& machineId);
    // An absent, zero or negative foreign id is sent as 1000 and an empty type as "COMMON".
    // The phone is sent only when it is a number above 0, the QQ only when not empty and
    // the kind only when given.
    bool addAccusation(std::string_view reason, std::optional<BareNumber> foreignId,
                       std::string_view foreignType, std::string_view qq, const BareNumber& phone,
                       std::optional<int> kind);
    // The catch records; `result` and `status` narrow the list when not empty.
    bool actionRecordQuery(const BareNumber& page, std::string_view result,
                           std::string_view status);
    // The coin history.
    bool depositRecordQuery(const BareNumber& page);
    bool changeDiscountCode(std::string_view code);
    bool changePromCodeCode(std::string_view code);
    bool createDollPayOther(std::string_view memo);
    bool sendDoll(std::string_view name, const BareNumber& phone, std::string_view address,
                  const BareNumber& postage, const std::vector<BareNumber>& recordIds);
    bool querySendInfo(std::string_view recordId);

  private:
    std::weak_ptr<Receiver> receiver_;
};

}  // namespace pelora
