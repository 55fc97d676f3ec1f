#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "native/desktop/DesktopSound.h"
#include "platform/scene/Scene.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollSetting/DollSettingScreens.h"
#include "src/app/views/DollSetting/Setting/SettingLayer.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "tests/app/common/AppFixture.h"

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
// them: the packaged theme, the user and settings groups registered, and a recording native
// side that also plays its sounds.
class SettingApp : public AppFixture {
  public:
    SettingApp()
        : AppFixture(dataDir("settings"), [](const Preferences& preferences) {
              // Sounds really play, into nothing: never out of a developer's speakers.
              ::setenv("SDL_AUDIODRIVER", "dummy", 1);
              return std::make_unique<SoundingBridge>(preferences);
          }) {
        context.setMainDataManager(MainDataManager::load(files));
        registerDollUserScreens(context.screens());
        registerDollSettingScreens(context.screens());
        signIn();
        preferences->setString("WechatName", "小桃");
        app.director().replaceScene(Scene::create());
        app.frame();
    }

    DesktopSound& desktopSound() { return static_cast<SoundingBridge&>(native).sound(); }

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

    // Draws the running scene into build/<preset>/test-output/DollSetting/<name>.png, and
    // checks that every shown text in it fits its box.
    void shot(const std::string& name) {
        const std::string misfit = AppFixture::shot("DollSetting", name + ".png");
        EXPECT_TRUE(misfit.empty()) << name << ":" << misfit;
    }

    std::shared_ptr<Node> userCentre;
};

}  // namespace pelora::test
