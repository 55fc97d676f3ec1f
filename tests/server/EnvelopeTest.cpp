/*
 * Pins down how the text of a request becomes typed fields and which refusal each kind of bad
 * input earns. The outer layer is FormBody, which takes requestData out of a url-encoded body, and
 * the inner one is Envelope, which reads that text either with single quotes or as JSON. Most
 * checks are tables with one parse per row, so a new input shape is a new row. Refusals are caught
 * as RequestError and compared by their wording, so changing an error text means changing rows
 * here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/Envelope.h"
#include "server/FormBody.h"

namespace pelora::server {
namespace {

using Kind = Envelope::Kind;

// One input and the single field looked up in it. Rows that share an input differ only in the
// name, and items stays empty unless the field is a list.
struct FieldCase {
    const char* data;
    const char* name;
    Kind kind;
    std::string text;
    std::vector<std::string> items = {};
};

class EnvelopeFields : public ::testing::TestWithParam<FieldCase> {};

// All three members are compared whatever the kind, so a number or text must come with no items
// and a list with empty text.
TEST_P(EnvelopeFields, ReadsWhatTheAppWrites) {
    const FieldCase& c = GetParam();
    Envelope e = Envelope::parse(c.data);
    const Envelope::Value& v = e.field(c.name);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.text, c.text);
    EXPECT_EQ(v.items, c.items);
}

// Raw strings show the bytes as sent, while plain literals double each backslash. In the third
// memo row the three backslashes and a quote are read as two pairs, leaving one backslash and one
// quote. Numbers keep their own spelling as text, so 12.5 stays "12.5", and a nested JSON object
// is not kept but only named, as "object".
INSTANTIATE_TEST_SUITE_P(
    Forms, EnvelopeFields,
    ::testing::Values(
        FieldCase{"{'configId':'', 'configType':'MobileConfig'}", "configType", Kind::Text,
                  "MobileConfig"},
        FieldCase{"{'configId':'', 'configType':'MobileConfig'}", "configId", Kind::Text, ""},
        FieldCase{R"({'memo':'it\'s'})", "memo", Kind::Text, "it's"},
        FieldCase{R"({'memo':'a\\b'})", "memo", Kind::Text, R"(a\b)"},
        FieldCase{R"({'memo':'\\\''})", "memo", Kind::Text, R"(\')"},
        FieldCase{"{'userAdd':'上海市 & 1+1=2 100%'}", "userAdd", Kind::Text,
                  "上海市 & 1+1=2 100%"},
        FieldCase{"{'memo':'a, \\'b\\':c}'}", "memo", Kind::Text, "a, 'b':c}"},
        FieldCase{"{'userToken':'t', 'count':20, 'pageNum': 3}", "pageNum", Kind::Number, "3"},
        FieldCase{"{'userToken':'t', 'count':20, 'pageNum': 3}", "count", Kind::Number, "20"},
        FieldCase{"{'postage':12.5}", "postage", Kind::Number, "12.5"},
        FieldCase{"{'foreignId':-1}", "foreignId", Kind::Number, "-1"},
        FieldCase{"{'actionIds':[12,15,20]}", "actionIds", Kind::List, "", {"12", "15", "20"}},
        FieldCase{"{'actionIds':[]}", "actionIds", Kind::List, ""},
        FieldCase{R"({"thirdUid":"wx-1","thirdName":"小明","gmtCreate":1700000000})", "thirdName",
                  Kind::Text, "小明"},
        FieldCase{R"({"thirdUid":"wx-1","thirdName":"小明","gmtCreate":1700000000})", "gmtCreate",
                  Kind::Number, "1700000000"},
        FieldCase{R"({"thirdUid":"wx-1","extra":{"a":1}})", "extra", Kind::Other, "object"}));

TEST(Envelope, EmptyBracesHaveNoFields) {
    EXPECT_TRUE(Envelope::parse("{}").fields().empty());
}

// The accessors differ in strictness: integer() takes 7 and '42' alike, text() refuses a bare
// number, and optionalText() turns an absent field into an empty string.
TEST(Envelope, AccessorsRefuseMissingOrMistypedFields) {
    Envelope e = Envelope::parse("{'token':'abc', 'n':7, 'ids':[1], 'q':'42', 'x':'4x'}");
    EXPECT_EQ(e.integer("n"), 7);
    EXPECT_EQ(e.integer("q"), 42);  // ids may arrive quoted
    EXPECT_EQ(e.optionalText("absent"), "");
    // Gives the outcome as a string, so a call that wrongly succeeds shows up as "no error" in the
    // comparison. The message is copied because what() points into the exception, which ends with
    // the handler.
    auto messageOf = [](auto&& call) {
        try {
            call();
        } catch (const RequestError& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(messageOf([&] { e.text("userToken"); }), "missing field 'userToken'");
    EXPECT_EQ(messageOf([&] { e.text("n"); }), "the field 'n' must be a quoted text");
    // A list has no single text to quote, so this message stops before the "got" part that the two
    // below carry.
    EXPECT_EQ(messageOf([&] { e.integer("ids"); }), "the field 'ids' must be a whole number");
    EXPECT_EQ(messageOf([&] { e.integer("x"); }), "the field 'x' must be a whole number, got '4x'");
    EXPECT_EQ(messageOf([&] { e.integer("token"); }),
              "the field 'token' must be a whole number, got 'abc'");
    // A long value is not echoed whole into the app's toast.
    Envelope longValue = Envelope::parse("{'machineId':'" + std::string(500, 'z') + "'}");
    // Of the 500 characters the first 40 are echoed, followed by three dots.
    EXPECT_EQ(
        messageOf([&] { longValue.integer("machineId"); }),
        "the field 'machineId' must be a whole number, got '" + std::string(40, 'z') + "...'");
}

// The label becomes part of the test's name, so two labels that differ only in punctuation would
// clash.
struct MalformedCase {
    const char* label;
    const char* data;
    const char* message;  // a part of the error text that says what is wrong
};

class MalformedEnvelope : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedEnvelope, IsRefusedWithAReason) {
    const MalformedCase& c = GetParam();
    try {
        Envelope::parse(c.data);
        // Reached only when parse() returned normally; FAIL leaves the test at once.
        FAIL() << "accepted " << c.data;
    } catch (const RequestError& error) {
        EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
}

// Each message shows how far the reader got. In {'count':20x} the 20 is taken as a number and the
// x then stands where a comma or brace belongs. One space after a comma is accepted, so with two
// the second stands where the next quoted name should begin, and a trailing comma fails on the
// same rule.
INSTANTIATE_TEST_SUITE_P(
    Corpus, MalformedEnvelope,
    ::testing::Values(
        MalformedCase{"empty", "", "must start with {"},
        MalformedCase{"no braces", "'a':'b'", "must start with {"},
        MalformedCase{"unterminated quote", "{'platform':'ios}", "unterminated quoted value"},
        MalformedCase{"unterminated quote at the end", "{'platform':'ios", "unterminated"},
        MalformedCase{"stray backslash", R"({'memo':'a\b'})", "backslash in 'memo'"},
        MalformedCase{"backslash at the very end", "{'memo':'a\\", "backslash"},
        MalformedCase{"bare word", "{'count':twenty}", "not a decimal number"},
        MalformedCase{"bare number with letters", "{'count':20x}", "expected , or }"},
        MalformedCase{"lone minus", "{'count':-}", "not a decimal number"},
        MalformedCase{"dangling point", "{'postage':12.}", "not a decimal number"},
        MalformedCase{"list without end", "{'actionIds':[12,15}", "must hold numbers"},
        MalformedCase{"list with a word", "{'actionIds':[12,a]}", "not a decimal number"},
        MalformedCase{"list with an empty slot", "{'actionIds':[12,,15]}", "not a decimal"},
        MalformedCase{"list with quotes", "{'actionIds':['12']}", "not a decimal number"},
        MalformedCase{"missing colon", "{'a' 'b'}", "expected :"},
        MalformedCase{"unquoted name", "{a:'b'}", "quoted field name"},
        MalformedCase{"odd name", "{'a b':'c'}", "unterminated or invalid field name"},
        MalformedCase{"repeated field", "{'a':'1', 'a':'2'}", "appears twice"},
        MalformedCase{"trailing comma", "{'a':'1', }", "quoted field name"},
        MalformedCase{"text after the end", "{'a':'1'}x", "after the closing }"},
        MalformedCase{"two spaces", "{'a':'1',  'b':'2'}", "quoted field name"},
        MalformedCase{"broken JSON members", R"({"thirdUid":"wx-1",})", "JSON members"},
        MalformedCase{"JSON not an object", R"({"thirdUid"})", "JSON members"}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "bare word" becomes
        // bare_word.
        std::string name = info.param.label;
        for (char& ch : name) {
            // The cast matters because isalnum is undefined for a negative char.
            if (!std::isalnum(static_cast<unsigned char>(ch))) {
                ch = '_';
            }
        }
        return name;
    });

// The limit is taken from the constant but the expected message spells out 2048, so changing the
// constant fails this test until the text follows.
TEST(Envelope, AValueLongerThanAnyTheAppSendsIsRefused) {
    const size_t limit = Envelope::kMaxFieldBytes;
    const std::string fits(limit, 'a');
    const std::string over(limit + 1, 'a');
    const std::string number(limit + 1, '7');
    // Counted in bytes: 683 three-byte characters are 2049 bytes.
    std::string wide;
    // The division rounds up: 2051 / 3 gives 683, while 682 characters would be 2046 bytes and
    // still fit.
    for (size_t i = 0; i < (limit + 1 + 2) / 3; ++i)
        wide += "娃";
    struct Case {
        std::string data;
        std::string field;  // empty: accepted
    };
    // The limit itself is accepted and one byte more is refused, in both notations and for bare
    // digits as well as quoted text.
    const Case cases[] = {
        {"{'platform':'" + fits + "'}", ""},
        {"{'platform':'" + over + "'}", "platform"},
        {"{'platform':'" + std::string(65'336, 'a') + "'}", "platform"},
        {"{'memo':'" + wide + "'}", "memo"},
        {"{'count':" + number + "}", "count"},
        {R"({"thirdUid":"wx-1","thirdName":")" + fits + R"("})", ""},
        {R"({"thirdUid":"wx-1","thirdPic":")" + over + R"("})", "thirdPic"},
    };
    for (const Case& c : cases) {
        // Only the start of the data goes into the trace, as some rows are tens of thousands of
        // bytes long.
        SCOPED_TRACE(c.data.substr(0, 40) + " (" + std::to_string(c.data.size()) + " bytes)");
        try {
            Envelope::parse(c.data);
            EXPECT_TRUE(c.field.empty()) << "accepted";
        } catch (const RequestError& error) {
            // If a row meant to be accepted throws, its empty field name makes this comparison
            // fail, so no separate check is needed.
            EXPECT_EQ(std::string(error.what()),
                      "the field '" + c.field + "' is longer than 2048 bytes");
        }
    }
}

constexpr const char* kForm = "application/x-www-form-urlencoded";

// A plus sign decodes to a space and %2B to a plus, while %26 becomes part of the value and does
// not split the form. The content type is matched without regard to case and may carry a charset,
// and other fields beside requestData are passed over.
TEST(FormBody, DecodesTheRequestDataField) {
    // What the app posts for 'memo':'it\'s & 1+1=2 100%'.
    std::string body = "requestData=%7B%27memo%27%3A%27it%5C%27s+%26+1%2B1%3D2+100%25%27%7D";
    EXPECT_EQ(FormBody::requestData(kForm, body), R"({'memo':'it\'s & 1+1=2 100%'})");
    EXPECT_EQ(FormBody::requestData("Application/X-WWW-Form-Urlencoded; charset=utf-8",
                                    "other=1&requestData=%7B%7D"),
              "{}");
    EXPECT_EQ(FormBody::requestData(kForm, "requestData=%E5%A8%83"), "娃");
}

TEST(FormBody, RefusesWhatIsNotAClearForm) {
    struct Case {
        std::string contentType, body, message;
    };
    // The field name is case-sensitive, and a repeated one is refused even when both values agree.
    // The last row exceeds the limit by the 12 bytes of "requestData=".
    const std::vector<Case> cases = {
        {"application/json", R"({"requestData":"{}"})", "must be a form"},
        {"", "requestData=%7B%7D", "must be a form"},
        {kForm, "", "no requestData field"},
        {kForm, "requestdata=%7B%7D", "no requestData field"},
        {kForm, "requestData=%7B%7D&requestData=%7B%7D", "more than one requestData"},
        {kForm, "requestData=%7B%2", "% not followed by two hex digits"},
        {kForm, "requestData=%zz", "% not followed by two hex digits"},
        {kForm, "requestData=%C3%28", "not valid UTF-8"},
        {kForm, "requestData=%ED%A0%80", "not valid UTF-8"},  // a lone surrogate
        {kForm, "requestData=%C0%AF", "not valid UTF-8"},     // an overlong slash
        {kForm, "requestData=" + std::string(FormBody::kMaxBodyBytes, 'a'), "larger than"},
    };
    for (const Case& c : cases) {
        try {
            FormBody::requestData(c.contentType, c.body);
            // ADD_FAILURE, unlike FAIL, lets the remaining rows run.
            ADD_FAILURE() << "accepted " << c.body.substr(0, 60);
        } catch (const RequestError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
                << c.body.substr(0, 60) << ": " << error.what();
        }
    }
}

}  // namespace
}  // namespace pelora::server
