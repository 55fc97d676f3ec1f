/*
 * Pins down how text is cut at a separator, how a date and time at fixed character positions
 * becomes epoch seconds, and how a JSON member is looked up without throwing. The date tests share
 * a fixture that puts the whole process into a fixed time zone before each test and puts the
 * earlier setting back afterwards, because the conversion reads its text as local time.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "src/app/common/JsonMember.h"
#include "src/app/common/TextUtils.h"

namespace pelora {
namespace {

using Pieces = std::vector<std::string>;

TEST(Split, PiecesBetweenSeparatorsIncludingEmptyOnes) {
    struct Case {
        std::string_view text, separator;
        Pieces expected;
    };
    const Case cases[] = {
        {"750x1000", "x", {"750", "1000"}},
        {"12x", "x", {"12", ""}},
        {"x12", "x", {"", "12"}},
        {"", "x", {}},
        {"750", "x", {"750"}},
        {"axxb", "x", {"a", "", "b"}},
        {"x", "x", {"", ""}},
        {"a--b--", "--", {"a", "b", ""}},
        {"abc", "", {"abc"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split(c.text, c.separator), c.expected) << "'" << c.text << "'";
    }
}

class DatetimeTest : public ::testing::Test {
  protected:
    // A fixed zone without summer time (UTC+8), given as a rule so no zone files are needed.
    void SetUp() override {
        // The value is copied into a string because the pointer from getenv may no longer hold it
        // once setenv has run. An unset TZ leaves saved_ empty, which TearDown tells apart from a
        // TZ set to "".
        if (const char* tz = std::getenv("TZ"))
            saved_ = tz;
        // POSIX counts the offset westward, so the minus sign puts the zone eight hours ahead of
        // UTC.
        setenv("TZ", "CST-8", 1);
        tzset();
    }
    void TearDown() override {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::optional<std::string> saved_;
};

TEST_F(DatetimeTest, ReadsFixedPositionsAsLocalTime) {
    // 2017-08-14 15:54:08 at UTC+8 is 07:54:08 UTC.
    EXPECT_EQ(datetimeString2time("2017-08-14 15:54:08", 0), 1502697248);
    EXPECT_EQ(*datetimeString2time("2017-08-17 15:54:08", 0),
              *datetimeString2time("2017-08-14 15:54:08", 0) + 3 * 24 * 3600);
    // Only the positions count: other separators and anything after the seconds are fine.
    EXPECT_EQ(datetimeString2time("2017/08/14T15.54.08.123", 0), 1502697248);
}

TEST_F(DatetimeTest, EmptyTextIsNowAndMalformedTextIsNothing) {
    EXPECT_EQ(datetimeString2time("", 1234567), 1234567);
    const std::string_view malformed[] = {"2017-08-14", "2017-08-14 15:54:0", "2017-08-1a 15:54:08",
                                          "yyyy-MM-dd HH:mm:ss"};
    for (std::string_view text : malformed) {
        EXPECT_EQ(datetimeString2time(text, 1), std::nullopt) << text;
    }
    // The clock is read before the call, so the result can be equal or later; an exact match could
    // fail when a second ticks over in between.
    const auto before = std::time(nullptr);
    const auto now = datetimeString2time("");
    ASSERT_TRUE(now);
    EXPECT_GE(*now, before);
}

TEST(JsonMember, ReadsAMemberAndAnswersNullForAnythingElse) {
    const nlohmann::json record = nlohmann::json::parse(R"({"id": 7, "doll": {"name": "bear"}})");
    EXPECT_EQ(member(record, "id"), 7);
    EXPECT_EQ(member(member(record, "doll"), "name"), "bear");
    for (const nlohmann::json& notAnObject :
         {nlohmann::json(), nlohmann::json(3), nlohmann::json("id"), nlohmann::json::array({1})})
        EXPECT_TRUE(member(notAnObject, "id").is_null()) << notAnObject.dump();
    EXPECT_TRUE(member(record, "missing").is_null());
    EXPECT_TRUE(member(member(record, "missing"), "name").is_null());
}

}  // namespace
}  // namespace pelora
