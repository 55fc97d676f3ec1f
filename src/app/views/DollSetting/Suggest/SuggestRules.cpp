/*
 * Decides what of the feedback form may be sent: an empty complaint stops it, an unusable phone or
 * an empty QQ only drops out.
 */
#include "src/app/views/DollSetting/Suggest/SuggestRules.h"

#include "src/app/dao/BareNumber.h"

namespace pelora::suggest {

std::optional<std::string> complaintProblem(std::string_view complaint) {
    if (complaint.empty())
        return kEmptyComplaint;
    return std::nullopt;
}

std::optional<int64_t> phoneToSend(std::string_view typed) {
    const std::optional<int64_t> phone = BareNumber::parse(typed);
    // A 0 that parses is dropped here like text that does not parse.
    if (!phone || *phone <= 0)
        return std::nullopt;
    return phone;
}

std::optional<std::string> qqToSend(std::string_view typed) {
    if (typed.empty())
        return std::nullopt;
    return std::string(typed);
}

}  // namespace pelora::suggest
