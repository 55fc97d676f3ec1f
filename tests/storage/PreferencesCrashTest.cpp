#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/storage/AtomicFile.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"
#include "tests/storage/TempFolder.h"

// The preferences file under the two faults a phone meets: the process killed at any moment
// (the system reclaims a background app with SIGKILL), and a disk that fills up.
namespace pelora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t tempFilesIn(const fs::path& folder, const fs::path& file) {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.path().filename().string().starts_with(atomicTempPrefix(file)) ? 1 : 0;
    }
    return count;
}

// State i of the writer: its number and a blob that only state i has, about 20 kB, so a
// write takes long enough to be cut in the middle.
std::string blob(int64_t i) {
    return std::string(20000 + static_cast<size_t>(i % 997), static_cast<char>('a' + i % 26)) +
           std::to_string(i);
}

// Writes states resumed + 1, resumed + 2, ... until killed, each as one batch, so every
// write the store makes is one whole state.
[[noreturn]] void writeStatesForever(const fs::path& file) {
    setLogSink([](std::string_view) {});
    auto prefs = Preferences::open(file);
    for (int64_t i = prefs->getInt("n") + 1;; ++i) {
        Preferences::Batch batch(*prefs);
        prefs->setInt("n", i);
        prefs->setString("blob", blob(i));
    }
}

TEST(PreferencesCrashTest, AWriterKilledAThousandTimesAlwaysLeavesAWholeEarlierState) {
    test::TempFolder folder;
    const fs::path file = folder / "preferences.json";
    // A fixed seed, so a failing kill can be replayed; delays up to 12 ms reach from before
    // the first write to deep into a run of writes.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayMicros(0, 12000);
    constexpr int kKills = 1000;
    int64_t lastSeen = 0;
    int cutMidWrite = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int kill = 0; kill < kKills; ++kill) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            writeStatesForever(file);
        }
        ::usleep(static_cast<useconds_t>(delayMicros(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "kill " << kill << ": the writer ended by itself";
        cutMidWrite += tempFilesIn(folder.path(), file) > 0 ? 1 : 0;

        if (!fs::exists(file)) {
            ASSERT_EQ(lastSeen, 0) << "kill " << kill << ": the file vanished after a write";
            continue;
        }
        const json state = json::parse(readFile(file), nullptr, false);
        ASSERT_TRUE(state.is_object()) << "kill " << kill << ": the file does not parse";
        ASSERT_EQ(state.size(), 2u) << "kill " << kill << ": " << state.dump().substr(0, 80);
        ASSERT_TRUE(state["n"].is_number_integer()) << "kill " << kill;
        const int64_t n = state["n"].get<int64_t>();
        ASSERT_GE(n, lastSeen) << "kill " << kill << ": the file went back to an older state";
        ASSERT_EQ(state["blob"], blob(n)) << "kill " << kill << ": state " << n << " is mixed";
        lastSeen = n;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d kills in %.1f s: %d cut a write in the middle, %lld states written\n", kKills,
                seconds, cutMidWrite, static_cast<long long>(lastSeen));
    // Without kills in the middle of a write, and writes that land between them, the test
    // would prove nothing. How many of each a run gets depends on the machine's load (a busy
    // sanitizer build writes a third of what an idle one does), so the floors are low.
    EXPECT_GE(cutMidWrite, 10);
    EXPECT_GE(lastSeen, 50);
    // The next start clears what the killed writers left behind and reads the last state.
    auto prefs = Preferences::open(file);
    EXPECT_EQ(prefs->getInt("n"), lastSeen);
    EXPECT_EQ(tempFilesIn(folder.path(), file), 0u);
}

// The checks made inside the child whose file size is limited: what went wrong, one line
// each, empty when all held.
std::vector<std::string> fillTheDisk(const fs::path& file, size_t limit) {
    std::vector<std::string> problems;
    auto expect = [&problems](bool holds, const std::string& what) {
        if (!holds) {
            problems.push_back(what);
        }
    };
    std::vector<std::string> log;
    setLogSink([&log](std::string_view line) { log.emplace_back(line); });
    auto prefs = Preferences::open(file);
    prefs->setString("userId", "10001");
    const std::string before = readFile(file);
    expect(json::parse(before, nullptr, false) == json{{"userId", "10001"}},
           "the first small write did not land");

    // Past the limit a write fails with EFBIG, as a full disk fails with ENOSPC, after
    // part of the temporary file is already written.
    rlimit small{limit, limit};
    ::signal(SIGXFSZ, SIG_IGN);
    expect(::setrlimit(RLIMIT_FSIZE, &small) == 0, "setrlimit failed");
    prefs->setString("mainLayerResponse", std::string(3 * limit, 'x'));
    prefs->setString("crystal", "45");
    prefs->setBool("musicSwitcher", false);
    expect(!prefs->flush(), "a write past the limit reported success");
    expect(readFile(file) == before, "a failed write changed the file");
    expect(tempFilesIn(file.parent_path(), file) == 0, "a failed write left its temporary file");
    expect(log.size() == 1, "the failing stretch logged " + std::to_string(log.size()) + " lines");
    expect(prefs->getString("crystal") == "45", "a value written during the stretch was lost");

    // Room again: the next change writes everything that was held back.
    prefs->remove("mainLayerResponse");
    const json after = json::parse(readFile(file), nullptr, false);
    expect(after == json{{"userId", "10001"}, {"crystal", "45"}, {"musicSwitcher", false}},
           "the write after the stretch did not land whole: " + after.dump());
    expect(prefs->flush(), "nothing should be outstanding after a good write");

    // A second stretch is reported again, once.
    prefs->setString("mainLayerResponse", std::string(3 * limit, 'y'));
    prefs->setString("crystal", "50");
    expect(log.size() == 2, "a second failing stretch logged " + std::to_string(log.size() - 1) +
                                " lines instead of one");
    expect(json::parse(readFile(file), nullptr, false) == after,
           "the second failing stretch changed the file");
    return problems;
}

TEST(PreferencesCrashTest, AFullDiskKeepsTheOldFileReportsOnceAndRecovers) {
    test::TempFolder folder;
    const fs::path file = folder / "preferences.json";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        std::string report;
        for (const std::string& problem : fillTheDisk(file, 4096)) {
            report += problem + "\n";
        }
        const ssize_t written = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 3);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed: " << status;
    EXPECT_EQ(report, "");
    // The limit was the child's alone: here the file reads as the child left it.
    auto prefs = Preferences::open(file);
    EXPECT_EQ(prefs->getString("crystal"), "45");
    EXPECT_FALSE(prefs->contains("mainLayerResponse"));
}

}  // namespace
}  // namespace pelora
