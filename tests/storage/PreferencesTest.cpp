/*
 * Checks that a key-value store kept in one JSON file holds its values through reopening, damaged
 * files, failed writes and sudden process death. The fixture gives each of its tests a fresh
 * folder and diverts log lines into log_, so a test can also assert how often the store
 * complained. The usual path is to change values through one store and then open the same path
 * again, since a second store shows what reached the disk. The last test forks a writer, kills it
 * and reads the raw JSON itself.
 */
#include "platform/storage/Preferences.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/storage/Log.h"
#include "tests/storage/TempFolder.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream closes at the end of the statement, so the content is in the file before
// the caller opens it.
void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Directory order is unspecified, so callers sort what they collect or expect a single name.
std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    return names;
}

class PreferencesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink captures this fixture, so TearDown has to put the previous one back before log_
        // is destroyed.
        previousSink_ = setLogSink([this](std::string_view line) { log_.emplace_back(line); });
    }
    void TearDown() override { setLogSink(previousSink_); }

    test::TempFolder folder_;
    // Built from folder_, so it must stay declared after it.
    fs::path file_ = folder_ / "prefs.json";
    std::vector<std::string> log_;
    LogSink previousSink_;
};

TEST_F(PreferencesTest, ValuesOfEveryKindSurviveARestart) {
    {
        // This store ends with the block and flush() is not called, so the values read below must
        // come from the file.
        auto prefs = Preferences::open(file_);
        prefs->setString("WechatName", "娃娃");
        prefs->setString("empty", "");
        prefs->setString("crystal", "120");
        prefs->setBool("musicSwitcher", false);
        prefs->setBool("isGuidedCamera", true);
        prefs->setInt("isShowShareLayer", 1);
        // The extremes catch a detour through double, which would round the maximum, 2^63 - 1, up
        // to 2^63.
        prefs->setInt("min", std::numeric_limits<int64_t>::min());
        prefs->setInt("max", std::numeric_limits<int64_t>::max());
        prefs->setString("gone", "soon");
        prefs->remove("gone");
        prefs->setString("crystal", "108");  // A later value replaces the earlier one.
    }

    auto prefs = Preferences::open(file_);
    EXPECT_EQ(prefs->getString("WechatName"), "娃娃");
    // Compared through get(), because an empty string must come back as a stored value and not as
    // a missing key.
    EXPECT_EQ(prefs->get("empty"), Preferences::Value(std::string()));
    EXPECT_EQ(prefs->getString("crystal"), "108");
    EXPECT_EQ(prefs->get("musicSwitcher"), Preferences::Value(false));
    EXPECT_EQ(prefs->get("isGuidedCamera"), Preferences::Value(true));
    EXPECT_EQ(prefs->get("isShowShareLayer"), Preferences::Value(int64_t{1}));
    EXPECT_EQ(prefs->getInt("min"), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(prefs->getInt("max"), std::numeric_limits<int64_t>::max());
    EXPECT_FALSE(prefs->contains("gone"));
    EXPECT_EQ(prefs->get("gone"), std::nullopt);

    // A key read as another kind than it was written gives the caller's fallback.
    EXPECT_EQ(prefs->getInt("crystal", -1), -1);
    EXPECT_TRUE(prefs->getBool("isShowShareLayer", true));
    EXPECT_EQ(prefs->getString("musicSwitcher", "x"), "x");

    struct stat info {};
    ASSERT_EQ(::stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(log_.empty());
}

TEST_F(PreferencesTest, AFileThatDoesNotParseIsSetAsideAndTheStoreStartsEmpty) {
    // The last two entries give their length because a plain literal would end at the first NUL:
    // 17 characters plus 4 NULs is 21, and 2 plus 1 plus 17 is 20.
    const std::vector<std::string> damaged = {
        "{\"crystal\": \"12\"",           // cut short
        "",                               // empty
        "[\"crystal\", \"12\"]",          // not an object
        "{\"crystal\": 1.5}",             // a kind the store does not keep
        "{\"crystal\": null}",            //
        "{\"n\": 18446744073709551615}",  // too large for an integer
        // A NUL ends the library's reading early, whatever follows it.
        std::string("{\"crystal\": \"12\"}\0\0\0\0", 21),
        std::string("{}\0{\"crystal\": \"12\"}", 20),
    };
    for (const std::string& content : damaged) {
        SCOPED_TRACE(content);
        // A folder per case keeps the backups of earlier cases out of the count below.
        test::TempFolder folder;
        const fs::path file = folder / "prefs.json";
        writeFile(file, content);
        log_.clear();

        auto prefs = Preferences::open(file);
        EXPECT_FALSE(prefs->contains("crystal"));
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_NE(log_[0].find("set aside"), std::string::npos) << log_[0];

        prefs->setString("crystal", "30");
        std::vector<fs::path> backups;
        for (const fs::path& name : filesIn(folder.path())) {
            if (name != "prefs.json") {
                backups.push_back(name);
            }
        }
        ASSERT_EQ(backups.size(), 1u);
        EXPECT_TRUE(backups[0].string().starts_with("prefs.json.corrupt-"));
        EXPECT_EQ(readFile(folder / backups[0]), content);
        // The first store is still open and was not flushed, so setString itself must have written
        // the new file.
        EXPECT_EQ(Preferences::open(file)->getString("crystal"), "30");
    }
}

TEST_F(PreferencesTest, ASecondCorruptFileDoesNotOverwriteTheFirstBackup) {
    writeFile(file_, "first damage");
    // Opening alone moves the damaged file aside; the returned store is dropped at once.
    Preferences::open(file_);
    writeFile(file_, "second damage");
    Preferences::open(file_);

    std::vector<std::string> contents;
    for (const fs::path& name : filesIn(folder_.path())) {
        contents.push_back(readFile(folder_ / name));
    }
    std::sort(contents.begin(), contents.end());
    // Exactly two files remain: both backups, and no prefs.json because nothing was set.
    EXPECT_EQ(contents, (std::vector<std::string>{"first damage", "second damage"}));
}

TEST_F(PreferencesTest, AFailedWriteKeepsEveryValueAndFlushWritesItLater) {
    // A regular file where the folder should be makes every write fail, even for root.
    const fs::path blocker = folder_ / "data";
    writeFile(blocker, "");
    const fs::path file = blocker / "prefs.json";

    auto prefs = Preferences::open(file);
    prefs->setString("crystal", "50");
    prefs->setBool("musicSwitcher", false);
    EXPECT_FALSE(prefs->flush());
    EXPECT_EQ(prefs->getString("crystal"), "50");
    EXPECT_FALSE(prefs->getBool("musicSwitcher", true));
    // Two changes and one flush have failed by now, and together they may log only once.
    EXPECT_EQ(log_.size(), 1u) << "one line for the failing stretch, not one per change";

    // With the blocker gone there is no "data" folder at all, so the flush has to create it before
    // it can write.
    fs::remove(blocker);
    EXPECT_TRUE(prefs->flush());
    EXPECT_TRUE(prefs->flush()) << "nothing outstanding";

    auto reopened = Preferences::open(file);
    EXPECT_EQ(reopened->getString("crystal"), "50");
    EXPECT_FALSE(reopened->getBool("musicSwitcher", true));
}

TEST_F(PreferencesTest, AReadOnlyFolderFailsTheWriteAndKeepsTheOldFile) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    Preferences::open(file_)->setString("crystal", "1");
    auto prefs = Preferences::open(file_);
    // Existing files can still be read, but no entry can be created, renamed or removed. The store
    // is opened and "1" written before this, while the folder still allows it.
    fs::permissions(folder_.path(), fs::perms::owner_read | fs::perms::owner_exec);
    prefs->setString("crystal", "2");
    EXPECT_FALSE(prefs->flush());
    EXPECT_EQ(prefs->getString("crystal"), "2");
    EXPECT_EQ(Preferences::open(file_)->getString("crystal"), "1");
}

TEST_F(PreferencesTest, ALeftoverTemporaryFileFromACrashIsRemovedOnOpen) {
    Preferences::open(file_)->setInt("n", 7);
    // The half-written 8 must be neither read nor merged: the value stays 7 and the file goes.
    writeFile(folder_ / "prefs.json.tmp-Ab12Cd", "{\"n\": 8, \"half");

    auto prefs = Preferences::open(file_);
    EXPECT_EQ(prefs->getInt("n"), 7);
    EXPECT_EQ(filesIn(folder_.path()), std::vector<fs::path>{"prefs.json"});
}

TEST_F(PreferencesTest, ABatchWritesItsChangesTogetherWhenItEnds) {
    auto prefs = Preferences::open(file_);
    prefs->setString("crystal", "10");
    {
        Preferences::Batch outer(*prefs);
        prefs->setString("DOLL_BANNER", "[]");
        {
            Preferences::Batch inner(*prefs);
            prefs->setString("crystal", "20");
        }
        prefs->remove("missing");
        EXPECT_EQ(prefs->getString("crystal"), "20") << "reads see the batch at once";
        // The inner batch has already ended here, yet the disk still holds "10": only the end of
        // the outermost batch writes.
        auto onDisk = Preferences::open(file_);
        EXPECT_EQ(onDisk->getString("crystal"), "10");
        EXPECT_FALSE(onDisk->contains("DOLL_BANNER"));
    }
    auto onDisk = Preferences::open(file_);
    EXPECT_EQ(onDisk->getString("crystal"), "20");
    EXPECT_EQ(onDisk->getString("DOLL_BANNER"), "[]");
}

TEST(PreferencesInMemory, KeepsValuesAndNeverTouchesDisk) {
    auto prefs = Preferences::inMemory();
    prefs->setInt("isShowShareLayer", 1);
    prefs->remove("isShowShareLayer");
    prefs->setString("userId", "42");
    EXPECT_TRUE(prefs->flush());
    EXPECT_EQ(prefs->getString("userId"), "42");
    EXPECT_FALSE(prefs->contains("isShowShareLayer"));
}

// The writer goes through the states {n: i, blob: blob(i - 1)} and {n: i, blob: blob(i)};
// whatever moment it dies at, the file must hold one of them whole.
std::string blob(int64_t i) {
    // Neighbouring values differ in length, letter and suffix, so a mix of two states cannot pass
    // for either. For i = 27 this is 20027 times 'b' followed by "27".
    return std::string(20000 + static_cast<size_t>(i % 997), static_cast<char>('a' + i % 26)) +
           std::to_string(i);
}

[[noreturn]] void writeForever(const fs::path& file) {
    auto prefs = Preferences::open(file);
    // An earlier writer may have died between its two writes; finish its state first.
    const int64_t resumed = prefs->getInt("n");
    // Suppose the file holds n = 5 with blob(4). Going straight to n = 6 would leave blob(4)
    // beside it, a pair the parent rejects, so blob(5) is written first.
    if (resumed > 0) {
        prefs->setString("blob", blob(resumed));
    }
    for (int64_t i = resumed + 1;; ++i) {
        // Two separate writes without a batch, n first, so that a kill can also land between them.
        prefs->setInt("n", i);
        prefs->setString("blob", blob(i));
    }
}

TEST_F(PreferencesTest, AWriterKilledAtAnyMomentLeavesACompleteEarlierState) {
    // The fixed seed repeats the delays, though where a kill lands still depends on scheduling.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> delayMicros(0, 30000);
    int64_t lastSeen = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child stays in writeForever until it is killed, so it never runs the checks below or
        // the fixture's cleanup, which would delete the shared folder.
        if (child == 0) {
            setLogSink([](std::string_view) {});
            writeForever(file_);
        }
        ::usleep(static_cast<useconds_t>(delayMicros(random)));
        ::kill(child, SIGKILL);
        // Waiting makes sure the child has stopped writing before the file is read, and its status
        // shows that the signal ended it.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        // A short delay can kill the child before its first write, so a missing file is accepted
        // until some round has seen one.
        if (!fs::exists(file_)) {
            ASSERT_EQ(lastSeen, 0) << "the file vanished after it was written";
            continue;
        }
        // The false turns off exceptions: bad JSON gives a discarded value, which fails the
        // is_object() check.
        const auto state = nlohmann::json::parse(readFile(file_), nullptr, false);
        ASSERT_TRUE(state.is_object()) << "the file does not parse";
        const int64_t n = state.at("n").get<int64_t>();
        // Equal is allowed, since a child may die before it advances n; a smaller n would mean a
        // finished write was lost.
        ASSERT_GE(n, lastSeen);
        if (state.contains("blob")) {
            const std::string text = state.at("blob").get<std::string>();
            EXPECT_TRUE(text == blob(n) || text == blob(n - 1)) << "n = " << n;
        } else {
            // The blob can be absent only between the very first two writes, when n is 1.
            EXPECT_EQ(n, 1);
        }
        lastSeen = n;
    }
    // Without this the test would pass even if each child died before writing anything.
    EXPECT_GT(lastSeen, 0) << "the writer never got to write";
}

}  // namespace
}  // namespace pelora
