/*
 * Runs the zip extractor on archives built for each test and checks both its answer and what is
 * left on disk. An empty result means success; otherwise it carries an error code and a message.
 * Rejected packs are unpacked in a temporary folder whose listing is compared before and after, so
 * a partly written pack counts as a failure too. Other tests cover a pack limited to one top
 * folder, the name rules on their own, and a staging folder that already exists.
 */
#include "platform/net/ZipExtractor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <set>

#include "tests/net/ZipBuilder.h"
#include "tests/storage/TempFolder.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;

// Every path under `folder`, links listed but not followed.
std::set<std::string> listAll(const fs::path& folder) {
    std::set<std::string> paths;
    // The folder must exist, since the iterator's constructor throws otherwise.
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        paths.insert(fs::relative(it->path(), folder).string());
    }
    return paths;
}

// Overwrites `count` bytes at the first place `marker` occurs, and at every later one
// when `all` is set.
void patch(const fs::path& archive, const std::string& marker, size_t offset,
           const std::string& bytes, bool all = false) {
    std::string data = test::readAll(archive);
    size_t at = data.find(marker);
    // A fatal assertion returns from this helper only; the calling test records the failure but
    // carries on.
    ASSERT_NE(at, std::string::npos);
    while (at != std::string::npos) {
        // As many bytes go out as come in, so the archive keeps its length and the offsets stored
        // inside it stay right.
        data.replace(at + offset, bytes.size(), bytes);
        // The next search starts behind the marker just handled. Without `all`, npos ends the loop
        // after one pass.
        at = all ? data.find(marker, at + marker.size()) : std::string::npos;
    }
    std::ofstream(archive, std::ios::binary | std::ios::trunc) << data;
}

// Gives the lowest byte first, as zip headers store numbers: 10 becomes 0a 00 00 00 and 5000
// (0x1388) becomes 88 13 00 00.
std::string littleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
    return bytes;
}

class ZipExtractorTest : public ::testing::Test {
  protected:
    // Must stay the first member, because the paths below are built from it and members are
    // initialised in order of declaration.
    test::TempFolder sandbox_;
    // The staging folder and, beside it, a folder whose name only extends its name.
    fs::path staging_ = sandbox_ / "staging";
    // Neither path is created by the fixture. Tests that need the archive or an existing staging
    // folder make them.
    fs::path archive_ = sandbox_ / "pack.zip";
};

TEST_F(ZipExtractorTest, AGoodPackUnpacksWhole) {
    // Mixes an empty folder, a non-ASCII name, a name starting with dots, stored and compressed
    // data, and an executable mode. Some parents, such as assetUpdate/src, have no entry of their
    // own, so the extractor has to create them.
    ZipBuilder()
        .folder("assetUpdate/")
        .folder("assetUpdate/res/empty/")
        .file("assetUpdate/res/config/downloadURL.json", "{\"version\":\"2\"}")
        .file("assetUpdate/res/doll_img/娃娃.png", std::string(200'000, '\x7f'), false)
        .file("assetUpdate/src/..main.lua", "-- dots inside a name are fine", true, 0100755)
        .write(archive_);

    EXPECT_EQ(ZipExtractor().extract(archive_, staging_), std::nullopt);
    // Comparing the complete set catches stray files as well as missing ones.
    EXPECT_EQ(
        listAll(staging_),
        (std::set<std::string>{"assetUpdate", "assetUpdate/res", "assetUpdate/res/empty",
                               "assetUpdate/res/config", "assetUpdate/res/config/downloadURL.json",
                               "assetUpdate/res/doll_img", "assetUpdate/res/doll_img/娃娃.png",
                               "assetUpdate/src", "assetUpdate/src/..main.lua"}));
    EXPECT_EQ(test::readAll(staging_ / "assetUpdate/res/config/downloadURL.json"),
              "{\"version\":\"2\"}");
    EXPECT_EQ(test::readAll(staging_ / "assetUpdate/res/doll_img/娃娃.png"),
              std::string(200'000, '\x7f'));
}

TEST_F(ZipExtractorTest, AHostilePackWritesNothingAnywhere) {
    // Most cases put this acceptable entry first. An extractor that wrote entries while still
    // checking later ones would leave it behind, and the listing would show it.
    const std::string good = "assetUpdate/res/ok.txt";
    // An absolute name that would land inside the sandbox if it were obeyed.
    const std::string absolute = (sandbox_ / "escaped").string();
    // Caps small enough to break with tiny archives. Each size or count case below is built to
    // exceed one of them while the others hold.
    UnpackLimits small;
    small.maxEntries = 5;
    small.maxEntrySize = 1000;
    small.maxTotalSize = 2000;

    // `make` writes the archive to the path it is given, so each case can also damage the bytes
    // after the builder has finished.
    struct Case {
        std::string label;
        std::function<void(const fs::path&)> make;
        UpdateError expected;
    };
    const std::vector<Case> cases = {
        {"../x", [&](auto& p) { ZipBuilder().file(good, "ok").file("../x", "x").write(p); },
         UpdateError::UnsafeEntry},
        {"a/../../x",
         [&](auto& p) { ZipBuilder().file(good, "ok").file("a/../../x", "x").write(p); },
         UpdateError::UnsafeEntry},
        {"absolute", [&](auto& p) { ZipBuilder().file(good, "ok").file(absolute, "x").write(p); },
         UpdateError::UnsafeEntry},
        {"..\\x", [&](auto& p) { ZipBuilder().file(good, "ok").file("..\\x", "x").write(p); },
         UpdateError::UnsafeEntry},
        {"C:x", [&](auto& p) { ZipBuilder().file(good, "ok").file("C:x", "x").write(p); },
         UpdateError::UnsafeEntry},
        {"sibling whose name extends the target's",
         [&](auto& p) { ZipBuilder().file(good, "ok").file("../staging-evil/x", "x").write(p); },
         UpdateError::UnsafeEntry},
        {"symlink then a file through it",
         [&](auto& p) {
             // The link points at the fixture's own sandbox. If it were created and followed, the
             // next entry would land at sandbox_/escaped, which the loop below looks for.
             ZipBuilder()
                 .file(good, "ok")
                 .symlink("assetUpdate/link", sandbox_.path().string())
                 .file("assetUpdate/link/escaped", "x")
                 .write(p);
         },
         UpdateError::UnsafeEntry},
        {"device",
         [&](auto& p) { ZipBuilder().file(good, "ok").device("assetUpdate/dev").write(p); },
         UpdateError::UnsafeEntry},
        {"empty component",
         [&](auto& p) { ZipBuilder().file(good, "ok").file("assetUpdate//x", "x").write(p); },
         UpdateError::UnsafeEntry},
        {"entry over the size cap",
         [&](auto& p) {
             // One byte over the 1000 allowed per entry, while the total of 1003 stays under 2000.
             ZipBuilder().file(good, "ok").file("big", std::string(1001, 'b')).write(p);
         },
         UpdateError::TooLarge},
        {"total over the cap",
         [&](auto& p) {
             // Four entries of at most 900 bytes pass the count and entry caps. The sum is 2 + 900
             // + 900 = 1802 after "b" and 2702 after "c", over the 2000 allowed in total.
             ZipBuilder()
                 .file(good, "ok")
                 .file("a", std::string(900, 'a'))
                 .file("b", std::string(900, 'b'))
                 .file("c", std::string(900, 'c'))
                 .write(p);
         },
         UpdateError::TooLarge},
        {"too many entries",
         [&](auto& p) {
             // Six one-byte files break only the limit of five entries.
             ZipBuilder b;
             for (int i = 0; i < 6; ++i) {
                 b.file("f" + std::to_string(i), "x");
             }
             b.write(p);
         },
         UpdateError::TooLarge},
        {"header that understates the size",
         [&](auto& p) {
             // The claimed 10 bytes fit each cap, while the real 5000 exceed the 1000 allowed per
             // entry, so trusting the header would let the entry in.
             ZipBuilder().file(good, "ok").file("liar", std::string(5000, 'L'), false).write(p);
             // The uncompressed size in the local header (offset 22) and the central
             // directory (offset 24) of the second entry claims 10 bytes.
             std::string data = test::readAll(p);
             const std::string local = "PK\x03\x04";
             const std::string central = "PK\x01\x02";
             for (size_t at = data.find(local); at != std::string::npos;
                  at = data.find(local, at + 4)) {
                 // The entry name begins 30 bytes into a local header and 46 bytes into a central
                 // one, which is how the second entry is told from the first.
                 if (data.compare(at + 30, 4, "liar") == 0) {
                     data.replace(at + 22, 4, littleEndian32(10));
                 }
             }
             // Both copies of the size are changed, so the two headers still agree with each other
             // and the mismatch is with the data alone.
             for (size_t at = data.find(central); at != std::string::npos;
                  at = data.find(central, at + 4)) {
                 if (data.compare(at + 46, 4, "liar") == 0) {
                     data.replace(at + 24, 4, littleEndian32(10));
                 }
             }
             std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
         },
         UpdateError::TooLarge},
        {"truncated",
         [&](auto& p) {
             ZipBuilder().file(good, "ok").file("b", std::string(800, 'b')).write(p);
             // A zip's directory is at its end, so cutting the file in half removes it.
             fs::resize_file(p, fs::file_size(p) / 2);
         },
         UpdateError::Uncompress},
        {"bad checksum",
         [&](auto& p) {
             // Stored without compression, the text appears literally in the archive and patch()
             // can find it. The recorded checksum still belongs to the lower-case text.
             ZipBuilder().file(good, "ok").file("assetUpdate/c.txt", "checksum me", false).write(p);
             patch(p, "checksum me", 0, "CHECKSUM ME");
         },
         UpdateError::Uncompress},
        {"not a zip at all", [&](auto& p) { test::writeAll(p, "<html>502 Bad Gateway</html>"); },
         UpdateError::Uncompress},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets its own folder, so leftovers of one cannot affect the listing of another.
        test::TempFolder sandbox;
        const fs::path archive = sandbox / "pack.zip";
        c.make(archive);
        // At this point the listing holds just pack.zip. An equal listing afterwards therefore
        // also rules out an empty staging folder and the staging-evil sibling.
        const auto before = listAll(sandbox.path());

        const auto failure = ZipExtractor(small).extract(archive, sandbox / "staging");
        // Fatal, because the lines below read through the optional and need it to hold a value.
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, c.expected) << failure->message;
        EXPECT_FALSE(failure->message.empty());
        EXPECT_EQ(listAll(sandbox.path()), before);
        // symlink_status() looks at the path itself, so even a link with a missing target would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox_ / "escaped")));
    }
}

TEST_F(ZipExtractorTest, AConfinedPackMayWriteOnlyInsideItsFolder) {
    // Default limits, with the second argument naming the one top folder that entries may use.
    const ZipExtractor confined(UnpackLimits{}, "assetUpdate");
    ZipBuilder().folder("assetUpdate/").file("assetUpdate/res/a.txt", "a").write(archive_);
    EXPECT_EQ(confined.extract(archive_, staging_), std::nullopt);

    // Files stored beside the update folder, such as the preferences, are out of reach.
    const std::string outside[] = {"prefs.json", "assetUpdate-old/a.txt", "assetUpdateres/a"};
    // Two of these names begin with the letters "assetUpdate" without being inside that folder.
    // Comparing prefixes without the following slash would let them through.
    for (const std::string& name : outside) {
        SCOPED_TRACE(name);
        test::TempFolder sandbox;
        ZipBuilder().file("assetUpdate/res/a.txt", "a").file(name, "x").write(sandbox / "p.zip");
        const auto failure = confined.extract(sandbox / "p.zip", sandbox / "staging");
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->code, UpdateError::UnsafeEntry) << failure->message;
        // The allowed entry came first in the pack, yet not even the staging folder may remain.
        EXPECT_FALSE(fs::exists(sandbox / "staging"));
    }
}

TEST(ZipExtractorNames, OnlyPlainRelativePathsPass) {
    // Dots are refused only as a whole component: "..name" and "a..b/c" pass, while "a/.." fails
    // although it would not leave the folder. Backslashes, drive prefixes and control characters
    // such as a newline fail on this platform too.
    const std::pair<std::string, bool> cases[] = {
        {"assetUpdate/res/a.png", true},
        {"assetUpdate/", true},
        {"娃娃.png", true},
        {"..name", true},
        {"a..b/c", true},
        {"", false},
        {"/", false},
        {"/etc/passwd", false},
        {"..", false},
        {"../x", false},
        {"a/../../x", false},
        {"a/..", false},
        {"./x", false},
        {"a//b", false},
        {"..\\x", false},
        {"a\\b", false},
        {"C:x", false},
        {"C:/x", false},
        {"a\nb", false},
    };
    for (const auto& [name, safe] : cases) {
        // nameProblem() returns a description of what is wrong, so an empty result means the name
        // passes.
        EXPECT_EQ(!ZipExtractor::nameProblem(name).has_value(), safe) << name;
    }
}

TEST_F(ZipExtractorTest, AnExistingStagingFolderIsLeftAlone) {
    ZipBuilder().file("a.txt", "new").write(archive_);
    // The pack holds the same name with other content, so an overwrite would show up as "new".
    test::writeAll(staging_ / "a.txt", "old");
    const auto failure = ZipExtractor().extract(archive_, staging_);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->code, UpdateError::CreateFile);
    EXPECT_EQ(test::readAll(staging_ / "a.txt"), "old");
}

}  // namespace
}  // namespace pelora
