#include "platform/storage/AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/storage/TempFolder.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> leftovers(const fs::path& folder, const fs::path& file) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(atomicTempPrefix(file)))
            out.push_back(entry.path().filename().string());
    return out;
}

// The durable steps as they happen, each named by what it touches, with a way to make one
// of them fail as the disk would.
struct StepLog {
    std::vector<std::string> steps;
    std::string failing;  // "fsync file", "fsync folder" or "rename"

    // What an open descriptor is: the folder, or a file and how many bytes it holds now.
    static std::string whatIs(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return "nothing";
        if (S_ISDIR(info.st_mode))
            return "folder";
        return "file of " + std::to_string(info.st_size) + " bytes";
    }

    DurableSteps calls() {
        DurableSteps out;
        out.fsync = [this](int fd) {
            const std::string what = whatIs(fd);
            steps.push_back("fsync " + what);
            if (failing == (what == "folder" ? "fsync folder" : "fsync file")) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        out.rename = [this](const char* from, const char* to) {
            // The temporary name's random end is left out.
            const std::string prefix = atomicTempPrefix(to);
            steps.push_back("rename " +
                            fs::path(from).filename().string().substr(0, prefix.size()) + " to " +
                            fs::path(to).filename().string());
            if (failing == "rename") {
                errno = ENOSPC;
                return -1;
            }
            return ::rename(from, to);
        };
        return out;
    }
};

TEST(AtomicFile, TheDataIsSyncedBeforeTheRenameAndTheFolderAfterIt) {
    test::TempFolder folder;
    const fs::path file = folder / "prefs.json";
    StepLog log;
    std::string error;
    ASSERT_TRUE(writeFileAtomically(file, "{\"coins\":100}", error, log.calls())) << error;
    EXPECT_EQ(log.steps,
              (std::vector<std::string>{"fsync file of 13 bytes",
                                        "rename prefs.json.tmp- to prefs.json", "fsync folder"}));
    EXPECT_EQ(readFile(file), "{\"coins\":100}");
    EXPECT_TRUE(leftovers(folder.path(), file).empty());
}

TEST(AtomicFile, AFailedStepIsReportedAndLeavesNoTemporaryFile) {
    struct Case {
        const char* failing;
        const char* error;
        const char* contentAfter;  // what a reader finds
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        // The new data never reached the disk: the old file stays.
        {"fsync file", "fsync: ", "old", {"fsync file of 3 bytes"}},
        {"rename",
         "rename: ",
         "old",
         {"fsync file of 3 bytes", "rename prefs.json.tmp- to prefs.json"}},
        // The new file is in place but its name may not survive a power cut: still a failure.
        {"fsync folder",
         "fsync folder: ",
         "new",
         {"fsync file of 3 bytes", "rename prefs.json.tmp- to prefs.json", "fsync folder"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        test::TempFolder folder;
        const fs::path file = folder / "prefs.json";
        std::string error;
        ASSERT_TRUE(writeFileAtomically(file, "old", error)) << error;
        StepLog log;
        log.failing = c.failing;
        EXPECT_FALSE(writeFileAtomically(file, "new", error, log.calls()));
        EXPECT_TRUE(error.starts_with(c.error)) << error;
        EXPECT_EQ(log.steps, c.steps);
        EXPECT_EQ(readFile(file), c.contentAfter);
        EXPECT_TRUE(leftovers(folder.path(), file).empty());
    }
}

}  // namespace
}  // namespace pelora
