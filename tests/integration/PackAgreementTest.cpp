/*
 * Holds the demo server's pack publishing against the app's unpacking, so a change to either
 * side's rules shows up here. One test sends files through both: a source folder is written,
 * published into the pack store, extracted into a phone folder and compared byte for byte. The
 * other compares the two sets of limits, then puts a list of names to both name checks and expects
 * the same verdict.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/net/ResourcePackUpdater.h"
#include "platform/net/ZipExtractor.h"
#include "server/PackStore.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The demo server publishes what the app's start-up installs: the two sides agree on the
// limits, on which names a pack may hold, and a published pack unpacks whole.
TEST(PackAgreement, APublishedPackUnpacksWithTheAppsOwnRules) {
    // The process id keeps test processes that run side by side out of each other's folder.
    const fs::path root =
        fs::temp_directory_path() / ("pelora-pack-agreement-" + std::to_string(::getpid()));
    // A failed ASSERT below returns before the closing clean-up, so leftovers under a reused
    // process id are cleared first.
    fs::remove_all(root);
    // Each entry strains one thing: non-ASCII text and names, 5000 equal non-ASCII bytes, an empty
    // file and nested folders.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"res/layouts/AboutLayer.json", R"({"text":"关于我们"})"},
        {"res/Normal/娃娃.png", std::string(5000, '\x89')},
        {"res/config/empty.txt", ""},
        {"src/deep/er/and/deeper/file.txt", "deep"},
    };
    for (const auto& [name, bytes] : files) {
        fs::create_directories((root / "source" / name).parent_path());
        std::ofstream(root / "source" / name, std::ios::binary) << bytes;
    }
    fs::create_directories(root / "data");
    server::PackStore packs(root / "data");
    const auto pack = packs.publish(root / "source", "9", {"ios"}, false, "now");

    const auto problem = ZipExtractor(UnpackLimits{}, "assetUpdate")
                             .extract(packs.folder() / pack.file, root / "phone");
    ASSERT_FALSE(problem) << problem->message;
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(readFile(root / "phone" / "assetUpdate" / name), bytes) << name;
    fs::remove_all(root);
}

TEST(PackAgreement, TheServerRefusesExactlyTheNamesAndSizesTheAppRefuses) {
    const server::PackLimits server;
    const UnpackLimits app;
    EXPECT_EQ(server.maxEntries, app.maxEntries);
    EXPECT_EQ(server.maxFileBytes, app.maxEntrySize);
    EXPECT_EQ(server.maxUnpackedBytes, app.maxTotalSize);
    EXPECT_EQ(server.maxPackBytes, ResourcePackUpdater::Settings{}.maxPackageSize);

    const std::vector<std::string> names = {
        "res/a.png", "res/娃娃.png", "res/a b.png", "res/.hidden", "res/..x",  "",
        "/res/a",    "res//a",       "res/./a",     "res/../a",    "res/a\\b", "c:/a",
        "res/a:b",   "res/a\tb",     "res/a\x7f",   "res/a/",      "..",       ".",
    };
    for (const std::string& name : names) {
        // A name ending in a slash is expected to be refused by the server whatever the extractor
        // says of it, so "res/a/" must fail on the server's side.
        EXPECT_EQ(
            server::PackStore::nameProblem(name).has_value(),
            ZipExtractor::nameProblem(name).has_value() || (name.ends_with('/') && !name.empty()))
            << '"' << name << '"';
    }
}

}  // namespace
}  // namespace pelora
