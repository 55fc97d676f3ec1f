/*
 * Reads the questions in two stages: faults of the whole file end the reading at once with one
 * problem, while a faulty entry costs only itself. Nothing is thrown or logged here; problems are
 * returned as text beside the questions that could be used.
 */
#include "src/app/views/DollSetting/QA/QARules.h"

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"

namespace pelora::qa {

namespace {

// A member that is missing and one that isn't a string give the same empty result, so the caller
// needs one test for both.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

QuestionList readQuestions(const std::optional<std::string>& text) {
    QuestionList list;
    const std::string file(kQuestionsFile);
    if (!text) {
        list.problems.push_back(file + ": not found");
        return list;
    }
    std::string why;
    const nlohmann::json document = readJson(*text, &why);
    if (document.is_discarded()) {
        list.problems.push_back(file + ": not JSON: " + why);
        return list;
    }
    if (!document.is_array()) {
        list.problems.push_back(file + ": not a list of questions");
        return list;
    }
    for (size_t i = 0; i < document.size(); ++i) {
        // The limit counts accepted questions, not entries read, so skipped entries don't use it
        // up. The test comes before the entry is read: a file of exactly 200 good entries ends the
        // loop without this problem.
        if (list.questions.size() == kMaxQuestions) {
            list.problems.push_back(file + ": only the first " + std::to_string(kMaxQuestions) +
                                    " of " + std::to_string(document.size()) +
                                    " questions are shown");
            break;
        }
        const nlohmann::json& element = document[i];
        std::optional<std::string> question, answer;
        if (element.is_object()) {
            question = stringMember(element, "question");
            answer = stringMember(element, "answer");
        }
        if (!question || !answer) {
            // Places are counted from 1, so element 0 is reported as entry 1.
            list.problems.push_back(file + ": entry " + std::to_string(i + 1) +
                                    " has no text question and answer; left out");
            continue;
        }
        list.questions.push_back({std::move(*question), std::move(*answer)});
    }
    return list;
}

}  // namespace pelora::qa
