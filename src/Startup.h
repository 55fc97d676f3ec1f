#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/HttpClient.h"
#include "platform/scene/Node.h"
#include "platform/scene/Scene.h"

namespace pelora {

class AppContext;
class HttpClient;

// One run of the resource-pack update, as start-up asks for it.
struct AssetUpdateJob {
    std::string packageUrl;
    std::string versionUrl;
    std::filesystem::path storageFolder;
    double connectTimeoutSeconds = 3.0;
};

struct AssetUpdateEvents {
    std::function<void(int code)> error;
    std::function<void(int percent)> progress;
    std::function<void()> success;
};

// Starts an update and returns the object doing it; start-up keeps it for the rest of the
// run. The events arrive on the main thread.
using AssetUpdateStarter =
    std::function<std::shared_ptr<void>(const AssetUpdateJob&, AssetUpdateEvents)>;

// The real thing: a resource-pack download and install that may only write under the
// update folder, its events delivered through `poster` (the Director's queue). Its
// time-outs pass `timeScale` times faster, as the app's clock does.
AssetUpdateStarter packUpdateStarter(MainThreadPoster poster, double timeScale = 1.0);

// The program's entry: shows the loading view and a white start-up scene, gives a
// previously installed resource update precedence over the packaged files, asks the
// update server for its version file (at most 5 seconds), installs a new pack, and hands
// over to the main scene exactly once.
class Startup : public std::enable_shared_from_this<Startup> {
  public:
    static constexpr int kTimeoutTag = 1;
    static constexpr int kHandOverTag = 0;
    static constexpr double kVersionTimeout = 5.0;
    static constexpr double kHandOverDelay = 0.1;
    static constexpr const char* kUpdateFolder = "assetUpdate/";
    static constexpr const char* kClearLoadingParam = "{'delayTime':1.0}";
    // Moves the native loading view's progress bar while a pack downloads; the parameter
    // is {"percent":N}, N a whole number from 0 to 100.
    static constexpr const char* kLoadingProgressService = "UPDATE_LOADING_VIEW";

    Startup(AppContext& app, HttpClient& http, AssetUpdateStarter startUpdate,
            std::function<ScenePtr()> makeMainScene);

    // Runs the sequence; the hand-over follows later from the Director's frames.
    void run();

    bool isFinished() const { return finished_; }
    // The start-up scene while it exists.
    ScenePtr scene() const { return scene_.lock(); }

  private:
    struct UpdateAddresses {
        std::string versionUrl;
        std::string packageUrl;
    };

    UpdateAddresses readAddresses();
    void versionArrived(bool completed, long status, const std::string& body);
    void startUpdate(const std::string& version);
    void updateProgress(int percent);
    void finish();
    // Runs `step` under the error guard: an error is logged with the call stack and the
    // program goes on.
    void guarded(const char* what, const std::function<void()>& step);

    AppContext& app_;
    HttpClient& http_;
    AssetUpdateStarter startUpdate_;
    std::function<ScenePtr()> makeMainScene_;

    std::weak_ptr<Scene> scene_;
    NodeWeak host_;
    UpdateAddresses addresses_;
    std::string storedVersion_;
    std::shared_ptr<void> update_;
    bool finished_ = false;
};

}  // namespace pelora
