/*
 * Checks how FileUtils looks files up along its search folders and how it creates and removes
 * folders. The fixture builds a small tree in a temporary folder, with packaged files under res
 * and a writable folder, data, holding an update that overrides one of them. Each test starts from
 * a fresh tree with res as the only search folder.
 */
#include "platform/storage/FileUtils.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/storage/Log.h"
#include "tests/storage/TempFolder.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

class FileUtilsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink is shared by the whole program, so the earlier one is kept and put back in
        // TearDown.
        previousSink_ = setLogSink([](std::string_view) {});
        // The packaged resources, and an update folder laid out as a resource pack.
        writeFile(folder_ / "res/config/downloadURL.json", "packaged");
        writeFile(folder_ / "res/layouts/HudLayer.json", "packaged hud");
        writeFile(folder_ / "data/assetUpdate/res/config/downloadURL.json", "updated");
        writeFile(folder_ / "data/assetUpdate/src/main.lua", "updated src");
        files_.setSearchPaths({folder_ / "res"});
    }
    void TearDown() override { setLogSink(previousSink_); }

    // Must stay above files_, whose initialiser uses it; members are built in the order they are
    // declared.
    test::TempFolder folder_;
    FileUtils files_{folder_ / "data"};
    LogSink previousSink_;
};

TEST_F(FileUtilsTest, AFolderPutAtTheFrontOverridesThePackagedFiles) {
    const fs::path update = files_.writablePath() / "assetUpdate";
    // The three folders keep their given order in front of res. downloadURL.json exists in both
    // places and the update wins, while HudLayer.json is missing from the update and is still
    // found in res.
    files_.prependSearchPaths({update / "src", update / "res", update});

    EXPECT_EQ(files_.searchPaths(),
              (std::vector<fs::path>{update / "src", update / "res", update, folder_ / "res"}));
    EXPECT_EQ(files_.getStringFromFile("config/downloadURL.json"), "updated");
    EXPECT_EQ(files_.getStringFromFile("layouts/HudLayer.json"), "packaged hud");
    EXPECT_EQ(files_.fullPathForFilename("main.lua"), update / "src/main.lua");
    EXPECT_EQ(files_.getStringFromFile("missing.json"), std::nullopt);
}

TEST_F(FileUtilsTest, AddingAListedFolderAgainMovesItInsteadOfDuplicatingIt) {
    files_.addSearchPath(folder_ / "data");
    // The trailing slash does not make it a different folder. The list is res, data before this
    // call and data, res after it.
    files_.addSearchPath(folder_ / "data/", true);
    EXPECT_EQ(files_.searchPaths(), (std::vector<fs::path>{folder_ / "data", folder_ / "res"}));
}

TEST_F(FileUtilsTest, LookupFindsOnlyFilesInsideTheSearchFolders) {
    writeFile(folder_ / "secret.txt", "outside");
    struct Case {
        std::string name;
        bool found;
    };
    // The second name leads back to an existing file and is refused all the same, because it
    // contains a parent step.
    const Case cases[] = {
        {"config/downloadURL.json", true},
        {"config/../config/downloadURL.json", false},
        {"../secret.txt", false},
        {"config", false},  // a folder is not a file
        {"", false},
        {(folder_ / "secret.txt").string(), true},  // absolute names stand as they are
    };
    for (const Case& c : cases) {
        EXPECT_EQ(files_.isFileExist(c.name), c.found) << c.name;
    }
}

TEST_F(FileUtilsTest, FoldersAreCreatedTestedAndRemoved) {
    // A relative name is taken from the writable folder, not from the search folders: assetUpdate
    // means data/assetUpdate.
    EXPECT_TRUE(files_.isDirectoryExist("assetUpdate"));
    EXPECT_TRUE(files_.isDirectoryExist(folder_ / "data/assetUpdate/res"));
    EXPECT_FALSE(files_.isDirectoryExist("assetUpdate/src/main.lua"));

    EXPECT_TRUE(files_.removeDirectory("assetUpdate"));
    EXPECT_FALSE(fs::exists(folder_ / "data/assetUpdate"));
    EXPECT_TRUE(files_.removeDirectory("assetUpdate")) << "already gone counts as done";

    EXPECT_TRUE(files_.createDirectory("cache/pictures"));
    EXPECT_TRUE(fs::is_directory(folder_ / "data/cache/pictures"));
}

TEST_F(FileUtilsTest, RemoveRefusesTheWritableFolderAndWhatHoldsIt) {
    // The writable folder is given with and without a trailing slash, followed by folders that
    // contain it. A dot is refused as well.
    const fs::path refused[] = {files_.writablePath(), folder_ / "data/", folder_.path(), "/", "."};
    for (const fs::path& folder : refused) {
        EXPECT_FALSE(files_.removeDirectory(folder)) << folder;
    }
    // Shows that the refusals came before anything was deleted.
    EXPECT_TRUE(fs::exists(folder_ / "data/assetUpdate/src/main.lua"));

    // A sibling whose name only starts like the writable folder's is not inside it.
    fs::create_directories(folder_ / "data-old");
    EXPECT_TRUE(files_.removeDirectory(folder_ / "data-old"));
    EXPECT_FALSE(fs::exists(folder_ / "data-old"));
}

TEST(FileUtils, CreatesAMissingWritableFolder) {
    test::TempFolder folder;
    // Neither a nor a/b exists yet, so the constructor has to create both levels.
    FileUtils files(folder / "a/b");
    EXPECT_TRUE(fs::is_directory(folder / "a/b"));
}

}  // namespace
}  // namespace pelora
