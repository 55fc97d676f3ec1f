#pragma once

#include "platform/scene/Scene.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {

// A signed-in app for the user group's screens: the packaged theme and the group's screens
// registered, on a blank scene.
class UserGroupApp : public AppFixture {
  public:
    UserGroupApp() : AppFixture(dataDir("views")) {
        context.setMainDataManager(MainDataManager::load(files));
        registerDollUserScreens(context.screens());
        signIn();
        app.director().replaceScene(Scene::create());
        app.frame();
    }
};

}  // namespace pelora::test
