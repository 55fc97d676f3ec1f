#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/DollUserScreens.h"
#include "src/app/views/DollUser/RecordsRefresh.h"
#include "tests/app/common/AppFixture.h"
#include "tests/support/ScriptedHttpClient.h"
#include "tests/support/TextFit.h"

namespace pelora::test {

// One fresh app for the forms opened from the catch records: scripted replies through the
// main-thread queue, the theme, a stand-in lobby that hosts what outlives a form, and a
// stand-in records screen that counts the reloads it is asked for.
struct UserFormApp {
    UserFormApp() {
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.diagnostics().setTraceSink(&traces);
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
        context.setMainDataManager(MainDataManager::load(files));
        preferences->setString("userToken", "token-1");
        registerDollUserScreens(context.screens());
        lobby = Node::create();
        lobby->setName("lobbyStandIn");
        app.scene().addChild(lobby);
        context.session().setMainLayer(lobby);
        records = makeTapCountingScreen("recordsStandIn", &recordTaps);
        records->setBackgroundColor({255, 244, 230});
        app.scene().addChild(records);
        std::weak_ptr<const void> owner = records;
        context.notifications().addObserver(kResetActionRecord, owner,
                                            [this](const auto&) { ++resets; });
        context.notifications().addObserver(kReloadActionRecord, owner,
                                            [this](const auto&) { ++reloads; });
    }
    ~UserFormApp() {
        app.director().replaceScene(Scene::create());
        context.diagnostics().setTraceSink(nullptr);
    }

    // The screen of `type` for `record`, added to the records screen as the records screen
    // adds it.
    std::shared_ptr<Node> open(const std::string& type, const nlohmann::json& record,
                               int zOrder = 0) {
        auto screen = context.screens().makeForRecord(type, context, record);
        if (screen)
            records->addChild(screen, zOrder);
        app.advance(0.35);
        return screen;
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
    void fail(const std::string& endpoint) {
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            if (!request.answered && request.url.ends_with("/" + endpoint)) {
                http.fail(i);
                app.frame();
                return;
            }
        }
        ADD_FAILURE() << "no unanswered request to " << endpoint;
    }
    // The envelope bodies sent to `endpoint`, in order (token masked).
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
    size_t analytics(const std::string& event) const {
        size_t count = 0;
        for (const auto& line : traces.of("analytics"))
            count += line["eventId"] == event ? 1 : 0;
        return count;
    }
    std::vector<std::string> posts(const std::string& name) const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("post")) {
            if (line["name"] == name)
                out.push_back(line["param"].is_string() ? line["param"].get<std::string>() : "");
        }
        return out;
    }
    // What the last text input opened with; empty when none opened.
    std::string lastInput() const {
        const auto calls = native.callsTo("SHOW_KIVO_TEXT_VIEW");
        return calls.empty() ? std::string() : calls.back().param;
    }
    // Types `text` into the open native text input.
    void type(const std::string& text) {
        context.notifications().postObserver("KIVO_SEND_TEXT",
                                             nlohmann::json{{"textContent", text}}.dump());
        app.frame();
    }
    // A tap on a widget, then time for the form's touch cover to lift.
    void tap(std::string_view name) {
        app.tap(name);
        app.advance(0.6);
    }

    // Saves the picture for a reader, and checks what a reader would look for first: that
    // every shown text fits its box.
    void shoot(const std::string& folderName, const std::string& file) {
        const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / folderName;
        std::filesystem::create_directories(folder);
        auto renderer = Renderer::createHeadless({750, 1334});
        renderer->drawFrame(app.scene());
        renderer->saveFrame((folder / file).string());
        const std::string misfit = misfitReport(app.scene());
        EXPECT_TRUE(misfit.empty()) << file << ":" << misfit;
    }

    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files{std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / "user-forms"};
    RecordingNativeBridge native;
    RecordingTrace traces;
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    AppContext context{{*preferences, files, native, app.director(), &http}};
    std::shared_ptr<Node> lobby;
    std::shared_ptr<Panel> records;
    int recordTaps = 0;
    int resets = 0;
    int reloads = 0;
};

}  // namespace pelora::test
