/*
 * Takes start-up through a complete update with a local HTTP server, libcurl, a pack made by the
 * zip tool and a real folder on disk. Each test builds the pack, serves it with a version file,
 * points the packaged configuration at the server and then draws frames until start-up hands over
 * to the main scene. Frames matter because results reach the main thread through the director's
 * queue. The first test looks at the installed files and the stored version; the second holds the
 * download half way to examine the loading bar and the traced percentages.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "native/desktop/DesktopNativeBridge.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/render/Renderer.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/Startup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/TraceSink.h"
#include "tests/net/LocalServer.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// Binary mode matters on platforms that translate line ends, since this also reads the zip pack.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole update path for real: a local update server, libcurl, a pack made by the
// standard zip tool, libzip unpacking it, and start-up deciding and handing over.
TEST(StartupIntegration, InstallsANewPackFromARealServerThenHandsOverOnce) {
    const fs::path root =
        fs::temp_directory_path() / ("pelora-startup-it-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path packSource = root / "pack";
    fs::create_directories(packSource / "assetUpdate" / "res" / "config");
    std::ofstream(packSource / "assetUpdate" / "res" / "config" / "greeting.txt")
        << "from the update";
    // Changing into the folder first makes the entry names start with assetUpdate/ and not with
    // the temporary path. The pack is written one level up, outside the tree being zipped.
    const std::string zip = "cd '" + packSource.string() + "' && zip -qr ../pack.zip assetUpdate";
    ASSERT_EQ(std::system(zip.c_str()), 0) << "the zip tool is installed by scripts/setup";
    const std::string pack = readFile(root / "pack.zip");

    test::LocalServer server;
    // "v7" differs from the "v6" stored below, which gives start-up a reason to fetch the pack.
    server.server().Get("/ios/version.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"v7","isDeleteOld":false})", "application/json");
    });
    // The handler refers to `pack` without copying it. The string is declared before the server
    // and so outlives it.
    server.server().Get("/ios/pack.zip", [&pack](const httplib::Request&, httplib::Response& res) {
        res.set_content(pack, "application/zip");
    });

    fs::create_directories(root / "res" / "config");
    // The addresses come from the server object, so this file can be written only once the server
    // exists.
    std::ofstream(root / "res" / "config" / "downloadURL.json")
        << R"({"hotupdate_ios_txt":")" << server.url("/ios/version.json")
        << R"(","hotupdate_ios_zip":")" << server.url("/ios/pack.zip")
        << R"(","hotupdate_android_txt":"","hotupdate_android_zip":""})";
    // The pack holds a file of the same name, so the text read at the end tells which copy is
    // found first.
    std::ofstream(root / "res" / "config" / "greeting.txt") << "packaged";

    // A file an earlier update installed, which this pack does not contain, must stay.
    fs::create_directories(root / "data" / "assetUpdate" / "res");
    std::ofstream(root / "data" / "assetUpdate" / "res" / "earlier.txt") << "kept";

    test::HeadlessApp app;
    FileUtils files(root / "data");
    // At the outset only the packaged folder is searched. Reading the updated greeting.txt and
    // earlier.txt by their short names works later only if the installed folder has been added,
    // ahead of this one.
    files.setSearchPaths({root / "res"});
    auto prefs = Preferences::inMemory();
    prefs->setString("saveUpdateVersion", "v6");
    RecordingNativeBridge native;
    auto poster = [&app](std::function<void()> task) { app.director().post(std::move(task)); };
    CurlHttpClient http(poster);
    AppContext context({*prefs, files, native, app.director(), &http});
    int handOvers = 0;
    // The last argument stands in for building the main scene: it counts its calls and returns an
    // empty scene.
    auto startup = std::make_shared<Startup>(context, http, packUpdateStarter(poster), [&] {
        ++handOvers;
        return Scene::create();
    });
    startup->run();

    // Real transfers take real time: run frames until the main scene is up (or give up).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The pause gives the transfer time between frames, and the deadline turns a lost reply into a
    // failed check instead of an endless wait.
    while (handOvers == 0 && std::chrono::steady_clock::now() < deadline) {
        app.frame(1.0 / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One more second of frames, so that a second hand-over would have time to happen and be
    // counted.
    app.advance(1.0);

    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(prefs->getString("saveUpdateVersion"), "v7");
    EXPECT_EQ(files.getStringFromFile("config/greeting.txt"), "from the update");
    EXPECT_EQ(files.getStringFromFile("earlier.txt"), "kept");
    startup.reset();
    fs::remove_all(root);
}

// Keeps the progress figures in the order they were traced and ignores other kinds of event. at()
// throws if such an event lacks its percentage.
struct PercentTrace : TraceSink {
    void trace(std::string_view kind, const nlohmann::ordered_json& fields) override {
        if (kind == "updateProgress")
            percents.push_back(fields.at("percent").get<int>());
    }
    std::vector<int> percents;
};

// The desktop's loading view while a real pack downloads: the server sends the first half
// and holds the rest until the test has seen (and drawn) the bar half full.
TEST(StartupIntegration, APackDownloadFillsTheLoadingViewsBarAndTracesEachPercentage) {
    const fs::path root =
        fs::temp_directory_path() / ("pelora-startup-bar-" + std::to_string(::getpid()));
    fs::remove_all(root);
    const fs::path packSource = root / "pack";
    fs::create_directories(packSource / "assetUpdate" / "res");
    {
        // Noise does not compress, so the pack is big enough to arrive in many pieces.
        std::mt19937 noise(7);
        // One MiB from a fixed seed, so the pack has the same content in each run.
        std::string bytes(1 << 20, '\0');
        for (char& c : bytes)
            c = static_cast<char>(noise());
        std::ofstream(packSource / "assetUpdate" / "res" / "noise.bin", std::ios::binary) << bytes;
    }
    const std::string zip = "cd '" + packSource.string() + "' && zip -qr ../pack.zip assetUpdate";
    ASSERT_EQ(std::system(zip.c_str()), 0) << "the zip tool is installed by scripts/setup";
    const std::string pack = readFile(root / "pack.zip");
    // Confirms that zipping did not shrink the noise.
    ASSERT_GT(pack.size(), 1u << 20);
    // Rounded up so that the first part is not just short of 50 percent: of 1,000,001 bytes it
    // takes 500,001, where 500,000 would fall below the mark.
    const size_t half = (pack.size() + 1) / 2;

    // These three are shared by the server's handler and the test. They are declared before the
    // server, so they still exist while it shuts down.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // The flag is set under the lock, so a handler about to wait cannot miss it. Calling this
    // again changes nothing.
    auto release = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    };

    test::LocalServer server;
    server.server().Get("/ios/version.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"v2","isDeleteOld":false})", "application/json");
    });
    server.server().Get("/ios/pack.zip", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(
            pack.size(), "application/zip",
            [&](size_t offset, size_t length, httplib::DataSink& sink) {
                // The second half waits here. Once released, the condition is already true and
                // later pieces pass at once; after ten seconds without release the transfer is
                // given up.
                if (offset >= half) {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return released; }))
                        return false;
                }
                // A piece ends at the nearest of three points: the requested range, 32 KiB, or the
                // half-way mark. With a pack of 1,200,000 bytes, a piece from 589,824 would run to
                // 622,592 but is cut at 600,000. The next call then starts exactly at `half` and
                // waits; without the cut the bar could jump past 50.
                const size_t end = std::min({offset + length, offset + (size_t{32} << 10),
                                             offset < half ? half : pack.size()});
                return sink.write(pack.data() + offset, end - offset);
            });
    });
    // Whatever happens below, the held half goes before the server is stopped.
    struct Releaser {
        // Declared after the server and therefore destroyed before it, also when a failed ASSERT
        // leaves the test early.
        std::function<void()> release;
        ~Releaser() { release(); }
    } releaser{release};

    fs::create_directories(root / "res" / "config");
    std::ofstream(root / "res" / "config" / "downloadURL.json")
        << R"({"hotupdate_ios_txt":")" << server.url("/ios/version.json")
        << R"(","hotupdate_ios_zip":")" << server.url("/ios/pack.zip")
        << R"(","hotupdate_android_txt":"","hotupdate_android_zip":""})";

    test::HeadlessApp app;
    FileUtils files(root / "data");
    files.setSearchPaths({root / "res"});
    // No version is stored here, so the server's "v2" counts as new.
    auto prefs = Preferences::inMemory();
    auto poster = [&app](std::function<void()> task) { app.director().post(std::move(task)); };
    CurlHttpClient http(poster);
    DesktopNativeConfig config;
    config.dataFolder = root / "native";
    config.post = poster;
    // The bridge gets plain pointers to the director and the preferences, so both are declared
    // before it and outlive it.
    config.director = &app.director();
    config.preferences = prefs.get();
    DesktopNativeBridge native(std::move(config));
    AppContext context({*prefs, files, native, app.director(), &http});
    PercentTrace trace;
    context.diagnostics().setTraceSink(&trace);
    int handOvers = 0;
    auto startup = std::make_shared<Startup>(context, http, packUpdateStarter(poster), [&] {
        ++handOvers;
        return Scene::create();
    });
    startup->run();
    app.frame();
    // The view must be up before any progress is known, so it covers the version check as well.
    ASSERT_TRUE(native.isLoadingViewShown());
    // Empty until the download says how far it is.
    EXPECT_EQ(native.loadingProgress(), std::nullopt);
    // No figure yet is different from 0 percent: the bar is hidden, not drawn empty.
    EXPECT_FALSE(WidgetLookup::findNode(app.scene(), "loadingBar")->isVisible());

    // Draws frames until the condition holds or 20 seconds have passed. The condition is asked
    // once more for the result, so a callback must tolerate an extra call.
    auto runUntil = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            app.frame(1.0 / 60);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    std::vector<int> seen;
    // Notes a figure only when it differs from the last one. It looks once per frame, so it can
    // miss figures that come and go between two frames.
    auto watchBar = [&] {
        if (auto percent = native.loadingProgress();
            percent && (seen.empty() || seen.back() != *percent))
            seen.push_back(*percent);
    };
    // The server holds the download at this point, so the bar rests at 50 and polling cannot skip
    // over it.
    ASSERT_TRUE(runUntil([&] {
        watchBar();
        return native.loadingProgress() == 50;
    })) << "the bar never reached half way";
    Node* clip = WidgetLookup::findNode(app.scene(), "loadingBarClip");
    Node* fill = WidgetLookup::findNode(app.scene(), "loadingBarFill");
    ASSERT_TRUE(clip && fill);
    // The fill keeps its full width and the clip around it shows part of it, so half way means a
    // clip half as wide.
    EXPECT_FLOAT_EQ(clip->contentSize().width, fill->contentSize().width / 2);
    EXPECT_EQ(static_cast<Text&>(*WidgetLookup::findNode(app.scene(), "loadingPercent")).string(),
              "50%");
    EXPECT_EQ(handOvers, 0) << "the start-up waits for the download";
    {
        // The picture is for people to look at; nothing compares it. It goes to the build folder,
        // because the temporary one is deleted at the end.
        auto renderer = Renderer::createHeadless({750, 1334});
        const fs::path shots = fs::path(PELORA_BINARY_DIR) / "test-output" / "Startup";
        fs::create_directories(shots);
        renderer->drawFrame(app.scene());
        renderer->saveFrame((shots / "loading-half.png").string());
    }

    release();
    ASSERT_TRUE(runUntil([&] {
        watchBar();
        return handOvers == 1;
    })) << "the start-up never handed over";
    EXPECT_EQ(native.loadingProgress(), 100) << "full while the view fades out";
    EXPECT_FLOAT_EQ(clip->contentSize().width, fill->contentSize().width);
    EXPECT_EQ(prefs->getString("saveUpdateVersion"), "v2");

    // The bar only grows, and the trace has every figure it showed, in rising order.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_EQ(seen.back(), 100);
    EXPECT_NE(std::find(trace.percents.begin(), trace.percents.end(), 50), trace.percents.end());
    ASSERT_FALSE(trace.percents.empty());
    // adjacent_find() looks for a neighbouring pair that fails to rise: 49, 50, 50 would be caught
    // at the second 50, while 49, 50, 52 gives end().
    EXPECT_TRUE(std::adjacent_find(trace.percents.begin(), trace.percents.end(),
                                   [](int a, int b) { return a >= b; }) == trace.percents.end())
        << "strictly rising";
    EXPECT_EQ(trace.percents.back(), 100);
    // Checked in this direction only, since the trace may hold figures that no frame was drawn
    // for.
    for (int percent : seen)
        EXPECT_NE(std::find(trace.percents.begin(), trace.percents.end(), percent),
                  trace.percents.end())
            << percent;

    // Long enough for the fade that was still running at the hand-over.
    app.advance(1.1);
    EXPECT_FALSE(native.isLoadingViewShown());
    // `trace` is declared after the context and destroyed before it, so the context must let go of
    // the pointer first.
    context.diagnostics().setTraceSink(nullptr);
    startup.reset();
    fs::remove_all(root);
}

}  // namespace
}  // namespace pelora
