#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "native/RecordingNativeBridge.h"
#include "platform/net/CurlHttpClient.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/Startup.h"
#include "src/app/common/AppContext.h"
#include "tests/net/LocalServer.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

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
    const std::string zip = "cd '" + packSource.string() + "' && zip -qr ../pack.zip assetUpdate";
    ASSERT_EQ(std::system(zip.c_str()), 0) << "the zip tool is installed by scripts/setup";
    const std::string pack = readFile(root / "pack.zip");

    test::LocalServer server;
    server.server().Get("/ios/version.json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"version":"v7","isDeleteOld":false})", "application/json");
    });
    server.server().Get("/ios/pack.zip", [&pack](const httplib::Request&, httplib::Response& res) {
        res.set_content(pack, "application/zip");
    });

    fs::create_directories(root / "res" / "config");
    std::ofstream(root / "res" / "config" / "downloadURL.json")
        << R"({"hotupdate_ios_txt":")" << server.url("/ios/version.json")
        << R"(","hotupdate_ios_zip":")" << server.url("/ios/pack.zip")
        << R"(","hotupdate_android_txt":"","hotupdate_android_zip":""})";
    std::ofstream(root / "res" / "config" / "greeting.txt") << "packaged";

    // A file an earlier update installed, which this pack does not contain, must stay.
    fs::create_directories(root / "data" / "assetUpdate" / "res");
    std::ofstream(root / "data" / "assetUpdate" / "res" / "earlier.txt") << "kept";

    test::HeadlessApp app;
    FileUtils files(root / "data");
    files.setSearchPaths({root / "res"});
    auto prefs = Preferences::inMemory();
    prefs->setString("saveUpdateVersion", "v6");
    RecordingNativeBridge native;
    auto poster = [&app](std::function<void()> task) { app.director().post(std::move(task)); };
    CurlHttpClient http(poster);
    AppContext context({*prefs, files, native, app.director(), &http});
    int handOvers = 0;
    auto startup = std::make_shared<Startup>(context, http, packUpdateStarter(poster), [&] {
        ++handOvers;
        return Scene::create();
    });
    startup->run();

    // Real transfers take real time: run frames until the main scene is up (or give up).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (handOvers == 0 && std::chrono::steady_clock::now() < deadline) {
        app.frame(1.0 / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app.advance(1.0);

    EXPECT_EQ(handOvers, 1);
    EXPECT_EQ(prefs->getString("saveUpdateVersion"), "v7");
    EXPECT_EQ(files.getStringFromFile("config/greeting.txt"), "from the update");
    EXPECT_EQ(files.getStringFromFile("earlier.txt"), "kept");
    startup.reset();
    fs::remove_all(root);
}

}  // namespace
}  // namespace pelora
