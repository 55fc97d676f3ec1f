#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "native/desktop/DesktopSound.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollSetting/DollSettingScreens.h"
#include "src/app/views/DollSetting/Setting/SettingLayer.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "tests/app/common/AppFixture.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"
#include "tests/support/TextFit.h"

namespace pelora::test {

// A recording native side whose sounds also go to the desktop's sound layer over the app's
// own preferences, so that what the switches do is heard where the desktop build hears it.
class SoundingBridge : public RecordingNativeBridge {
  public:
    explicit SoundingBridge(const Preferences& preferences)
        : sound_(
              [](std::string_view name) -> std::optional<std::string> {
                  const auto file =
                      std::filesystem::path(PELORA_BINARY_DIR) / "res" / std::string(name);
                  if (std::filesystem::exists(file))
                      return file.string();
                  return std::nullopt;
              },
              &preferences) {}

    void playEffect(std::string_view path, bool loop, bool music) override {
        RecordingNativeBridge::playEffect(path, loop, music);
        sound_.play(path, loop, music);
    }
    void stopBackgroundMusic() override {
        RecordingNativeBridge::stopBackgroundMusic();
        sound_.stopBackgroundMusic();
    }

    DesktopSound& sound() { return sound_; }

  private:
    DesktopSound sound_;
};

// A signed-in app with the user centre, from which the settings open as the player opens
// them: virtual time, the packaged layouts, pictures and theme, the user and settings groups
// registered, a recording native side that also plays its sounds, and scripted replies
// delivered through the main-thread queue.
class SettingApp {
  public:
    SettingApp() {
        // Sounds really play, into nothing: never out of a developer's speakers.
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.diagnostics().setTraceSink(&traces);
        context.diagnostics().setLogSink(
            [this](std::string_view line) { logLines.emplace_back(line); });
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
        context.setMainDataManager(MainDataManager::load(files));
        registerDollUserScreens(context.screens());
        registerDollSettingScreens(context.screens());
        preferences->setString("userId", "10001");
        preferences->setString("userToken", "t-1");
        preferences->setString("WechatName", "小桃");
        app.director().replaceScene(Scene::create());
        app.frame();
    }
    ~SettingApp() {
        app.director().replaceScene(Scene::create());
        app.frame();
        context.diagnostics().setLogSink({});
        context.diagnostics().setTraceSink(nullptr);
    }

    // The user centre as the lobby opens it, then the settings from its button; returns the
    // settings once both have come to rest.
    std::shared_ptr<SettingLayer> openSettings() {
        userCentre = context.screens().make("UserLayer", context);
        EXPECT_TRUE(userCentre);
        app.scene().addChild(userCentre, 10);
        openCoverLayerWithAction(context, userCentre);
        app.advance(0.6);
        app.tap("SetButton");
        app.advance(0.6);
        auto node = userCentre->getChildByName(SettingLayer::kName);
        EXPECT_TRUE(node) << "the settings did not open";
        return std::dynamic_pointer_cast<SettingLayer>(node);
    }

    // Answers the oldest unanswered request to `endpoint` and lets the reply arrive.
    void reply(const std::string& endpoint, const std::string& body, long status = 200) {
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            if (!request.answered && request.url.ends_with("/" + endpoint)) {
                http.respond(i, status, body);
                app.frame();
                return;
            }
        }
        ADD_FAILURE() << "no unanswered request to " << endpoint;
    }
    std::vector<std::string> bodies(const std::string& endpoint) const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("request")) {
            if (line["endpoint"] == endpoint)
                out.push_back(line["body"]);
        }
        return out;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("toast"))
            out.push_back(line["text"]);
        return out;
    }
    size_t posts(const std::string& name) const {
        size_t count = 0;
        for (const auto& line : traces.of("post"))
            count += line["name"] == name ? 1 : 0;
        return count;
    }
    // What the last text input opened with, as an object; null when none opened.
    nlohmann::json lastInput() const {
        const auto calls = native.callsTo("SHOW_KIVO_TEXT_VIEW");
        return calls.empty() ? nlohmann::json() : nlohmann::json::parse(calls.back().param);
    }
    // Types `text` into the open native text input and confirms it.
    void type(const std::string& text) {
        context.notifications().postObserver("KIVO_SEND_TEXT",
                                             nlohmann::json{{"textContent", text}}.dump());
        app.frame();
    }

    // Draws the running scene into build/<preset>/test-output/DollSetting/<name>.png, and
    // checks that every shown text in it fits its box.
    void shot(const std::string& name) {
        auto renderer = Renderer::createHeadless({750, 1334});
        const auto dir = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "DollSetting";
        std::filesystem::create_directories(dir);
        renderer->drawFrame(app.scene());
        renderer->saveFrame((dir / (name + ".png")).string());
        const std::string misfit = misfitReport(app.scene());
        EXPECT_TRUE(misfit.empty()) << name << ":" << misfit;
    }

    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files{std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / "settings"};
    SoundingBridge native{*preferences};
    RecordingTrace traces;
    std::vector<std::string> logLines;
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    AppContext context{{*preferences, files, native, app.director(), &http}};
    std::shared_ptr<Node> userCentre;
};

}  // namespace pelora::test
