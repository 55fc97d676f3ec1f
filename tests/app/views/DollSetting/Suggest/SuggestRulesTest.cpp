/*
 * Checks what the feedback form may send: a complaint of at least one byte, a phone that reads as
 * a positive whole number, and the QQ exactly as typed.
 */
#include "src/app/views/DollSetting/Suggest/SuggestRules.h"

#include <gtest/gtest.h>

namespace pelora::suggest {
namespace {

TEST(SuggestRules, AComplaintOfNoBytesCannotGoAnyOtherCan) {
    EXPECT_EQ(complaintProblem(""), "请写清您的问题 我们才能处理~");
    EXPECT_EQ(complaintProblem(" "), std::nullopt);
    EXPECT_EQ(complaintProblem("爪子太松了"), std::nullopt);
}

TEST(SuggestRules, ThePhoneGoesOnlyAsAWholeNumberAboveZero) {
    struct Case {
        const char* typed;
        std::optional<int64_t> sent;
    };
    // Leading zeros are lost, so 0138 goes out as 138. A space in front is refused here, not
    // trimmed, and the twenty nines are more than an int64_t can hold.
    const Case cases[] = {
        {"13800138000", 13800138000},
        {"1", 1},
        {"0138", 138},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"-13800138000", std::nullopt},
        {"138-0013-8000", std::nullopt},
        {" 13800138000", std::nullopt},
        {"+8613800138000", std::nullopt},
        {"1380013800x", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phoneToSend(c.typed), c.sent) << c.typed;
}

TEST(SuggestRules, TheQQGoesAsTypedWhenAnythingWasTyped) {
    EXPECT_EQ(qqToSend(""), std::nullopt);
    EXPECT_EQ(qqToSend(" "), " ");
    EXPECT_EQ(qqToSend("12345"), "12345");
}

}  // namespace
}  // namespace pelora::suggest
