/*
 * Exercises publishing of update packs against real folders and zips on disk, first through
 * PackStore and then through the PackAdmin command line. The fixture builds a small source tree
 * and an empty data folder, and the tests publish from one into the other, then look at the
 * outcome from several sides: the returned Pack, the zip's contents, the version and pack replies,
 * and the names left in the store's folder. Order matters in the tests that publish more than
 * once, because a later publish removes a zip that no platform uses any more.
 */
#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/PackAdmin.h"
#include "server/PackStore.h"
#include "tests/server/ServerTestSupport.h"

namespace pelora::server::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kBoth = {"android", "ios"};

// Creates missing parent folders and replaces the contents of an existing file, so tests also use
// it to edit the source tree between publishes. The stream is a temporary that closes at the end
// of its statement, so the bytes are in the file before the next publish reads it.
void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Name → bytes of every file entry of a zip.
std::map<std::string, std::string> zipContents(const fs::path& zipFile) {
    std::map<std::string, std::string> out;
    int code = 0;
    zip_t* archive = zip_open(zipFile.c_str(), ZIP_RDONLY, &code);
    if (!archive) {
        // A non-fatal failure, since gtest's fatal assertions cannot be used in a function that
        // returns a value; the caller then compares against an empty map.
        ADD_FAILURE() << zipFile << " is no zip";
        return out;
    }
    // Folder entries are included too: they have size 0 and so map to an empty string, which is
    // how "assetUpdate/" shows up in the expectations.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // Sized from the entry's recorded length and filled with zeros, so a short read leaves
        // zeros behind and the comparison with the expected bytes fails.
        std::string bytes(stat.size, '\0');
        if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            zip_fread(file, bytes.data(), bytes.size());
            zip_fclose(file);
        }
        // The name belongs to the archive, so it is copied into the map before the archive is
        // released.
        out[stat.name] = bytes;
    }
    // Releases the archive without writing anything back, which is all a read-only look needs.
    zip_discard(archive);
    return out;
}

// Lists whatever lies directly in the folder, not just zips, so a leftover temporary file shows up
// in a before-and-after comparison.
std::set<std::string> packFiles(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Gives each test its own temporary folder, with the source tree and the store's data as siblings
// inside it, so nothing published in one test is seen by another.
class PackStoreTest : public ::testing::Test {
  protected:
    fs::path source() const { return dir_.path() / "source"; }
    fs::path data() const { return dir_.path() / "data"; }

    // The sizes are relied on further down: 14 bytes of JSON, 3000 of image and 1 of text, 3015 in
    // all.
    void SetUp() override {
        write(source() / "res" / "layouts" / "AboutLayer.json", R"({"text":"new"})");
        write(source() / "res" / "Normal" / "logo.png", std::string(3000, 'p'));
        write(source() / "src" / "config.txt", "x");
        fs::create_directories(data());
    }

    TempDir dir_;
};

TEST_F(PackStoreTest, PublishesTheFolderUnderTheUpdateFolderAndOffersItsVersion) {
    PackStore packs(data());
    EXPECT_EQ(packs.versionReply("ios").status, 404) << "nothing is published yet";

    const PackStore::Pack pack = packs.publish(source(), "1.0.2", kBoth, false, "now");
    EXPECT_EQ(pack.files, 3u);
    EXPECT_EQ(pack.unpackedBytes, 14u + 3000u + 1u);
    // The zip has one entry for the top folder and one for each file; res, src and their
    // subfolders get no entries of their own. Comparing whole maps also catches an unexpected
    // extra entry.
    EXPECT_EQ(zipContents(packs.folder() / pack.file),
              (std::map<std::string, std::string>{
                  {"assetUpdate/", ""},
                  {"assetUpdate/res/Normal/logo.png", std::string(3000, 'p')},
                  {"assetUpdate/res/layouts/AboutLayer.json", R"({"text":"new"})"},
                  {"assetUpdate/src/config.txt", "x"}}));

    for (const std::string& platform : kBoth) {
        const FileReply version = packs.versionReply(platform);
        ASSERT_EQ(version.status, 200) << platform;
        EXPECT_EQ(nlohmann::json::parse(*version.bytes),
                  (nlohmann::json{{"version", "1.0.2"}, {"isDeleteOld", false}}));
        const FileReply zip = packs.packReply(platform, "");
        ASSERT_EQ(zip.status, 200);
        EXPECT_EQ(zip.contentType, "application/zip");
        EXPECT_EQ(zip.size(), pack.packBytes);
        ASSERT_NE(zip.header("ETag"), nullptr);
        // Handing the reply's own ETag back as the tag already held turns the answer into 304.
        EXPECT_EQ(packs.packReply(platform, *zip.header("ETag")).status, 304);
    }
    // A second store built on the same folder has no memory of the publish, so it can know the
    // pack solely from what was written to disk.
    EXPECT_EQ(PackStore(data()).current("android")->sha256, pack.sha256) << "kept on disk";
}

TEST_F(PackStoreTest, ANewPackReplacesTheOldOneButADownloadInFlightFinishesWithTheOldOne) {
    PackStore packs(data());
    const PackStore::Pack first = packs.publish(source(), "1", kBoth, false, "t1");
    const FileReply inFlight = packs.packReply("ios", "");
    // Read before the second publish, which deletes this zip; afterwards there would be nothing
    // left to compare the reply with.
    const std::string firstBytes = [&] {
        std::ifstream in(packs.folder() / first.file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();

    write(source() / "res" / "layouts" / "AboutLayer.json", R"({"text":"newer"})");
    const PackStore::Pack second = packs.publish(source(), "2", kBoth, true, "t2");
    EXPECT_EQ(nlohmann::json::parse(*packs.versionReply("android").bytes),
              (nlohmann::json{{"version", "2"}, {"isDeleteOld", true}}));
    EXPECT_EQ(packFiles(packs.folder()).count(first.file), 0u) << "the old zip is gone";
    EXPECT_EQ(packFiles(packs.folder()).count(second.file), 1u);
    ASSERT_TRUE(inFlight.file);
    // By now the zip's name is gone from the folder, so the reply has to deliver its bytes without
    // looking the file up again.
    EXPECT_EQ(inFlight.file->readAll(), firstBytes) << "the reply begun goes on with its pack";

    // One platform alone: the other keeps what it had, and its zip stays.
    write(source() / "res" / "layouts" / "AboutLayer.json", R"({"text":"android only"})");
    const PackStore::Pack third = packs.publish(source(), "3", {"android"}, false, "t3");
    EXPECT_EQ(packs.current("android")->version, "3");
    EXPECT_EQ(packs.current("ios")->version, "2");
    // Version 2 is no longer current for android but still is for ios, so its zip has to survive
    // next to that of version 3.
    EXPECT_EQ(packFiles(packs.folder()).count(second.file), 1u);
    EXPECT_EQ(packFiles(packs.folder()).count(third.file), 1u);
}

TEST_F(PackStoreTest, RefusesWhatTheAppWouldRefuseNamingTheFileAndPublishesNothing) {
    // Limits chosen so that the unspoiled tree fits (largest file 3000 bytes, 3015 bytes in all,
    // four zip entries) and one small addition crosses a single line, as with 3015 + 1990 = 5005
    // bytes against 5000.
    PackLimits small;
    small.maxFileBytes = 4000;
    small.maxUnpackedBytes = 5000;
    small.maxEntries = 6;
    struct Case {
        const char* what;
        // Damages the case's own copy of the source after version 1 has been published from it;
        // the version cases leave the folder as it is.
        std::function<void(const fs::path&)> spoil;
        const char* version;
        std::string expected;  // in the message
    };
    // Expected texts are fragments of the message. Bytes that do not print appear escaped in it,
    // so the tab in a file name, byte 9, is looked for as \x09.
    const std::vector<Case> cases = {
        {"a link to a file",
         [](const fs::path& s) { fs::create_symlink("/etc/passwd", s / "res" / "passwd"); }, "2",
         "\"res/passwd\" is a link"},
        {"a link to a folder",
         [](const fs::path& s) { fs::create_directory_symlink("/etc", s / "res" / "etc"); }, "2",
         "\"res/etc\" is a link"},
        {"a linked top folder",
         [](const fs::path& s) {
             // The real folder moves out of the source first, because a link cannot be created
             // under a name that is still taken.
             fs::rename(s / "src", s.parent_path() / "elsewhere");
             fs::create_directory_symlink(s.parent_path() / "elsewhere", s / "src");
         },
         "2", "\"src\" is a link"},
        {"a pipe", [](const fs::path& s) { ::mkfifo((s / "res" / "pipe").c_str(), 0644); }, "2",
         "\"res/pipe\" is not a plain file"},
        {"a file beside src and res", [](const fs::path& s) { write(s / "README", "x"); }, "2",
         "\"README\""},
        {"a backslash", [](const fs::path& s) { write(s / "res" / "a\\b.png", "x"); }, "2",
         "\"res/a\\b.png\": backslash"},
        {"a colon", [](const fs::path& s) { write(s / "res" / "c:d.png", "x"); }, "2",
         "\"res/c:d.png\": colon"},
        {"a name that is not UTF-8",
         [](const fs::path& s) { write(s / "res" / "bad\xff.png", "x"); }, "2",
         "\"res/bad\\xff.png\": the name is not UTF-8"},
        {"two names that differ only in case",
         [](const fs::path& s) { write(s / "res" / "Normal" / "Logo.PNG", "x"); }, "2",
         "\"res/Normal/Logo.PNG\" and \"res/Normal/logo.png\" differ only in case"},
        {"a folder without src or res",
         [](const fs::path& s) {
             fs::remove_all(s / "src");
             fs::remove_all(s / "res");
         },
         "2", "holds neither src/ nor res/"},
        {"a control character", [](const fs::path& s) { write(s / "res" / "tab\there", "x"); }, "2",
         "\"res/tab\\x09here\": control character"},
        {"a file over the size limit",
         [](const fs::path& s) { write(s / "res" / "big.bin", std::string(4001, 'b')); }, "2",
         "\"res/big.bin\" has 4001 bytes"},
        {"too many bytes in all",
         [](const fs::path& s) { write(s / "res" / "more.bin", std::string(1990, 'm')); }, "2",
         "more than 5000 bytes"},
        {"too many entries",
         [](const fs::path& s) {
             // Three more files make six, and the "assetUpdate/" entry brings the zip to seven,
             // one past the limit of 6.
             for (int i = 0; i < 3; ++i)
                 write(s / "res" / ("n" + std::to_string(i)), "n");
         },
         "2", "more than 6 entries"},
        {"an empty version", [](const fs::path&) {}, "", "the version must be"},
        {"a version with a slash", [](const fs::path&) {}, "../2", "the version must be"},
        {"the current version again", [](const fs::path&) {}, "1", "already"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path folder = dir.path() / "source";
        // A fresh copy for each case keeps one case's damage out of the next.
        fs::copy(source(), folder, fs::copy_options::recursive);
        PackStore packs(dir.path(), small);
        packs.publish(folder, "1", kBoth, false, "t1");
        const std::set<std::string> before = packFiles(packs.folder());
        c.spoil(folder);
        try {
            // Asks for deleteOld true where version 1 had false, so a refused publish that still
            // changed the current record would be noticed below, even in the case that repeats
            // version 1.
            packs.publish(folder, c.version, kBoth, true, "t2");
            ADD_FAILURE() << "published";
        } catch (const PackError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_EQ(packs.current("ios")->version, "1");
        EXPECT_FALSE(packs.current("ios")->deleteOld);
        EXPECT_EQ(packFiles(packs.folder()), before) << "no zip or leftover added";
    }
}

// An existing but empty res/ is enough to publish, unlike a folder with neither src nor res, which
// is refused. The result holds just the top folder entry.
TEST_F(PackStoreTest, AnEmptyFolderIsAPackThatTakesPhonesBackToThePackagedFiles) {
    TempDir dir;
    fs::create_directories(dir.path() / "empty" / "res");
    PackStore packs(data());
    const PackStore::Pack pack = packs.publish(dir.path() / "empty", "rollback", kBoth, true, "t");
    EXPECT_EQ(pack.files, 0u);
    EXPECT_EQ(zipContents(packs.folder() / pack.file),
              (std::map<std::string, std::string>{{"assetUpdate/", ""}}));
}

TEST_F(PackStoreTest, TheAdminCommandsSayWhatTheyDidAndRefuseMistypes) {
    // Runs one command on the fixture's data folder with a fixed time and fresh streams, so the
    // captured text comes from that call alone.
    auto run = [&](const std::vector<std::string>& args, std::string* out = nullptr,
                   std::string* err = nullptr) {
        std::ostringstream o, e;
        const int status = PackAdmin::run(data().string(), args, "2027-01-03 10:00:00", o, e);
        if (out)
            *out = o.str();
        if (err)
            *err = e.str();
        return status;
    };
    std::string out, err;
    EXPECT_EQ(run({"list-packs"}, &out), 0);
    EXPECT_EQ(out, "android: no pack published\nios: no pack published\n");
    EXPECT_EQ(run({"publish-pack", source().string(), "--version", "7", "--platform", "ios",
                   "--delete-old"},
                  &out),
              0);
    EXPECT_NE(out.find("published version 7 for ios (phones delete their old update first): 3 "
                       "files"),
              std::string::npos)
        << out;
    EXPECT_EQ(run({"list-packs"}, &out), 0);
    EXPECT_NE(out.find("android: no pack published\nios: version 7, isDeleteOld true, 3 files"),
              std::string::npos)
        << out;

    // Status 2 marks a command line that is wrong in itself, such as a missing version or an
    // unknown platform; status 1 marks a well-formed command that could not be carried out.
    EXPECT_EQ(run({"publish-pack", source().string()}, nullptr, &err), 2) << "no version";
    EXPECT_EQ(run({"publish-pack", source().string(), "--version", "8", "--platform", "web"},
                  nullptr, &err),
              2);
    EXPECT_NE(err.find("android, ios or all"), std::string::npos);
    EXPECT_EQ(
        run({"publish-pack", (dir_.path() / "nowhere").string(), "--version", "8"}, nullptr, &err),
        1);
    EXPECT_NE(err.find("nothing published"), std::string::npos) << err;
    std::ostringstream o, e;
    // Called directly because the helper above is tied to the existing data folder. Even a command
    // that merely lists must fail here and leave the missing folder uncreated.
    EXPECT_EQ(PackAdmin::run((dir_.path() / "typo").string(), {"list-packs"}, "t", o, e), 1);
    EXPECT_FALSE(fs::exists(dir_.path() / "typo")) << "a mistyped folder is not made";
}

}  // namespace
}  // namespace pelora::server::testing
