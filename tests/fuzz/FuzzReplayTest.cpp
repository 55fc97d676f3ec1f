#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/FuzzTargets.h"

namespace pelora::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The inputs kept in `folder`, in name order so a failure names the same file every run.
std::vector<fs::path> inputsIn(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplayTest : public ::testing::TestWithParam<std::string> {};

// A target's oracles abort on a broken promise, so an input that regressed ends this test
// with the oracle's message and the sanitizer's report, not with a quiet pass.
TEST_P(FuzzReplayTest, EverySeedAndSavedFindingIsHandled) {
    const Target* target = findTarget(GetParam());
    ASSERT_NE(target, nullptr);
    const fs::path root = fs::path(PELORA_SOURCE_DIR) / "fuzz";
    const std::vector<fs::path> seeds = inputsIn(root / "corpus" / GetParam());
    EXPECT_FALSE(seeds.empty()) << "a target without seeds starts from nothing";
    std::vector<fs::path> inputs = seeds;
    for (const fs::path& finding : inputsIn(root / "regressions" / GetParam())) {
        inputs.push_back(finding);
    }
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        const std::vector<uint8_t> bytes = readBytes(input);
        target->entry(bytes);
    }
}

std::vector<std::string> targetNames() {
    std::vector<std::string> names;
    for (const Target& target : targets()) {
        names.emplace_back(target.name);
    }
    return names;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplayTest, ::testing::ValuesIn(targetNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace pelora::fuzz
