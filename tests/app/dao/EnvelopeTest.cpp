/*
 * Fixes the exact text of a request body, from single values up to the encoded form that is
 * posted. Numbers pass through BareNumber, which yields a value only for whole decimal integers,
 * and one without a value makes the envelope unsendable. The envelope keeps two renderings, the
 * full text and a trace with secrets masked, and the form body is the full text percent-encoded
 * after its prefix.
 */
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "src/app/dao/BareNumber.h"
#include "src/app/dao/Envelope.h"

namespace pelora {
namespace {

TEST(BareNumberTest, ReadsOnlyWholeDecimalNumbers) {
    struct Case {
        std::string text;
        std::optional<int64_t> value;
    };
    // The two long rows sit on either side of the int64_t limit: one past the maximum gives no
    // value instead of wrapping round. Leading zeros are plain decimal, so 007 is 7.
    const std::vector<Case> cases = {
        {"0", 0},
        {"42", 42},
        {"-1", -1},
        {"007", 7},
        {"13800138000", 13800138000},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1.5", std::nullopt},
        {"12a", std::nullopt},
        {"0x1F", std::nullopt},
        {"１２", std::nullopt},  // full-width digits from a Chinese keyboard
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BareNumber(c.text).value(), c.value) << "text: \"" << c.text << "\"";
    }
    EXPECT_EQ(BareNumber(-7).value(), -7);
    EXPECT_EQ(BareNumber(0).value(), 0);
    // A flag or a character passed by mistake does not quietly become 1 or 97.
    static_assert(!std::is_constructible_v<BareNumber, bool>);
    static_assert(!std::is_constructible_v<BareNumber, char>);
}

TEST(EnvelopeTest, WritesFieldsInOrderWithTheirForms) {
    Envelope envelope;
    // Each call returns the envelope, so the order of the chain is the order of the fields.
    envelope.quoted("configId", "")
        .quoted("configType", "MobileConfig")
        .bare("count", 20)
        .pageNum(3)
        .list("actionIds", std::vector<BareNumber>{12, "15", 20});
    // The comparison is exact down to the spaces: pageNum has one after its colon and the other
    // forms do not.
    EXPECT_EQ(envelope.text(),
              "requestData={'configId':'', 'configType':'MobileConfig', 'count':20, "
              "'pageNum': 3, 'actionIds':[12,15,20]}");
    EXPECT_TRUE(envelope.sendable());
}

TEST(EnvelopeTest, EscapesBackslashesAndSingleQuotesInQuotedValues) {
    struct Case {
        std::string typed;
        std::string written;
    };
    // Backslash and quote are escaped separately: the two characters \' become the four characters
    // \\\'. A final backslash must be doubled too, or it would escape the closing quote.
    // Characters such as & and % stay as typed here, since encoding them is left to formBody.
    const std::vector<Case> cases = {
        {"it's", R"('it\'s')"},           {R"(a\b)", R"('a\\b')"},
        {R"(\')", R"('\\\'')"},           {R"(end\)", R"('end\\')"},
        {R"(say "hi")", R"('say "hi"')"}, {"a&b=c+d%20", "'a&b=c+d%20'"},
        {"上海市 1号", "'上海市 1号'"},   {"two\nlines", "'two\nlines'"},
    };
    for (const Case& c : cases) {
        Envelope envelope;
        envelope.quoted("memo", c.typed);
        EXPECT_EQ(envelope.text(), "requestData={'memo':" + c.written + "}") << c.typed;
    }
}

TEST(EnvelopeTest, BareValueThatIsNotANumberMakesItUnsendable) {
    EXPECT_FALSE(Envelope().bare("userId", "").sendable());
    EXPECT_FALSE(Envelope().pageNum("three").sendable());
    EXPECT_FALSE(Envelope().list("actionIds", std::vector<BareNumber>{12, "x"}).sendable());
    // One bad field spoils the envelope whatever follows it.
    EXPECT_FALSE(Envelope().bare("userId", "4a").bare("machineId", 7).sendable());
    // An empty list holds no bad number, so it does not spoil the envelope.
    EXPECT_TRUE(Envelope().list("actionIds", std::vector<BareNumber>{}).sendable());
}

TEST(EnvelopeTest, SecretsReachTheWireButNotTheTrace) {
    Envelope envelope;
    envelope.secret("userToken", "s3cr'et").quoted("machineId", "7");
    EXPECT_EQ(envelope.text(), R"(requestData={'userToken':'s3cr\'et', 'machineId':'7'})");
    EXPECT_EQ(envelope.traceText(), "requestData={'userToken':'***', 'machineId':'7'}");
}

TEST(EnvelopeTest, JsonMembersStandBetweenTheBraces) {
    nlohmann::json profile = {{"thirdUid", "wx-1"}, {"thirdName", "小'明"}, {"age", 3}};
    Envelope envelope = Envelope::jsonMembers(profile);
    EXPECT_TRUE(envelope.sendable());
    // The members come out sorted by name, because nlohmann::json keeps object keys in order; age
    // leads although it was given last.
    EXPECT_EQ(envelope.text(), R"(requestData={"age":3,"thirdName":"小'明","thirdUid":"wx-1"})");
    EXPECT_EQ(Envelope::jsonMembers(nlohmann::json::object()).text(), "requestData={}");
    EXPECT_FALSE(Envelope::jsonMembers(nlohmann::json::array({1})).sendable());
    EXPECT_FALSE(Envelope::jsonMembers("text").sendable());
    // A name that is not valid UTF-8 is written with a replacement, not thrown over.
    EXPECT_TRUE(Envelope::jsonMembers({{"thirdName", "\xff"}}).sendable());
    // A login's access token goes to the server whole and into the trace masked.
    Envelope proved = Envelope::jsonMembers({{"thirdUid", "wx-1"}, {"accessToken", "t0k"}});
    EXPECT_EQ(proved.text(), R"(requestData={"accessToken":"t0k","thirdUid":"wx-1"})");
    EXPECT_EQ(proved.traceText(), R"(requestData={"accessToken":"***","thirdUid":"wx-1"})");
}

TEST(EnvelopeTest, FormBodyEncodesEverythingAfterThePrefix) {
    Envelope envelope;
    envelope.quoted("discountCode", "a&b=c+d% 币");
    // A space becomes %20 and not a plus sign, a typed plus becomes %2B, and 币 becomes its three
    // UTF-8 bytes, E5 B8 81.
    EXPECT_EQ(envelope.formBody(),
              "requestData=%7B%27discountCode%27%3A%27a%26b%3Dc%2Bd%25%20%E5%B8%81%27%7D");
    EXPECT_EQ(Envelope::percentEncode("Az09-._~"), "Az09-._~");
}

}  // namespace
}  // namespace pelora
