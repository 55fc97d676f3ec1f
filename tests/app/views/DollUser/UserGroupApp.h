/*
 * Builds a signed-in app for screen tests, with scripted HTTP and a recording native side in place
 * of real ones. The requests the app makes collect in http; reply answers one of them and runs a
 * frame, so the callback posted to the director gets its turn. What the app did is then read back
 * from the request list, the traces and the recorded native events. Everything here shares the one
 * director owned by app.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "tests/app/common/AppFixture.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora::test {

// A signed-in app for the user group's screens: virtual time, the packaged layouts,
// pictures and theme, the group's screens registered, a recording native side and
// scripted replies delivered through the main-thread queue.
class UserGroupApp {
  public:
    // The search paths are added before MainDataManager::load is handed files. The closing frame
    // runs with an empty scene, so a test starts with no screen open.
    UserGroupApp() {
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.diagnostics().setTraceSink(&traces);
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
        context.setMainDataManager(MainDataManager::load(files));
        registerDollUserScreens(context.screens());
        preferences->setString("userId", "10001");
        preferences->setString("userToken", "t-1");
        app.director().replaceScene(Scene::create());
        app.frame();
    }
    // An empty scene and one more frame replace the test's scene while the context and the HTTP
    // client still exist. The trace sink is detached last, so this teardown can still be traced.
    ~UserGroupApp() {
        app.director().replaceScene(Scene::create());
        app.frame();
        context.diagnostics().setTraceSink(nullptr);
    }

    // Gives the index of the oldest unanswered request, or fails the test and gives SIZE_MAX. The
    // added slash makes the whole last path segment match, so a url ending in /restartGame.json
    // does not count for startGame.json.
    size_t pending(const std::string& endpoint) const {
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            if (!request.answered && request.url.ends_with("/" + endpoint))
                return i;
        }
        ADD_FAILURE() << "no unanswered request to " << endpoint;
        return SIZE_MAX;
    }
    // Answers the oldest unanswered request to `endpoint` and lets the reply arrive.
    void reply(const std::string& endpoint, const std::string& body, long status = 200) {
        const size_t index = pending(endpoint);
        if (index == SIZE_MAX)
            return;
        http.respond(index, status, body);
        app.frame();
    }
    std::vector<std::string> requestBodies(const std::string& endpoint) const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("request")) {
            if (line["endpoint"] == endpoint)
                out.push_back(line["body"]);
        }
        return out;
    }
    std::vector<std::string> toastTexts() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("toast"))
            out.push_back(line["text"]);
        return out;
    }
    size_t analyticsCount(const std::string& event) const {
        size_t count = 0;
        for (const auto& text : native.analyticsEvents())
            count += nlohmann::json::parse(text, nullptr, false).value("eventId", "") == event;
        return count;
    }

    // Draws the running scene into build/<preset>/test-output/<folder>/<name>.png.
    void shot(const std::string& folder, const std::string& name) {
        auto renderer = Renderer::createHeadless({750, 1334});
        const auto dir = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / folder;
        std::filesystem::create_directories(dir);
        renderer->drawFrame(app.scene());
        renderer->saveFrame((dir / (name + ".png")).string());
    }

    // Members are built top down and destroyed bottom up, so app stays first and context last: the
    // context is built from preferences, files, native, the director and http.
    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files{std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / "views"};
    RecordingNativeBridge native;
    RecordingTrace traces;
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    AppContext context{{*preferences, files, native, app.director(), &http}};
};

}  // namespace pelora::test
