#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "native/RecordingNativeBridge.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/AppScreens.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora::test {

// An app for opening the real screens one by one: every screen registered, the packaged
// layouts, pictures and catalogue, scripted replies, and a hidden lobby on a blank scene
// as the screens expect to find it. A test's own fixture builds on it in three steps:
// loadScreens(), signIn(), openLobby().
class ScreenApp {
  public:
    // `dataName`: the test's own folder for what the app writes.
    explicit ScreenApp(const std::string& dataName)
        : files{std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / dataName} {}
    ~ScreenApp() {
        app.director().replaceScene(Scene::create());
        app.frame();
    }
    ScreenApp(const ScreenApp&) = delete;
    ScreenApp& operator=(const ScreenApp&) = delete;

    // Answers every unanswered request to `endpoint` and lets the replies arrive.
    void reply(const std::string& endpoint, const std::string& body) {
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            if (!request.answered && request.url.ends_with("/" + endpoint))
                http.respond(i, 200, body);
        }
        app.frame();
    }

    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files;
    RecordingNativeBridge native;
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    AppContext context{{*preferences, files, native, app.director(), &http}};
    ScenePtr host;
    NodePtr lobby;

  protected:
    // The packaged resources, after any search path the fixture has added first.
    void loadScreens() {
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
        context.setMainDataManager(MainDataManager::load(files));
        registerAppScreens(context.screens());
    }

    // A player signed in as `name`, on an app build that needs no update.
    void signIn(const std::string& name) {
        preferences->setString("userId", "10001");
        preferences->setString("userToken", "t-1");
        preferences->setString("WechatName", name);
        native.setReply("LOAD_DATA_SERVICE", R"({"clientVersion":50,"platform":"desktop"})");
        preferences->setString("NEW_BUILD_VERSION", "100");
    }

    // The blank scene with the hidden lobby at (`x`, `y`), drawn once.
    void openLobby(float x = 0, float y = 0) {
        host = Scene::create();
        app.director().replaceScene(host);
        lobby = Node::create();
        lobby->setName("mainLayer");
        lobby->setPosition(x, y);
        lobby->setVisible(false);
        host->addChild(lobby, 1);
        context.session().setMainLayer(lobby);
        app.frame();
    }
};

}  // namespace pelora::test
