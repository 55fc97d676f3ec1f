/*
 * Checks that readJson agrees with the JSON library on readable documents, and that it returns a
 * discarded value with a reason for broken ones and for those nested deeper than kMaxJsonDepth.
 * The helpers build very deep texts that would be impractical to write out.
 */
#include "platform/storage/JsonReader.h"

#include <gtest/gtest.h>

#include <string>

namespace pelora {
namespace {

using nlohmann::json;

// `depth` arrays inside one another around `core`.
std::string nested(size_t depth, const std::string& core = "") {
    return std::string(depth, '[') + core + std::string(depth, ']');
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(JsonReader, ReadsWhatTheLibraryReads) {
    const std::string documents[] = {
        "null",
        "true",
        "-12",
        "18446744073709551615",
        "2.5e3",
        R"("娃娃 \u00e9 \"quoted\"")",
        "[]",
        "{}",
        R"({"success":true,"list":[1,{"a":[null,false]},"x"],"n":{"m":{}}})",
        R"({"twice":1,"twice":2})",
        " \n\t{\"spaced\" : [ 1 , 2 ] }\n ",
    };
    for (const std::string& text : documents) {
        SCOPED_TRACE(text);
        // A marker value, to show that a successful read leaves the reason alone.
        std::string why = "untouched";
        const json read = readJson(text, &why);
        ASSERT_FALSE(read.is_discarded());
        EXPECT_EQ(read, json::parse(text));
        // Equality alone is too loose, since the library treats 1 and 1.0 as equal; the dumped
        // text also shows a change of number type.
        EXPECT_EQ(read.dump(), json::parse(text).dump());
        EXPECT_EQ(why, "untouched") << "nothing to say about a readable document";
    }
}

TEST(JsonReader, RefusesWhatIsNotOneDocumentOrNestsTooDeep) {
    struct Case {
        std::string name, text, why;
    };
    // The unclosed texts must report their depth, not a parse error, so reading has to stop at the
    // limit instead of running on to the missing end.
    const Case cases[] = {
        {"empty", "", "parse error"},
        {"cut short", R"({"a":[1,2)", "parse error"},
        {"trailing comma", "[1,]", "parse error"},
        {"text after it", "{} {}", "parse error"},
        {"single quotes", "{'a':1}", "parse error"},
        {"number too large", "1e999", "number overflow"},
        {"one level too deep", nested(kMaxJsonDepth + 1), "nested deeper than 64 levels"},
        {"too deep inside an object",
         R"({"success":true,"resultDesc":"x","systemConfigs":)" + nested(100'000) + "}",
         "nested deeper than 64 levels"},
        {"too deep and never closed", std::string(1'000'000, '['), "nested deeper than 64 levels"},
        {"objects too deep and never closed", repeated(R"({"a":)", 100'000),
         "nested deeper than 64 levels"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        const json read = readJson(c.text, &why);
        EXPECT_TRUE(read.is_discarded());
        // A discarded value is a kind of its own, so a failed read cannot be mistaken for a
        // document that says null.
        EXPECT_FALSE(read.is_object() || read.is_array() || read.is_null());
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_TRUE(readJson(c.text).is_discarded()) << "the same without asking why";
    }
}

TEST(JsonReader, TheBoundIsExactlyTheDeepestLevelAccepted) {
    const json deepest = readJson(nested(kMaxJsonDepth, "7"));
    ASSERT_FALSE(deepest.is_discarded());
    const json* inner = &deepest;
    // With a limit of 64 the loop steps inwards 63 times, which ends on the 64th array, the one
    // that holds the 7.
    for (size_t level = 1; level < kMaxJsonDepth; ++level) {
        ASSERT_TRUE(inner->is_array() && inner->size() == 1) << level;
        inner = &(*inner)[0];
    }
    EXPECT_EQ(*inner, json::array({7}));

    // Objects count as levels as arrays do, and siblings do not add up: 63 objects with an
    // empty array in the innermost one make 64 levels.
    std::string objects = "1";
    // Every round adds one level and one more empty array beside it. If siblings were added up,
    // the count would be far over the limit.
    for (size_t level = 1; level < kMaxJsonDepth; ++level)
        objects = R"({"a":[],"b":)" + objects + "}";
    EXPECT_FALSE(readJson(objects).is_discarded());
    // One array around the same text makes 65 levels, which is refused.
    EXPECT_TRUE(readJson("[" + objects + "]").is_discarded());
}

}  // namespace
}  // namespace pelora
