#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/app/views/DollMain/MainScene/MainScene.h"
#include "tests/app/common/AppFixture.h"

namespace pelora::test {

// One fresh app per test, as the program builds it, with the main scene not yet created:
// a fixed seed, the WeChat settings and an installed build that the native layer reports.
class SignInApp : public AppFixture {
  public:
    static constexpr const char* kAppId = "wx0123456789abcdef";
    static constexpr const char* kSecret = "00112233445566778899aabbccddeeff";

    static std::string configReply(const std::string& newBuildVersion = "100") {
        return nlohmann::json{
            {"success", true},
            {"systemConfigs",
             {{{"configId", "NEW_BUILD_VERSION"}, {"configContent", newBuildVersion}},
              {{"configId", "IS_DEBUG_MODE"}, {"configContent", "F"}}}}}
            .dump();
    }

    SignInApp() : AppFixture(dataDir("views")) {
        context.session().setFixedSeed(7);
        context.session().setWechat({kAppId, kSecret});
        setClientVersion(50);
    }
    ~SignInApp() {
        app.director().replaceScene(Scene::create());
        scene.reset();
    }

    // Builds the main scene and hands over to it, as start-up does.
    MainScene& start(TargetPlatform platform = TargetPlatform::ios) {
        context.session().setTargetPlatform(platform);
        scene = MainScene::create(context);
        app.director().replaceScene(scene);
        app.frame();
        return *scene;
    }

    // Children of the scene called `name`.
    size_t sceneChildrenNamed(const std::string& name) const {
        size_t count = 0;
        for (const auto& child : scene->children())
            count += child->name() == name ? 1 : 0;
        return count;
    }

    std::string pref(const char* key) const { return preferences->getString(key); }

    std::shared_ptr<MainScene> scene;
};

}  // namespace pelora::test
