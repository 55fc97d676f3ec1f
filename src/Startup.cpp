/*
 * Drives the app from launch to its main scene, with an optional resource update on the way. A run
 * reads the update addresses, puts up a start-up scene and asks for the server's version; the
 * reply either ends start-up or begins a download. The normal outcomes, the time-out and a
 * reported update failure meet in finish(), which acts once and schedules the scene change. Timers
 * hang on a node of the start-up scene, and callbacks hold the Startup weakly and run their work
 * under guarded(), so an ordinary exception is logged instead of leaving the callback.
 */
#include "src/Startup.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#else
#include <execinfo.h>
#endif

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "platform/base/Lifetime.h"
#include "platform/net/HttpClient.h"
#include "platform/net/ResourcePackUpdater.h"
#include "platform/scene/Director.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Panel.h"
#include "src/app/common/AppContext.h"

namespace pelora {

namespace {

constexpr const char* kDownloadConfig = "config/downloadURL.json";
constexpr const char* kSavedVersionKey = "saveUpdateVersion";

// Returns the current call stack as text for the error log, from the browser on the web build and
// from execinfo elsewhere.
std::string callStack() {
#ifdef __EMSCRIPTEN__
    // The browser knows the stack, the program's own frames among the script's.
    const int size = emscripten_get_callstack(EM_LOG_C_STACK, nullptr, 0);
    // The first call, with no buffer, only asks for the size; the second fills the string, which
    // is then cut at the terminating zero.
    std::string stack(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        emscripten_get_callstack(EM_LOG_C_STACK, stack.data(), size);
        stack.resize(std::strlen(stack.c_str()));
    }
    return stack;
#else
    // Deeper stacks are cut off at 48 frames.
    void* frames[48];
    const int count = backtrace(frames, 48);
    // backtrace_symbols returns one malloc'd block, or null on failure. Hence the "?" for each
    // frame, and the single free for the whole array.
    char** names = backtrace_symbols(frames, count);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += names ? names[i] : "?";
        text += '\n';
    }
    free(names);
    return text;
#endif
}

}  // namespace

AssetUpdateStarter packUpdateStarter(MainThreadPoster poster) {
    // The returned function makes a new updater for each job and keeps its own poster for later
    // calls.
    return [poster = std::move(poster)](const AssetUpdateJob& job, AssetUpdateEvents events) {
        auto updater = std::make_shared<ResourcePackUpdater>(poster, job.packageUrl, job.versionUrl,
                                                             job.storageFolder);
        // The job gives seconds as a double: 3.0 becomes 3000 ms, and a fraction of a millisecond
        // is dropped.
        updater->setConnectionTimeout(
            std::chrono::milliseconds(static_cast<int64_t>(job.connectTimeoutSeconds * 1000)));
        updater->deleteVersion();
        // A pack only ever installs into the update folder: an entry aimed at the
        // preferences file (or anything else in the data folder) is refused.
        updater->setConfinedFolder("assetUpdate");
        // The error callback is copied into the capture because events.error is used again below,
        // when update() returns false.
        updater->setErrorCallback([error = events.error](UpdateError code, const std::string& why) {
            logLine("resource update: " + std::string(toString(code)) + ": " + why);
            if (error)
                error(static_cast<int>(code));
        });
        updater->setProgressCallback(events.progress);
        updater->setSuccessCallback(events.success);
        // A false return is reported as code -1, so the caller hears of a refused start through
        // the same event as a failed download.
        if (!updater->update() && events.error)
            events.error(-1);
        // The shared_ptr<void> hides the type but keeps the right deleter, so the holder controls
        // the updater's life without knowing its class.
        return std::shared_ptr<void>(updater);
    };
}

Startup::Startup(AppContext& app, HttpClient& http, AssetUpdateStarter startUpdate,
                 std::function<ScenePtr()> makeMainScene)
    : app_(app),
      http_(http),
      startUpdate_(std::move(startUpdate)),
      makeMainScene_(std::move(makeMainScene)) {}

// Runs one step and logs a std::exception with the step's name; other thrown types pass through.
// The caller carries on as if the step had returned, so whatever the step had not yet done stays
// undone.
void Startup::guarded(const char* what, const std::function<void()>& step) {
    try {
        step();
    } catch (const std::exception& e) {
        logLine("----------------------------------------");
        logLine(std::string("start-up error in ") + what + ": " + e.what());
        logLine(callStack());
        logLine("----------------------------------------");
    }
}

// Picks the address pair for the platform. A missing or unreadable file throws, while a missing or
// non-string member gives an empty string, which run() treats as no update check when it is the
// version address.
Startup::UpdateAddresses Startup::readAddresses() {
    const auto text = app_.fileUtils().getStringFromFile(kDownloadConfig);
    if (!text) {
        throw std::runtime_error(std::string(kDownloadConfig) + " not found");
    }
    const nlohmann::json config = readJson(*text);
    if (!config.is_object()) {
        throw std::runtime_error(std::string(kDownloadConfig) + " is not a JSON object");
    }
    const bool android = app_.session().isAndroid();
    auto member = [&](const char* name) {
        auto it = config.find(name);
        return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    return {member(android ? "hotupdate_android_txt" : "hotupdate_ios_txt"),
            member(android ? "hotupdate_android_zip" : "hotupdate_ios_zip")};
}

// The Startup must be owned by a shared_ptr before this is called, since weak_from_this() is empty
// otherwise and the callbacks could not reach it.
void Startup::run() {
    guarded("start-up", [&] {
        NativeBridge& native = app_.native();
        Director& director = app_.director();

        // Without readable addresses there is nothing to check, but the app must still
        // reach its main scene: the failure only skips the update.
        bool haveAddresses = false;
        try {
            addresses_ = readAddresses();
            haveAddresses = !addresses_.versionUrl.empty();
        } catch (const std::exception& e) {
            logLine(std::string("start-up: no update check: ") + e.what());
        }

        native.invorkNativeService("SHOW_LOADING_VIEW", "");

        FileUtils& files = app_.fileUtils();
        const auto update = files.writablePath() / kUpdateFolder;
        // The addresses were read above, so they come from the search paths as they stood before
        // the update folders went in front.
        files.prependSearchPaths({update / "src", update / "res", update});

        const nlohmann::json local =
            readJson(native.invorkNativeService("LOAD_LOCAL_VERSION", "{}"));
        if (local.is_object() && local.contains("data") && local["data"].is_object() &&
            local["data"].contains("nowVersionNum")) {
            logLine("start-up: installed build " + local["data"]["nowVersionNum"].dump());
        }

        // Read once per run; versionArrived() compares the server's version with this copy.
        storedVersion_ = app_.preferences().getString(kSavedVersionKey);

        ScenePtr scene = Scene::create();
        scene->setName("StartupScene");
        PanelPtr white = Panel::create();
        white->setName("startupPanel");
        white->setBackgroundColor({255, 255, 255});
        white->setContentSize(director.visibleSize());
        white->setPosition(director.visibleOrigin());
        white->setTouchEnabled(true);
        white->setSwallowTouches(true);
        scene->addChild(white);
        // An invisible node that only carries the timers, which ties them to the start-up scene.
        NodePtr host = Node::create();
        host->setName("startupHost");
        host->setVisible(false);
        scene->addChild(host);
        scene_ = scene;
        host_ = host;
        director.replaceScene(scene);

        // Set before the request goes out, so a server that never answers cannot hold up the main
        // scene. When finish() has already run, a late firing does nothing.
        host->scheduleOnce(
            withWeak(weak_from_this(),
                     [](Startup& self) { self.guarded("time-out", [&] { self.finish(); }); }),
            kVersionTimeout, kTimeoutTag);

        if (!haveAddresses) {
            finish();
            return;
        }
        http_.get(addresses_.versionUrl,
                  withWeak(weak_from_this(), [](Startup& self, const HttpResponse& reply) {
                      self.guarded("version reply", [&] {
                          self.versionArrived(reply.completed, reply.status, reply.body);
                      });
                  }));
    });
}

void Startup::versionArrived(bool completed, long status, const std::string& body) {
    // Once the start-up scene has gone, the main scene runs and the answer is too late.
    NodePtr host = host_.lock();
    if (!host || !host->isRunning())
        return;
    // The limit covers the version request only; a download may take longer than 5 seconds. The
    // hand-over timer has a different tag and is left alone.
    host->unschedule(kTimeoutTag);

    // Only 200 to 206 count as an answer; a 304 or 404 goes straight to the main scene.
    if (!completed || status < 200 || status > 206) {
        finish();
        return;
    }
    const nlohmann::json reply = readJson(body);
    if (!reply.is_object()) {
        finish();
        return;
    }
    // The version is an identity compared for equality; a number is as good as a text.
    std::string version;
    // A number is dumped to text, so 12 and "12" both compare equal to a stored "12".
    if (auto it = reply.find("version"); it != reply.end()) {
        version = it->is_string() ? it->get<std::string>() : it->dump();
    }
    if (version.empty() || version == storedVersion_) {
        finish();
        return;
    }
    // Only a JSON true clears the old pack; "true" as text or the number 1 does not. The folder
    // goes before the download starts, so the new pack does not mix with old files.
    const auto deleteOld = reply.find("isDeleteOld");
    if (deleteOld != reply.end() && deleteOld->is_boolean() && deleteOld->get<bool>()) {
        FileUtils& files = app_.fileUtils();
        const auto folder = files.writablePath() / kUpdateFolder;
        if (files.isDirectoryExist(folder))
            files.removeDirectory(folder);
    }
    startUpdate(version);
}

void Startup::startUpdate(const std::string& version) {
    if (!startUpdate_) {
        finish();
        return;
    }
    AssetUpdateEvents events;
    // Startup keeps the updater in update_ and the updater keeps these callbacks, so a strong
    // capture would form a cycle and neither would be freed.
    events.error = withWeak(weak_from_this(), [](Startup& self, int code) {
        logLine("start-up: update failed with code " + std::to_string(code));
        self.guarded("update error", [&] { self.finish(); });
    });
    events.progress = withWeak(weak_from_this(), [](Startup& self, int percent) {
        self.guarded("update progress", [&] { self.updateProgress(percent); });
    });
    // The version is stored only on success. After a failure the old one stays, so the next start
    // sees a difference and tries again.
    events.success = withWeak(weak_from_this(), [version](Startup& self) {
        self.guarded("update success", [&] {
            self.app_.preferences().setString(kSavedVersionKey, version);
            self.finish();
        });
    });
    // The starter may report an error before it returns, which runs finish() while update_ is
    // still empty; finish() does not use it.
    update_ = startUpdate_(AssetUpdateJob{addresses_.packageUrl, addresses_.versionUrl,
                                          app_.fileUtils().writablePath(), 3.0},
                           std::move(events));
}

void Startup::updateProgress(int percent) {
    logLine("start-up: update " + std::to_string(percent) + "%");
    app_.diagnostics().trace("updateProgress", {{"percent", percent}});
    // Once start-up has finished the loading view is on its way out (or gone, when the
    // download runs on behind the main scene): its bar is not brought back.
    if (!finished_) {
        app_.native().invorkNativeService(kLoadingProgressService,
                                          nlohmann::json{{"percent", percent}}.dump());
    }
}

// Safe to reach by several paths: the first complete call closes the loading view and schedules
// the hand-over, and later calls return at once.
void Startup::finish() {
    if (finished_)
        return;
    app_.native().invorkNativeService("CLEAR_LOADING_VIEW", kClearLoadingParam);
    finished_ = true;
    NodePtr host = host_.lock();
    if (!host)
        return;
    // The scene is replaced from a later frame, not inside the callback that ended start-up. If
    // makeMainScene_ returns null, the start-up scene stays.
    host->scheduleOnce(withWeak(weak_from_this(),
                                [](Startup& self) {
                                    self.guarded("hand-over", [&] {
                                        if (ScenePtr main = self.makeMainScene_())
                                            self.app_.director().replaceScene(main);
                                    });
                                }),
                       kHandOverDelay, kHandOverTag);
}

}  // namespace pelora
