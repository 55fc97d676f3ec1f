// Reports: a machine's fault, an appeal of a lost round, feedback.

#include "server/RequestHandler.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "server/EndpointRules.h"
#include "server/Reply.h"

namespace pelora::server {

using namespace endpoints;

namespace {

// The numbers a person types, and the version the app reports, within what they can be.
constexpr int64_t kMaxPhone = 999'999'999'999'999;  // 15 digits, the longest phone number
constexpr size_t kMaxQQBytes = 64;

// The kinds of report addAccusation.json takes: a machine's fault from the room, an appeal
// of a lost round, feedback, and what the app sends when it names no kind.
constexpr std::array<std::string_view, 4> kAccusationTypes = {"MACHINE", "APPEAL", "SUGGEST",
                                                              "COMMON"};
constexpr size_t kMaxReasonChars = 500;

}  // namespace

nlohmann::json RequestHandler::addAccusation(const Envelope& envelope, std::time_t now) {
    Store::Accusation a;
    a.userId = requireUser(envelope);
    a.foreignId = envelope.integerIn("foreignId", 0, INT64_MAX);
    a.foreignType = envelope.text("foreignType");
    if (std::find(kAccusationTypes.begin(), kAccusationTypes.end(), a.foreignType) ==
        kAccusationTypes.end()) {
        throw RequestError("foreignType must be MACHINE, APPEAL, SUGGEST or COMMON, got '" +
                           a.foreignType + "'");
    }
    a.reason = envelope.text("accusationReason");
    requireTyped("accusationReason", a.reason);
    const size_t length = characters(a.reason);
    if (length == 0 || length > kMaxReasonChars) {
        throw RequestError(
            std::string(length == 0 ? "请写清您的问题 我们才能处理~" : "内容太长了") +
            " (accusationReason must be 1 to " + std::to_string(kMaxReasonChars) +
            " characters, got " + std::to_string(length) + ")");
    }
    a.userQQ = envelope.optionalText("userQQ");
    requireTyped("userQQ", a.userQQ);
    if (a.userQQ.size() > kMaxQQBytes) {
        throw RequestError("userQQ must be at most " + std::to_string(kMaxQQBytes) + " bytes");
    }
    if (envelope.has("userPhone")) {
        a.userPhone = envelope.integerIn("userPhone", 0, kMaxPhone);
    }
    if (envelope.has("accType")) {
        a.accType = envelope.integerIn("accType", 0, 9);
    }
    const std::string time = Reply::timeText(now);
    Store::Transaction transaction(store_);
    if (a.foreignType == "MACHINE") {
        requireMachine(a.foreignId);
    } else if (a.foreignType == "APPEAL") {
        if (a.accType != 1 && a.accType != 2) {
            throw RequestError("an appeal's accType must be 1 (the doll) or 2 (the coins)");
        }
        std::optional<Store::Round> round = store_.round(a.foreignId);
        refuseAppealOfConsolation(round, a.userId);
        if (!round || round->userId != a.userId || round->isSuccess != "FAIL" ||
            round->itemStatus != "NONE") {
            throw RequestError(
                "这一局不能申诉 (only a lost round of your own that is not "
                "under appeal yet can be appealed)",
                "20006");
        }
        store_.setItemStatus(round->roundId, "APPEALING", time);
    }
    int64_t id = store_.addAccusation(a, time);
    transaction.commit();
    return {{"accusationId", id}};
}

}  // namespace pelora::server
