/*
 * Decides whether an appeal may go out, testing the reason before the phone, so when both are
 * wrong the player reads about the reason.
 */
#include "src/app/views/DollUser/AppealConfirm/AppealRules.h"

#include "src/app/dao/BareNumber.h"

namespace pelora::appeal {

std::optional<std::string> appealProblem(std::string_view reason, std::string_view phoneText) {
    if (reason.empty())
        return "请先输入故障原因！";
    const std::optional<int64_t> phone = BareNumber::parse(phoneText);
    if (!phone || *phone < kLowestPhone || *phone > kHighestPhone)
        return "请输入正确的手机号码！";
    return std::nullopt;
}

}  // namespace pelora::appeal
