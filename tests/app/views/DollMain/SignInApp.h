#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/views/DollMain/MainScene/MainScene.h"
#include "tests/app/common/AppFixture.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora::test {

// One fresh app per test, as the program builds it, with the main scene not yet created:
// virtual time, the packaged layouts and pictures, a recording native side, scripted
// replies delivered through the main-thread queue, and a recorded trace.
class SignInApp {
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

    SignInApp() {
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.diagnostics().setTraceSink(&traces);
        context.session().setFixedSeed(7);
        context.session().setWechat({kAppId, kSecret});
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
        context.diagnostics().setLogSink(
            [this](std::string_view line) { logLines.emplace_back(line); });
        setClientVersion(50);
    }
    ~SignInApp() {
        app.director().replaceScene(Scene::create());
        scene.reset();
        context.diagnostics().setTraceSink(nullptr);
    }

    // The installed build as the native layer reports it: a JSON number, or a text.
    void setClientVersion(const std::string& version) {
        native.setReply("LOAD_DATA_SERVICE",
                        nlohmann::json{{"clientVersion", version}, {"platform", "desktop"}}.dump());
    }
    void setClientVersion(int version) {
        native.setReply("LOAD_DATA_SERVICE",
                        nlohmann::json{{"clientVersion", version}, {"platform", "desktop"}}.dump());
    }

    // Builds the main scene and hands over to it, as start-up does.
    MainScene& start(TargetPlatform platform = TargetPlatform::ios) {
        context.session().setTargetPlatform(platform);
        scene = MainScene::create(context);
        app.director().replaceScene(scene);
        app.frame();
        return *scene;
    }

    // The number of the oldest unanswered request to `endpoint`.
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
    void replyAt(size_t index, const std::string& body) {
        http.respond(index, 200, body);
        app.frame();
    }

    // The endpoints requested so far, in order.
    std::vector<std::string> endpoints() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("request"))
            out.push_back(line["endpoint"]);
        return out;
    }
    size_t requestsTo(const std::string& endpoint) const {
        size_t count = 0;
        for (const auto& name : endpoints())
            count += name == endpoint ? 1 : 0;
        return count;
    }
    // The trace body of the last request to `endpoint` (the envelope text, token masked).
    std::string lastBody(const std::string& endpoint) const {
        std::string body;
        for (const auto& line : traces.of("request")) {
            if (line["endpoint"] == endpoint)
                body = line["body"];
        }
        return body;
    }

    // The native commands sent, as name and parameter.
    struct Command {
        std::string name;
        std::string param;
    };
    std::vector<Command> commands() const {
        std::vector<Command> out;
        static const std::string head = "{'nativeCmd':'";
        static const std::string middle = "','nativeParam':";
        for (const std::string& text : native.commands()) {
            const size_t nameEnd = text.find(middle);
            if (!text.starts_with(head) || nameEnd == std::string::npos || !text.ends_with("}"))
                continue;
            const size_t paramAt = nameEnd + middle.size();
            out.push_back({text.substr(head.size(), nameEnd - head.size()),
                           text.substr(paramAt, text.size() - paramAt - 1)});
        }
        return out;
    }
    size_t commandsNamed(const std::string& name) const {
        size_t count = 0;
        for (const auto& c : commands())
            count += c.name == name ? 1 : 0;
        return count;
    }

    std::vector<std::string> toastTexts() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("toast"))
            out.push_back(line["text"]);
        return out;
    }

    // Children of the scene called `name`.
    size_t sceneChildrenNamed(const std::string& name) const {
        size_t count = 0;
        for (const auto& child : scene->children())
            count += child->name() == name ? 1 : 0;
        return count;
    }

    std::string pref(const char* key) const { return preferences->getString(key); }

    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files{std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / "views"};
    RecordingNativeBridge native;
    RecordingTrace traces;
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    AppContext context{{*preferences, files, native, app.director(), &http}};
    std::shared_ptr<MainScene> scene;
    std::vector<std::string> logLines;
};

}  // namespace pelora::test
