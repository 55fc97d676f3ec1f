/*
 * Wires a headless app, in-memory preferences, a recording native bridge and a scripted HTTP
 * client into one AppContext, so that a test can play both the server and the payment kits.
 * Requests wait in the client until a reply or a failure is given by hand, and a frame is then run
 * to let the app take it. What the app did is read back as plain values: requests, toasts and
 * posts from the trace sink, commands from the bridge. Trace lines add up through a test until it
 * clears them.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "native/RecordingNativeBridge.h"
#include "platform/scene/Node.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/common/CommonHelpers.h"
#include "tests/app/common/AppFixture.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora::test {

// A signed-in app with scripted replies and a stand-in lobby on the running scene, for the
// payment pieces: the catalogue database is found where the build puts it.
struct PayAppFixture {
    PayAppFixture() {
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.diagnostics().setTraceSink(&traces);
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
        preferences->setString("userId", "10001");
        preferences->setString("userToken", "tok-secret-1");
        lobby->setName("mainLayer");
        app.scene().addChild(lobby);
        context.session().setMainLayer(lobby);
    }
    // The context holds a plain pointer to traces, so it is taken back here, before any member is
    // destroyed.
    ~PayAppFixture() { context.diagnostics().setTraceSink(nullptr); }

    // The oldest unanswered request to `endpoint`, or SIZE_MAX.
    size_t pending(const std::string& endpoint) const {
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            // The slash makes the whole last path segment match: "order.json" does not find
            // ".../reorder.json". Answered requests are passed over, so a repeated call to one
            // endpoint is matched oldest first.
            if (!request.answered && request.url.ends_with("/" + endpoint))
                return i;
        }
        return SIZE_MAX;
    }
    void reply(const std::string& endpoint, const std::string& body, long status = 200) {
        const size_t index = pending(endpoint);
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_NE(index, SIZE_MAX) << "no unanswered request to " << endpoint;
        http.respond(index, status, body);
        // The client hands its tasks to the director, so the app sees the reply only once a frame
        // has run.
        app.frame();
    }
    void failRequest(const std::string& endpoint) {
        const size_t index = pending(endpoint);
        ASSERT_NE(index, SIZE_MAX) << "no unanswered request to " << endpoint;
        http.fail(index);
        app.frame();
    }

    std::vector<std::string> endpoints() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("request"))
            out.push_back(line["endpoint"]);
        return out;
    }
    std::string lastBody(const std::string& endpoint) const {
        std::string body;
        for (const auto& line : traces.of("request")) {
            // Later lines overwrite earlier ones, so the newest body wins; with no such request
            // the result is empty.
            if (line["endpoint"] == endpoint)
                body = line["body"];
        }
        return body;
    }

    struct Command {
        std::string name;
        std::string param;
        bool operator==(const Command&) const = default;
    };
    // Splits the recorded texts into name and parameter, skipping texts of another shape. In
    // {'nativeCmd':'PAY_BY_WX','nativeParam':{"a":1}} the head is 14 long and the name ends at 23,
    // so the parameter starts at 23 + 16 = 39 and runs up to the closing brace. The first match of
    // the middle part is taken, so the same text inside a parameter does no harm.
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
    std::vector<Command> commandsNamed(const std::string& name) const {
        std::vector<Command> out;
        for (const auto& c : commands()) {
            if (c.name == name)
                out.push_back(c);
        }
        return out;
    }

    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("toast"))
            out.push_back(std::string(line["type"]) + ":" + std::string(line["text"]));
        return out;
    }
    // The notifications posted inside the app, by name, in order.
    std::vector<std::string> posted() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("post"))
            out.push_back(line["name"]);
        return out;
    }
    bool loadingShown() { return app.scene().getChildByTag(kLoadingTag) != nullptr; }

    // Members are built in this order and destroyed in reverse. The context is made from
    // references to the ones above it, so it has to stay below them.
    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files{std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / "pay"};
    RecordingNativeBridge native;
    RecordingTrace traces;
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    AppContext context{{*preferences, files, native, app.director(), &http}};
    NodePtr lobby = Node::create();
};

}  // namespace pelora::test
