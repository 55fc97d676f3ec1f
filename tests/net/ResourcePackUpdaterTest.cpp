/*
 * Drives ResourcePackUpdater from download to installed files, with a local HTTP server as its
 * source and a temporary folder as its storage. A test puts the bytes of a zip into served_, the
 * catch-all route hands them out by name, and the updater's callbacks write what happened into an
 * Outcome while the test waits on queue_. Snapshots of the storage folder then show what was
 * installed or that nothing changed. The server's handlers read served_ without a lock, so it is
 * filled before the request that needs it is sent. A separate route stalls in mid-reply for the
 * cancellation test.
 */
#include "platform/net/ResourcePackUpdater.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "platform/net/CurlHttpClient.h"
#include "tests/net/LocalServer.h"
#include "tests/net/ZipBuilder.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/MainQueue.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file under `folder` with its content ("/" after a folder's name).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    // The iterator does not enter linked folders by default, so even a link to / that got
    // installed would be one more entry and not a walk through the whole disk.
    for (auto it = fs::recursive_directory_iterator(folder);
         it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).string();
        if (it->is_directory()) {
            files[name + "/"] = "";
        } else {
            files[name] = test::readAll(it->path());
        }
    }
    return files;
}

// The outcome of one update, as the callbacks told it.
struct Outcome {
    std::vector<int> progress;
    std::optional<UpdateError> error;
    std::string message;
    // Counted rather than flagged, so that run() notices a success reported twice.
    int successes = 0;
    bool ended() const { return error.has_value() || successes > 0; }
};

class ResourcePackUpdaterTest : public ::testing::Test {
  protected:
    ResourcePackUpdaterTest() {
        // Routes match in the order they are added.
        server_.server().Get("/stall.zip", [this](const httplib::Request&, httplib::Response& res) {
            // Announces 1,000,000 bytes but sends 1000. The provider is called again with offset
            // 1000, waits there, and then returns false, which ends the reply short of its length.
            res.set_content_provider(1'000'000, "application/zip",
                                     [this](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(std::string(1000, 'z').data(), 1000);
                                             return true;
                                         }
                                         std::unique_lock lock(mutex_);
                                         // Checks release_ before it sleeps, so a release that
                                         // came earlier is not missed; the 10 s limit frees the
                                         // handler even if no release comes.
                                         released_.wait_for(lock, 10s, [this] { return release_; });
                                         return false;
                                     });
        });
        // The captured name has no leading slash: a request for /pack.zip looks up "pack.zip".
        // This route also matches /stall.zip, so it has to come after the one above, or the
        // stalling download would get a 404.
        server_.server().Get("/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
            const auto it = served_.find(req.matches[1]);
            if (it == served_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        // Files already installed by an earlier update.
        test::writeAll(storage_ / "assetUpdate/res/config/viewInfoConfig.json", "old theme");
        test::writeAll(storage_ / "assetUpdate/res/layouts/HudLayer.json", "kept layout");
    }
    // Runs before the members are destroyed. Without the release, server_ would wait in its own
    // destructor for a stalled handler, for up to 10 s.
    ~ResourcePackUpdaterTest() override {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
    }

    void serveFile(const std::string& name, const fs::path& file) {
        served_[name] = test::readAll(file);
    }

    // The callbacks keep a reference to `outcome`, so it has to outlive the updater: callers
    // declare it first.
    std::unique_ptr<ResourcePackUpdater> makeUpdater(const std::string& pack, Outcome& outcome,
                                                     ResourcePackUpdater::Settings settings = {}) {
        auto updater =
            std::make_unique<ResourcePackUpdater>(queue_.poster(), server_.url("/" + pack),
                                                  server_.url("/version.json"), storage_, settings);
        updater->setProgressCallback([&outcome](int p) { outcome.progress.push_back(p); });
        updater->setErrorCallback([&outcome](UpdateError code, const std::string& message) {
            outcome.error = code;
            outcome.message = message;
        });
        updater->setSuccessCallback([&outcome] { ++outcome.successes; });
        return updater;
    }

    // Runs one update to its end and checks what holds for success and failure alike: a second
    // update() is refused while one runs, and isUpdating() is false again once the result has
    // arrived.
    Outcome run(const std::string& pack, ResourcePackUpdater::Settings settings = {}) {
        Outcome outcome;
        auto updater = makeUpdater(pack, outcome, settings);
        EXPECT_TRUE(updater->update());
        EXPECT_TRUE(updater->isUpdating());
        EXPECT_FALSE(updater->update()) << "a second update while one runs";
        EXPECT_TRUE(queue_.runUntil([&] { return outcome.ended(); }));
        EXPECT_FALSE(updater->isUpdating());
        // Nothing more arrives after the result.
        queue_.runUntil([] { return false; }, 100ms);
        // A success together with an error, or two successes, would add up to 2.
        EXPECT_EQ(outcome.successes + (outcome.error ? 1 : 0), 1);
        return outcome;
    }

    test::TempFolder folder_;
    fs::path storage_ = folder_ / "data";
    std::map<std::string, std::string> served_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
    // Declared after the map, mutex and condition variable that its handlers use, so it is
    // destroyed, and its thread joined, before they are.
    test::LocalServer server_;
    test::MainQueue queue_;
};

TEST_F(ResourcePackUpdaterTest, APackMadeByZipIsInstalledOverTheUpdateFolderKeepingOtherFiles) {
    // The pack as the release tooling makes it, with the standard zip tool.
    const fs::path source = folder_ / "release";
    test::writeAll(source / "assetUpdate/res/config/viewInfoConfig.json", "new theme");
    test::writeAll(source / "assetUpdate/res/doll_img/bear.png", std::string(300'000, 'b'));
    test::writeAll(source / "assetUpdate/src/main.lua", "-- new code");
    // Zipping from inside the release folder makes the entry names start with assetUpdate/ instead
    // of a path on this machine. The archive lands one level up, in folder_, outside the tree
    // being packed.
    const std::string zip = "cd " + source.string() + " && zip -qr ../pack.zip assetUpdate";
    ASSERT_EQ(std::system(zip.c_str()), 0);
    serveFile("pack.zip", folder_ / "pack.zip");
    served_["version.json"] = R"({"version": "1.0.7", "isDeleteOld": false})";

    // The caller reads the version file itself and decides to update.
    CurlHttpClient http(queue_.poster());
    std::optional<HttpResponse> version;
    http.get(server_.url("/version.json"), [&](const HttpResponse& r) { version = r; });
    ASSERT_TRUE(queue_.runUntil([&] { return version.has_value(); }));
    ASSERT_EQ(version->status, 200);
    EXPECT_EQ(nlohmann::json::parse(version->body).at("version"), "1.0.7");

    ResourcePackUpdater::Settings confined;
    // Every entry of this pack lies under assetUpdate/, so the limit must let it pass; beside.zip
    // in the next test has an entry that does not.
    confined.confinedTo = "assetUpdate";
    const Outcome outcome = run("pack.zip", confined);
    EXPECT_EQ(outcome.successes, 1) << outcome.message;
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_EQ(outcome.progress.back(), 100);
    // Sorted alone would accept repeats: 10, 10, 100 passes here but makes a set of two from three
    // values. With the check below, the percentages must rise strictly.
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_EQ(std::set<int>(outcome.progress.begin(), outcome.progress.end()).size(),
              outcome.progress.size())
        << "each percentage once";

    const auto files = snapshot(storage_);
    const std::map<std::string, std::string> expected = {
        {"assetUpdate/", ""},
        {"assetUpdate/res/", ""},
        {"assetUpdate/res/config/", ""},
        {"assetUpdate/res/config/viewInfoConfig.json", "new theme"},
        {"assetUpdate/res/layouts/", ""},
        {"assetUpdate/res/layouts/HudLayer.json", "kept layout"},
        {"assetUpdate/res/doll_img/", ""},
        {"assetUpdate/res/doll_img/bear.png", std::string(300'000, 'b')},
        {"assetUpdate/src/", ""},
        {"assetUpdate/src/main.lua", "-- new code"},
    };
    EXPECT_EQ(files, expected) << "no working files are left behind either";
}

TEST_F(ResourcePackUpdaterTest, AFailedUpdateLeavesTheStorageFolderAsItWas) {
    // The ordinary file comes before the link, so an updater that installed entries as it read
    // them would already have replaced the theme when it met the link.
    test::ZipBuilder()
        .file("assetUpdate/res/config/viewInfoConfig.json", "evil theme")
        .symlink("assetUpdate/res/link", "/")
        .write(folder_ / "hostile.zip");
    serveFile("hostile.zip", folder_ / "hostile.zip");
    // A zip keeps its directory of entries at the end, so the first half of one cannot be opened
    // as an archive.
    served_["broken.zip"] = served_["hostile.zip"].substr(0, served_["hostile.zip"].size() / 2);
    test::ZipBuilder()
        .file("assetUpdate/big.bin", std::string(5000, 'x'), false)
        .write(folder_ / "big.zip");
    serveFile("big.zip", folder_ / "big.zip");

    // prefs.json sits beside assetUpdate/, not in it: harmless as a path, but outside the folder
    // the pack is confined to.
    test::ZipBuilder()
        .file("assetUpdate/res/a.txt", "a")
        .file("prefs.json", "{\"userToken\": \"stolen\"}")
        .write(folder_ / "beside.zip");
    serveFile("beside.zip", folder_ / "beside.zip");

    // Ten files, then a file where the device has the folder res/, then ten more: the
    // clash must be found before the first file moves.
    test::ZipBuilder clash;
    for (int i = 0; i < 10; ++i)
        clash.file("assetUpdate/a" + std::to_string(i) + ".txt", "a");
    clash.file("assetUpdate/res", "a file over a folder");
    for (int i = 0; i < 10; ++i)
        clash.file("assetUpdate/b" + std::to_string(i) + ".txt", "b");
    clash.write(folder_ / "clash.zip");
    serveFile("clash.zip", folder_ / "clash.zip");

    ResourcePackUpdater::Settings small;
    small.maxPackageSize = 2000;
    ResourcePackUpdater::Settings confined;
    confined.confinedTo = "assetUpdate";
    struct Case {
        std::string pack;
        UpdateError expected;
        ResourcePackUpdater::Settings settings;
    };
    // missing.zip is never put into served_, so the server answers 404. The entries of clash.zip
    // all stay within assetUpdate, so that pack passes the confinement and must fail on the clash
    // itself.
    const Case cases[] = {
        {"hostile.zip", UpdateError::UnsafeEntry, {}},
        {"broken.zip", UpdateError::Uncompress, {}},
        {"missing.zip", UpdateError::Network, {}},
        {"big.zip", UpdateError::TooLarge, small},
        {"beside.zip", UpdateError::UnsafeEntry, confined},
        {"clash.zip", UpdateError::CreateFile, confined},
    };
    // Taken once for all the packs: a change left by one of them would also fail the cases after
    // it.
    const auto before = snapshot(storage_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack);
        const Outcome outcome = run(c.pack, c.settings);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(*outcome.error, c.expected) << outcome.message;
        EXPECT_EQ(snapshot(storage_), before);
    }
}

TEST_F(ResourcePackUpdaterTest, AnAddressThatDoesNotAnswerFailsWithANetworkError) {
    ResourcePackUpdater::Settings settings;
    settings.connectTimeout = 500ms;
    Outcome outcome;
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(test::unusedPort()) + "/pack.zip";
    ResourcePackUpdater updater(queue_.poster(), refused, "", storage_, settings);
    // A second updater, made without settings and never started, shows the default timeout.
    EXPECT_EQ(ResourcePackUpdater(queue_.poster(), "", "", storage_).settings().connectTimeout, 3s);
    // No success callback is set, so ended() can become true through an error alone.
    updater.setErrorCallback([&](UpdateError code, const std::string&) { outcome.error = code; });
    ASSERT_TRUE(updater.update());
    ASSERT_TRUE(queue_.runUntil([&] { return outcome.ended(); }));
    EXPECT_EQ(outcome.error, UpdateError::Network);
}

TEST_F(ResourcePackUpdaterTest, DestroyingTheUpdaterMidDownloadCancelsItSilently) {
    const auto before = snapshot(storage_);
    // Lives outside the inner block because the callbacks refer to it and it is read after the
    // updater is gone.
    Outcome outcome;
    {
        auto updater = makeUpdater("stall.zip", outcome);
        ASSERT_TRUE(updater->update());
        // Wait until the first bytes arrived, then leave while the server holds the rest.
        ASSERT_TRUE(queue_.runUntil([&] { return !outcome.progress.empty(); }));
        // The download must still be under way here, or the end of the block would cancel nothing.
        ASSERT_FALSE(outcome.ended());
    }
    // The condition never holds, so this waits the full 200 ms and gives a late callback the
    // chance to show itself. The server is still stalling then, as the release comes with the
    // fixture's destructor.
    queue_.runUntil([] { return false; }, 200ms);
    EXPECT_FALSE(outcome.ended());
    EXPECT_EQ(snapshot(storage_), before) << "the partial download is removed";
}

TEST_F(ResourcePackUpdaterTest, ASuccessCallbackMayDestroyTheUpdater) {
    test::ZipBuilder().file("assetUpdate/a.txt", "a").write(folder_ / "small.zip");
    serveFile("small.zip", folder_ / "small.zip");
    Outcome outcome;
    auto updater = makeUpdater("small.zip", outcome);
    // Replaces the callback set by makeUpdater(). The count goes up before reset(), since
    // destroying the updater may destroy this callback with its captures, and nothing captured
    // should be used after that.
    updater->setSuccessCallback([&] {
        ++outcome.successes;
        updater.reset();
    });
    ASSERT_TRUE(updater->update());
    ASSERT_TRUE(queue_.runUntil([&] { return outcome.ended(); }));
    // Null proves that the updater was destroyed from within its own callback; the file read below
    // shows that the pack was in place all the same.
    EXPECT_EQ(updater, nullptr);
    EXPECT_EQ(test::readAll(storage_ / "assetUpdate/a.txt"), "a");
}

}  // namespace
}  // namespace pelora
