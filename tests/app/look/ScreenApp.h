#pragma once

#include <string>

#include "platform/scene/Scene.h"
#include "src/AppScreens.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {

// An app for opening the real screens one by one: every screen registered, the packaged
// layouts, pictures and catalogue, and a hidden lobby on a blank scene as the screens
// expect to find it. A test's own fixture builds on it in three steps: loadScreens(),
// signInAs(), openLobby().
class ScreenApp : public AppFixture {
  public:
    // `dataName`: the test's own folder for what the app writes.
    explicit ScreenApp(const std::string& dataName) : AppFixture(dataDir(dataName)) {}

  protected:
    void loadScreens() {
        context.setMainDataManager(MainDataManager::load(files));
        registerAppScreens(context.screens());
    }

    // A player signed in as `name`, on an app build that needs no update.
    void signInAs(const std::string& name) {
        signIn();
        preferences->setString("WechatName", name);
        setClientVersion(50);
        preferences->setString("NEW_BUILD_VERSION", "100");
    }

    // The blank scene with the hidden lobby at (`x`, `y`), drawn once.
    void openLobby(float x = 0, float y = 0) {
        openLobbyScene({x, y});
        app.frame();
    }
};

}  // namespace pelora::test
