#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Node.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Panel.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/common/TraceSink.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"
#include "tests/support/TextFit.h"

namespace pelora::test {

inline constexpr float kWinW = 750, kWinH = 1334;

struct RecordingTrace : TraceSink {
    struct Line {
        std::string kind;
        nlohmann::ordered_json fields;
    };
    std::vector<Line> lines;
    void trace(std::string_view kind, const nlohmann::ordered_json& fields) override {
        // The kind is copied into a string because the view may not outlive the call.
        lines.push_back({std::string(kind), fields});
    }
    std::vector<nlohmann::ordered_json> of(std::string_view kind) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& line : lines) {
            if (line.kind == kind)
                out.push_back(line.fields);
        }
        return out;
    }
};

// One fresh app per test, as the program builds it: a headless Director in virtual time,
// an in-memory store, the packaged resources (the built pictures before the sources), a
// recording native side, scripted replies that arrive through the main-thread queue, the
// app's request layer, and a recorded trace and log. The screens' tests, the room's fuzz
// target and the room bench all build their app on it; what a group of screens needs on top
// (its screens registered, the theme, a signed-in player, a stand-in lobby) each adds in a
// line or two.
//
// It stands on no test framework, so that the fuzz and bench programs can use it: a helper
// that cannot do what it is asked throws, as the harness's taps do.
struct AppFixture {
    using NativeFactory = std::function<std::unique_ptr<RecordingNativeBridge>(const Preferences&)>;
    // Whether the app can draw nodes into pictures (the share card), off-screen.
    enum class Pictures { none, drawn };

    // The folder a test program writes its app's files into, under the build.
    static std::filesystem::path dataDir(std::string_view name = "common") {
        return std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / name;
    }

    AppFixture() : AppFixture(dataDir()) {}
    // `native` makes a recording native side of another kind (one that also plays its
    // sounds, say); by default a plain one.
    explicit AppFixture(const std::filesystem::path& folder, const NativeFactory& native = {},
                        Pictures drawing = Pictures::none)
        : files(folder),
          nativeOwner(native ? native(*preferences) : std::make_unique<RecordingNativeBridge>()),
          native(*nativeOwner),
          pictures(drawing == Pictures::drawn ? Renderer::createHeadless({750, 1334}) : nullptr) {
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.diagnostics().setTraceSink(&traces);
        context.diagnostics().setLogSink(
            [this](std::string_view line) { logLines.emplace_back(line); });
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
    }
    ~AppFixture() {
        // The screens go first, while everything they may still reach is alive.
        app.director().replaceScene(Scene::create());
        app.frame();
        context.diagnostics().setLogSink({});
        context.diagnostics().setTraceSink(nullptr);
    }
    AppFixture(const AppFixture&) = delete;
    AppFixture& operator=(const AppFixture&) = delete;

    // --- Set-up ----------------------------------------------------------------------
    // A signed-in player: the token the requests carry and, unless empty, the user id.
    void signIn(const std::string& token = "t-1", const std::string& userId = "10001") {
        if (!userId.empty())
            preferences->setString("userId", userId);
        preferences->setString("userToken", token);
    }

    // The installed build as the native layer reports it: a JSON number, or a text.
    void setClientVersion(const nlohmann::json& version) {
        native.setReply("LOAD_DATA_SERVICE",
                        nlohmann::json{{"clientVersion", version}, {"platform", "desktop"}}.dump());
    }

    // The lobby as the screens find it: a node on `scene` registered as the app's lobby.
    // Where it stands and whether it shows are as the lobby leaves itself (off the top and
    // hidden after sliding a room in); above the screens by default, as the lobby lies over
    // the room it slides away from.
    NodePtr addLobbyStandIn(Node& scene, Vec2 at = {0, 0}, bool visible = true, int zOrder = 1,
                            const std::string& name = "mainLayer") {
        lobby = Node::create();
        lobby->setName(name);
        lobby->setPosition(at.x, at.y);
        lobby->setVisible(visible);
        scene.addChild(lobby, zOrder);
        context.session().setMainLayer(lobby);
        return lobby;
    }
    // A blank scene, running, with the lobby stand-in on it: hidden at `at`, off the top
    // by default, as the lobby leaves itself after sliding a screen in.
    void openLobbyScene(Vec2 at = {0, kWinH}, bool visible = false) {
        host = Scene::create();
        app.director().replaceScene(host);
        addLobbyStandIn(*host, at, visible);
    }

    // --- Requests --------------------------------------------------------------------
    // The number of the oldest unanswered request to `endpoint`; SIZE_MAX when none waits.
    size_t pending(const std::string& endpoint) const {
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            if (!request.answered && request.url.ends_with("/" + endpoint))
                return i;
        }
        return SIZE_MAX;
    }
    // Answers the oldest unanswered request to `endpoint` and lets the reply arrive.
    void reply(const std::string& endpoint, const std::string& body, long status = 200) {
        http.respond(waiting(endpoint), status, body);
        app.frame();
    }
    void replyAt(size_t index, const std::string& body) {
        http.respond(index, 200, body);
        app.frame();
    }
    // Answers every unanswered request to `endpoint` (every one, when empty) alike.
    void replyAll(const std::string& endpoint, const std::string& body, long status = 200) {
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            if (!request.answered && (endpoint.empty() || request.url.ends_with("/" + endpoint)))
                http.respond(i, status, body);
        }
        app.frame();
    }
    // A transport failure of the oldest unanswered request to `endpoint`.
    void fail(const std::string& endpoint) {
        http.fail(waiting(endpoint));
        app.frame();
    }

    // The endpoints requested so far, in order.
    std::vector<std::string> endpoints() const { return traced("request", "endpoint"); }
    size_t requestsTo(const std::string& endpoint) const { return requestBodies(endpoint).size(); }
    // The envelope bodies sent to `endpoint`, in order, as the trace has them (token masked).
    std::vector<std::string> requestBodies(const std::string& endpoint) const {
        return traced("request", "body", "endpoint", endpoint);
    }
    std::string lastBody(const std::string& endpoint) const {
        const auto all = requestBodies(endpoint);
        return all.empty() ? std::string() : all.back();
    }

    // --- The native side ---------------------------------------------------------------
    // A native command as the app sends it: {'nativeCmd':'NAME','nativeParam':PARAM}.
    struct Command {
        std::string name;
        std::string param;
        bool operator==(const Command&) const = default;
    };
    // Reads the exact shape the app writes; nothing for any other text.
    static std::optional<Command> parseCommand(std::string_view text) {
        static constexpr std::string_view head = "{'nativeCmd':'";
        static constexpr std::string_view middle = "','nativeParam':";
        const size_t nameEnd = text.find(middle);
        if (!text.starts_with(head) || nameEnd == std::string_view::npos || !text.ends_with("}"))
            return std::nullopt;
        const size_t paramAt = nameEnd + middle.size();
        return Command{std::string(text.substr(head.size(), nameEnd - head.size())),
                       std::string(text.substr(paramAt, text.size() - paramAt - 1))};
    }
    // The native commands sent, in order.
    std::vector<Command> commands() const {
        std::vector<Command> out;
        for (const std::string& text : native.commands()) {
            if (auto command = parseCommand(text))
                out.push_back(std::move(*command));
        }
        return out;
    }
    std::vector<Command> commandsNamed(const std::string& name) const {
        std::vector<Command> out;
        for (auto& command : commands()) {
            if (command.name == name)
                out.push_back(std::move(command));
        }
        return out;
    }
    // The analytics events sent to the native side with this event id.
    size_t analytics(const std::string& event) const {
        size_t count = 0;
        for (const auto& text : native.analyticsEvents())
            count += nlohmann::json::parse(text, nullptr, false).value("eventId", "") == event;
        return count;
    }
    // What the last native text input opened with; empty when none opened.
    std::string lastInput() const {
        const auto calls = native.callsTo("SHOW_KIVO_TEXT_VIEW");
        return calls.empty() ? std::string() : calls.back().param;
    }
    // Types `text` into the open native text input and confirms it, as the native side does.
    void type(const std::string& text) {
        context.notifications().deliverNativeNotification(
            "KIVO_SEND_TEXT", nlohmann::json{{"textContent", text}}.dump());
        app.frame();
    }

    // --- The trace ---------------------------------------------------------------------
    // The toasts shown, by text.
    std::vector<std::string> toasts() const { return traced("toast", "text"); }
    // The toasts shown, as "type:text".
    std::vector<std::string> typedToasts() const {
        std::vector<std::string> out;
        for (const auto& line : traces.of("toast"))
            out.push_back(std::string(line["type"]) + ":" + std::string(line["text"]));
        return out;
    }
    // The notifications posted inside the app, by name, in order.
    std::vector<std::string> posted() const { return traced("post", "name"); }
    // The parameters of the posts of `name`, in order ("" for one without a text).
    std::vector<std::string> posts(const std::string& name) const {
        return traced("post", "param", "name", name);
    }

    // --- Pictures ----------------------------------------------------------------------
    // Draws the running scene into build/<preset>/test-output/<folder>/<file> for a reader
    // to look at; returns what a reader would look for first: every shown text that does not
    // fit its box (empty when all fit).
    std::string shot(const std::string& folder, const std::string& file) {
        const auto dir = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / folder;
        std::filesystem::create_directories(dir);
        auto renderer = Renderer::createHeadless({750, 1334});
        renderer->drawFrame(app.scene());
        renderer->saveFrame((dir / file).string());
        return misfitReport(app.scene());
    }

    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files;
    std::unique_ptr<RecordingNativeBridge> nativeOwner;
    RecordingNativeBridge& native;
    RecordingTrace traces;
    std::vector<std::string> logLines;
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    std::unique_ptr<Renderer> pictures;
    AppContext context{{*preferences, files, native, app.director(), &http, pictures.get()}};
    // The scene and the lobby stand-in, once a test has made them.
    ScenePtr host;
    NodePtr lobby;

  private:
    // The text `field` of each trace line of `kind` ("" where it is no text), in order; only
    // the lines whose `where` field is `equals` when `where` is given.
    std::vector<std::string> traced(std::string_view kind, const char* field,
                                    const char* where = nullptr,
                                    const std::string& equals = {}) const {
        std::vector<std::string> out;
        for (const auto& line : traces.of(kind)) {
            if (where && !(line.value(where, "") == equals))
                continue;
            const auto value = line.find(field);
            out.push_back(value != line.end() && value->is_string() ? value->get<std::string>()
                                                                    : "");
        }
        return out;
    }

    size_t waiting(const std::string& endpoint) const {
        const size_t index = pending(endpoint);
        if (index == SIZE_MAX)
            throw std::runtime_error("no unanswered request to " + endpoint);
        return index;
    }
};

// A full-window screen that counts the taps that reach it.
inline std::shared_ptr<Panel> makeTapCountingScreen(const std::string& name, int* taps) {
    // The listener keeps the raw `taps` pointer, so the counter must outlive the screen.
    auto screen = Panel::create();
    screen->setName(name);
    screen->setContentSize({kWinW, kWinH});
    screen->setTouchEnabled(true);
    screen->addClickEventListener([taps](Widget&) { ++*taps; });
    return screen;
}

}  // namespace pelora::test
