/*
 * Passes raw text to readQuestions and checks the two lists it returns: the questions to show and
 * the problems met. No page or file is needed, since the text arrives as an optional string.
 * Unusable text gives one problem and no questions, while a bad entry costs only itself.
 */
#include "src/app/views/DollSetting/QA/QARules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace pelora::qa {
namespace {

std::vector<std::string> questionsOf(const QuestionList& list) {
    std::vector<std::string> out;
    for (const Question& q : list.questions)
        out.push_back(q.question);
    return out;
}

TEST(QuestionsFile, AFileThatCannotBeReadGivesNoQuestionsAndSaysWhy) {
    struct Case {
        // No value stands for a missing file; an empty string is a file that exists but holds no
        // JSON.
        std::optional<std::string> text;
        const char* why;
    };
    // The hundred nested brackets are balanced, so they are refused for their depth, not their
    // grammar. The last two are valid JSON with the wrong outermost type.
    const Case cases[] = {{std::nullopt, "not found"},
                          {"", "not JSON"},
                          {"[{\"question\":\"a\",\"answer\":\"b\"}", "not JSON"},
                          {"[] []", "not JSON"},
                          {std::string(100, '[') + std::string(100, ']'), "not JSON"},
                          {R"({"question":"a","answer":"b"})", "not a list"},
                          {"\"问题\"", "not a list"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(missing)").substr(0, 40));
        const QuestionList list = readQuestions(c.text);
        EXPECT_TRUE(list.questions.empty());
        ASSERT_EQ(list.problems.size(), 1u);
        EXPECT_NE(list.problems[0].find("config/QAConfig-zh.json"), std::string::npos);
        EXPECT_NE(list.problems[0].find(c.why), std::string::npos) << list.problems[0];
    }
}

TEST(QuestionsFile, KeepsTheFilesOrderAndLeavesOutOnlyTheEntriesItCannotShow) {
    EXPECT_TRUE(readQuestions("[]").questions.empty());
    EXPECT_TRUE(readQuestions("[]").problems.empty());

    // Entries count from 1 in the messages: 3 lacks an answer, 4 has a number as its question and
    // 5 is no object. An extra key or an empty answer is accepted.
    const QuestionList list = readQuestions(R"([
        {"question": "三", "answer": "c"},
        {"question": "一", "answer": "a", "extra": 1},
        {"question": "no answer"},
        {"question": 2, "answer": "b"},
        "text",
        {"question": "二", "answer": ""}
    ])");
    EXPECT_EQ(questionsOf(list), (std::vector<std::string>{"三", "一", "二"}));
    EXPECT_EQ(list.questions[0].answer, "c");
    ASSERT_EQ(list.problems.size(), 3u);
    EXPECT_NE(list.problems[0].find("entry 3"), std::string::npos) << list.problems[0];
    EXPECT_NE(list.problems[2].find("entry 5"), std::string::npos) << list.problems[2];
}

TEST(QuestionsFile, ShowsAtMostItsLimitOfQuestions) {
    nlohmann::json many = nlohmann::json::array();
    // Questions are numbered from 0, so the last one kept is the limit minus one. The five left
    // over share a single problem line.
    for (size_t i = 0; i < kMaxQuestions + 5; ++i)
        many.push_back({{"question", std::to_string(i)}, {"answer", "x"}});
    const QuestionList list = readQuestions(many.dump());
    ASSERT_EQ(list.questions.size(), kMaxQuestions);
    EXPECT_EQ(list.questions.back().question, std::to_string(kMaxQuestions - 1));
    ASSERT_EQ(list.problems.size(), 1u);
}

}  // namespace
}  // namespace pelora::qa
