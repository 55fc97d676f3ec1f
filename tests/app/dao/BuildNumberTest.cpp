/*
 * Checks that a build number is read only when the whole text is a decimal integer that fits
 * int64_t; a sign and surrounding blanks are allowed.
 */
#include <gtest/gtest.h>

#include "src/app/dao/BuildNumber.h"

namespace pelora {
namespace {

TEST(BuildNumber, WholeDecimalTextsOnly) {
    struct Case {
        std::string_view text;
        std::optional<int64_t> expected;
    };
    // The last text lies beyond the int64_t maximum of about 9.2e18 and gives nothing, not a
    // clamped value.
    const Case cases[] = {
        {"12", 12},
        {" 7 ", 7},
        {"+3", 3},
        {"-1", -1},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBuildNumber(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace pelora
