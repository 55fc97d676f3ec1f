#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::qa {

inline constexpr std::string_view kQuestionsFile = "config/QAConfig-zh.json";
// Far more than a help page holds; a file with more is cut here.
inline constexpr size_t kMaxQuestions = 200;

struct Question {
    std::string question;
    std::string answer;
};

// The questions in the file's order, and what was wrong with the file, if anything.
struct QuestionList {
    std::vector<Question> questions;
    std::vector<std::string> problems;
};

// Reads the questions file's text: a JSON array of objects with the strings `question` and
// `answer`. No text (a missing file), text that does not decode or is not an array gives no
// questions and one problem; an element without both strings is left out with a problem
// naming its place, and the others are kept.
QuestionList readQuestions(const std::optional<std::string>& text);

}  // namespace pelora::qa
