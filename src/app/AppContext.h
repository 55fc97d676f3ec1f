#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/LayoutLoader.h"
#include "src/app/common/NotificationCenter.h"
#include "src/app/common/TraceSink.h"
#include "src/app/common/TracingNativeBridge.h"
#include "src/app/dao/DaoEnvironment.h"

namespace pelora {

class Director;
class DollLayerManager;
class FileUtils;
class MainDataManager;
class Node;
class Preferences;

// Every platform test of the app tells Android from the rest; the rest is iOS.
enum class TargetPlatform { android, ios };

// Every screen layout is authored at 375 x 667 and scaled to the 750 x 1334 design.
inline constexpr float kLayoutScale = 2.0f;
// The address table index of doll pictures for NativeBridge::downloadImage.
inline constexpr int kImageUrlDoll = 5;
inline constexpr std::string_view kClickButtonSound = "sound/other/clickButton.mp3";

// The app's shared state for one run: the services it stands on, the notification centre,
// the singletons created on first use, the lobby reference and the shared lists. The
// program builds one; every test builds its own, so nothing leaks from test to test.
//
// The context must outlive every node that captured it, and the Director must not run
// frames after it is gone; callbacks that may fire late check lifetime() first.
class AppContext {
  public:
    using LayerFactory = std::function<std::shared_ptr<Node>(AppContext&)>;
    using LogSink = std::function<void(std::string_view line)>;

    AppContext(Preferences& preferences, FileUtils& files, NativeBridge& native,
               Director& director);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // --- Services --------------------------------------------------------------------
    Preferences& preferences() const { return preferences_; }
    FileUtils& fileUtils() const { return files_; }
    // The bridge as the app must use it: every service call is also traced.
    NativeBridge& native() { return tracingNative_; }
    Director& director() const { return director_; }
    NotificationCenter& notifications() { return notifications_; }
    // Layouts are found through the file search folders, so an update overrides them.
    const LayoutLoader& layouts() const { return layouts_; }
    // The root widget of layout `name`; throws LayoutError when it is missing or broken.
    WidgetPtr loadLayout(const std::string& name) const { return layouts_.load(name); }

    // --- Singletons, created on first use --------------------------------------------
    // Reads "config/viewInfoConfig.json" once, on the first call.
    MainDataManager& mainDataManager();
    // Registers its notification handlers on the first call.
    DollLayerManager& dollLayerManager();
    bool hasDollLayerManager() const { return dollLayerManager_ != nullptr; }

    // Screens the layer manager can open, by type name. A type with no factory opens
    // nothing; each screen registers its own factory when it is built.
    void registerLayerFactory(std::string type, LayerFactory factory);
    const LayerFactory* layerFactory(std::string_view type) const;

    // --- Shared state ----------------------------------------------------------------
    // The lobby, which hosts the timers that must outlive a screen. Held weakly: the
    // scene owns it.
    void setMainLayer(const std::shared_ptr<Node>& mainLayer) { mainLayer_ = mainLayer; }
    std::shared_ptr<Node> mainLayer() const { return mainLayer_.lock(); }
    // The recharge catalogue's shared lists.
    nlohmann::json& cashJson() { return cashJson_; }
    nlohmann::json& buyedJson() { return buyedJson_; }

    // What every request object of the run stands on; the main scene sets it once, before
    // any screen sends a request.
    void setDaoEnvironment(std::shared_ptr<const DaoEnvironment> environment) {
        daoEnvironment_ = std::move(environment);
    }
    bool hasDaoEnvironment() const { return daoEnvironment_ != nullptr; }
    const DaoEnvironment& daoEnvironment() const {
        if (!daoEnvironment_)
            throw std::logic_error("AppContext: no request environment yet (set by MainScene)");
        return *daoEnvironment_;
    }

    // The app's random numbers. The main scene seeds them at start: from the clock, or
    // from a fixed seed (the program's --seed) so a run can be repeated exactly.
    std::mt19937_64& random() { return random_; }
    void setFixedSeed(std::optional<uint64_t> seed) { fixedSeed_ = seed; }
    std::optional<uint64_t> fixedSeed() const { return fixedSeed_; }

    TargetPlatform targetPlatform() const { return platform_; }
    void setTargetPlatform(TargetPlatform platform) { platform_ = platform; }
    bool isAndroid() const { return platform_ == TargetPlatform::android; }

    // --- Debug log and trace ---------------------------------------------------------
    bool couldPrint() const { return couldPrint_; }
    void setCouldPrint(bool on) { couldPrint_ = on; }
    // Where debug lines go (stderr by default). Lines arrive with the secrets masked.
    void setLogSink(LogSink sink) { logSink_ = std::move(sink); }
    void writeLog(std::string_view line);

    // Null drops the traces. The sink must outlive the context or be reset first.
    void setTraceSink(TraceSink* sink) { traceSink_ = sink; }
    void trace(std::string_view kind, nlohmann::ordered_json fields);

    // A further secret that must never reach a log or a trace (the WeChat secret). The
    // stored user token is always one.
    void addSecret(std::string secret);
    std::vector<std::string> secrets() const;
    // `text` with every secret replaced by "***".
    std::string maskSecrets(std::string text) const;

    // --- Screens and resources -------------------------------------------------------
    // Bookkeeping behind the "screen" trace lines: true when the state changed.
    bool markScreenOpen(const std::shared_ptr<Node>& screen);
    bool markScreenClosed(const std::shared_ptr<Node>& screen);
    // What clearTextureNextFrame runs: by default the shared texture cache's clean-up.
    void setUnusedTextureDropper(std::function<void()> dropper) {
        textureDropper_ = std::move(dropper);
    }
    const std::function<void()>& unusedTextureDropper() const { return textureDropper_; }
    // Set while a clean-up waits for the next frame, so that many requests run it once.
    bool textureClearPending() const { return textureClearPending_; }
    void setTextureClearPending(bool pending) { textureClearPending_ = pending; }

    // Expires when the context is destroyed: a late callback that captured the context
    // checks it before touching anything.
    std::weak_ptr<const void> lifetime() const { return alive_; }

  private:
    void maskJson(nlohmann::ordered_json& value, const std::vector<std::string>& secrets) const;

    Preferences& preferences_;
    FileUtils& files_;
    NativeBridge& rawNative_;
    Director& director_;
    NotificationCenter notifications_;
    TracingNativeBridge tracingNative_;
    LayoutLoader layouts_;

    std::unique_ptr<MainDataManager> mainDataManager_;
    std::unique_ptr<DollLayerManager> dollLayerManager_;
    std::map<std::string, LayerFactory, std::less<>> layerFactories_;

    std::weak_ptr<Node> mainLayer_;
    std::vector<std::weak_ptr<Node>> openScreens_;
    std::function<void()> textureDropper_;
    bool textureClearPending_ = false;
    nlohmann::json cashJson_ = nlohmann::json::array();
    nlohmann::json buyedJson_ = nlohmann::json::array();
    TargetPlatform platform_ = TargetPlatform::ios;
    std::shared_ptr<const DaoEnvironment> daoEnvironment_;
    std::mt19937_64 random_;
    std::optional<uint64_t> fixedSeed_;

    bool couldPrint_ = false;
    LogSink logSink_;
    TraceSink* traceSink_ = nullptr;
    std::vector<std::string> extraSecrets_;
    std::shared_ptr<const void> alive_ = std::make_shared<int>(0);
};

}  // namespace pelora
