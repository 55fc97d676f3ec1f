/*
 * Runs installUnpackedPack on real folders and checks that it either merges a pack completely or
 * leaves the storage folder as it was. The fixture fills storage_ with an earlier pack and keeps
 * the new one in pack_, a map from relative path to content, from which unpack() writes staging
 * folders. snapshot() turns a folder tree into a map of the same shape, so whole trees are
 * compared with one equality. Two tests hand in their own move function to count the moves, and
 * one of them makes a chosen move fail.
 */
#include "platform/net/PackInstall.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "tests/net/ZipBuilder.h"
#include "tests/storage/TempFolder.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// Every entry under `folder`: files with their content, folders with a trailing "/" and
// links as "-> target".
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        // Names relative to the folder have the same form as the keys of pack_, so a test can
        // write pack files straight into an expected snapshot.
        const std::string name = it->path().lexically_relative(folder).string();
        // Links are tested first because is_directory() and reading both follow them: the link in
        // the fixture would otherwise be recorded as a plain file with the text of its target.
        if (it->is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[name + "/"] = "";
        } else {
            entries[name] = test::readAll(it->path());
        }
    }
    return entries;
}

// An unpacked pack over an update folder that already holds an earlier one: files that
// replace old ones (one of them a link), new files in old and new folders, and old files
// the pack leaves alone.
class PackInstallTest : public ::testing::Test {
  protected:
    PackInstallTest() {
        test::writeAll(storage_ / "assetUpdate/res/config/viewInfoConfig.json", "old theme");
        test::writeAll(storage_ / "assetUpdate/res/layouts/HudLayer.json", "old hud");
        test::writeAll(storage_ / "assetUpdate/res/layouts/kept.json", "kept layout");
        // Both the link and the file it points to are replaced by the pack, so a write that went
        // through the link would show up as wrong content in HudLayer.json.
        fs::create_symlink("HudLayer.json", storage_ / "assetUpdate/res/layouts/hud-link.json");
        test::writeAll(storage_ / "prefs.json", "{\"userToken\":\"mine\"}");
        for (int i = 0; i < 5; ++i) {
            pack_["assetUpdate/res/config/c" + std::to_string(i) + ".json"] =
                "new c" + std::to_string(i);
        }
        pack_["assetUpdate/res/config/viewInfoConfig.json"] = "new theme";
        pack_["assetUpdate/res/layouts/HudLayer.json"] = "new hud";
        pack_["assetUpdate/res/layouts/hud-link.json"] = "a file now";
        // Neither doll_img/ nor src/ exists in storage yet: the install has to create them, and a
        // failed one has to remove them again.
        pack_["assetUpdate/res/doll_img/bear.png"] = "bear";
        pack_["assetUpdate/src/deep/er/main.lua"] = "-- code";
    }

    // A fresh unpacked copy of the pack, as each download gives.
    fs::path unpack(const std::string& name) {
        const fs::path staging = folder_ / name;
        for (const auto& [file, content] : pack_)
            test::writeAll(staging / file, content);
        return staging;
    }

    // Declared first, since the paths below are built from it and members are initialised in order
    // of declaration.
    test::TempFolder folder_;
    fs::path storage_ = folder_ / "data";
    // Lies inside storage_, so a backup left behind also shows up in a snapshot of the storage
    // folder.
    fs::path backup_ = folder_ / "data/.pelora-backup";
    std::map<std::string, std::string> pack_;
};

TEST_F(PackInstallTest, APackThatFitsIsMergedInAndTheBackupIsGone) {
    auto expected = snapshot(storage_);
    expected.erase("assetUpdate/res/layouts/hud-link.json");
    for (const auto& [file, content] : pack_)
        expected[file] = content;
    // A snapshot lists folders too, so the four that the pack adds are named here; res/config/ and
    // res/layouts/ are already in the snapshot taken before.
    for (const std::string folder : {"assetUpdate/res/doll_img/", "assetUpdate/src/",
                                     "assetUpdate/src/deep/", "assetUpdate/src/deep/er/"})
        expected[folder] = "";

    ASSERT_EQ(installUnpackedPack(unpack("staging"), storage_, backup_), std::nullopt);
    EXPECT_EQ(snapshot(storage_), expected);
    EXPECT_FALSE(fs::exists(backup_));
}

// Whichever move fails, the update folder ends exactly as it was: the moves before it are
// undone and the replaced files come back, the link as a link.
TEST_F(PackInstallTest, AFailureAtAnyMovePutsBackEverythingMovedBeforeIt) {
    const auto before = snapshot(storage_);
    int moves = 0;
    // The loop ends itself: failAt 1 to 13 each stop one of the 13 moves, and with failAt 14 the
    // count stays at 13, nothing fails and the round must succeed.
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE("move " + std::to_string(failAt) + " fails");
        moves = 0;
        const auto result =
            installUnpackedPack(unpack("staging" + std::to_string(failAt)), storage_, backup_,
                                [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
                                    // Just the one call fails; later calls go through, so undoing
                                    // with this same function can work.
                                    if (++moves == failAt) {
                                        ec = std::make_error_code(std::errc::io_error);
                                        return;
                                    }
                                    fs::rename(from, to, ec);
                                });
        if (moves < failAt) {
            // Every move has had its turn to fail; this round went through.
            EXPECT_EQ(result, std::nullopt);
            EXPECT_EQ(test::readAll(storage_ / "assetUpdate/res/layouts/hud-link.json"),
                      "a file now");
            break;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->code, UpdateError::CreateFile);
        EXPECT_EQ(snapshot(storage_), before) << result->message;
        EXPECT_EQ(result->message.find("could not put back"), std::string::npos) << result->message;
    }
    // 10 files, 3 of them over old ones.
    EXPECT_EQ(moves, 10 + 3);
}

TEST_F(PackInstallTest, AClashAnywhereRefusesThePackBeforeAnythingMoves) {
    struct Case {
        std::string name;
        std::function<void(const fs::path& storage)> arrange;
        std::string message;
    };
    // In the link case src points to the existing folder res: a check that followed links would
    // see a folder there and accept the pack.
    const Case cases[] = {
        {"a file where the pack has a folder",
         [](const fs::path& storage) { test::writeAll(storage / "assetUpdate/src", "a file"); },
         "is not a folder"},
        {"a link where the pack has a folder",
         [](const fs::path& storage) { fs::create_symlink("res", storage / "assetUpdate/src"); },
         "is not a folder"},
        {"a folder where the pack has a file",
         [](const fs::path& storage) {
             fs::create_directories(storage / "assetUpdate/res/doll_img/bear.png");
         },
         "is a folder"},
    };
    // One staging folder serves the three cases, which works because a refused pack must not lose
    // a file to a move.
    const fs::path staging = unpack("staging");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempFolder scratch;
        const fs::path storage = scratch / "data";
        // Without copy_symlinks the link would be copied as a regular file, and the copy would no
        // longer match the fixture.
        fs::copy(storage_, storage, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        c.arrange(storage);
        // Taken after arrange(), so the clashing entry itself must survive as well.
        const auto before = snapshot(storage);
        int moves = 0;
        const auto result =
            installUnpackedPack(staging, storage, storage / ".pelora-backup",
                                [&](const fs::path& from, const fs::path& to, std::error_code& ec) {
                                    ++moves;
                                    fs::rename(from, to, ec);
                                });
        ASSERT_TRUE(result.has_value());
        EXPECT_NE(result->message.find(c.message), std::string::npos) << result->message;
        EXPECT_EQ(moves, 0);
        EXPECT_EQ(snapshot(storage), before);
    }
}

}  // namespace
}  // namespace pelora
