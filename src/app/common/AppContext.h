#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/base/Lifetime.h"
#include "platform/ui/LayoutLoader.h"
#include "src/app/common/AppServices.h"
#include "src/app/common/Diagnostics.h"
#include "src/app/common/NotificationCenter.h"
#include "src/app/common/ScreenRegistry.h"
#include "src/app/common/SessionState.h"
#include "src/app/common/ThemeTable.h"
#include "src/app/common/TracingNativeBridge.h"
#include "src/app/dao/DaoEnvironment.h"

namespace pelora {

class DollLayerManager;
class MainDataManager;
class SqliteManager;
class payService;

// Every screen layout is authored at 375 x 667 layout units; on screen it spans the
// window's width (the 750 x 1334 design: twice).
inline constexpr float kLayoutWidth = 375.0f;
// What a layout mounted at the window's size is scaled by: the one scale rule.
float layoutScale(const Director& director);
// The address table index of doll pictures for NativeBridge::downloadImage.
inline constexpr int kImageUrlDoll = 5;
// The app's sounds, named as the phone builds ship them (the desktop plays the same stems).
inline constexpr std::string_view kClickButtonSound = "sound/other/clickButton.mp3";
// The lobby's background track, looped until the room or the music switch stops it.
inline constexpr std::string_view kLobbyMusic = "sound/music/lobby.mp3";
inline constexpr std::string_view kCoinSound = "sound/other/coin.mp3";
inline constexpr std::string_view kWinSound = "sound/other/win.mp3";
inline constexpr std::string_view kLoseSound = "sound/other/lose.mp3";

// One run of the app: the services it stands on, the session state, the diagnostics, the
// notification centre, the screens by type, and the theme table and layer manager once
// the main scene has handed them over. The program builds one; every test builds its
// own, so nothing leaks from test to test.
//
// The context must outlive every node that captured it, and the Director must not run
// frames after it is gone; callbacks that may fire late check lifetime() first.
class AppContext {
  public:
    explicit AppContext(AppServices services);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

    // --- Services ----------------------------------------------------------------------
    Preferences& preferences() const { return services_.preferences; }
    FileUtils& fileUtils() const { return services_.files; }
    Director& director() const { return services_.director; }
    // The bridge as the app must use it: every service call is also traced.
    NativeBridge& native() { return tracingNative_; }
    HttpClient& http() const {
        if (!services_.http)
            throw std::logic_error("AppContext: this run has no HTTP client");
        return *services_.http;
    }
    NotificationCenter& notifications() { return notifications_; }
    // Draws nodes into pictures; null in a run that has none (most screen tests).
    Renderer* renderer() const { return services_.renderer; }
    // Layouts are found through the file search folders, so an update overrides them.
    const LayoutLoader& layouts() const { return layouts_; }
    // The root widget of layout `name`; throws LayoutError when it is missing or broken.
    WidgetPtr loadLayout(const std::string& name) const { return layouts_.load(name); }

    // What every request object of the run stands on, set once at start-up before any
    // screen sends a request.
    void setDaoEnvironment(std::shared_ptr<const DaoEnvironment> environment) {
        daoEnvironment_ = std::move(environment);
    }
    const DaoEnvironment& daoEnvironment() const {
        if (!daoEnvironment_)
            throw std::logic_error("AppContext: no request environment (set at start-up)");
        return *daoEnvironment_;
    }

    SessionState& session() { return session_; }
    const SessionState& session() const { return session_; }
    Diagnostics& diagnostics() { return diagnostics_; }
    const Diagnostics& diagnostics() const { return diagnostics_; }
    ScreenRegistry& screens() { return screens_; }
    const ScreenRegistry& screens() const { return screens_; }

    // --- The run's managers, handed over by the main scene ------------------------------
    // Any pointer to the theme table's class (which is a ThemeTable), so that the shared
    // services need not see its declaration.
    template <class Manager>
    void setMainDataManager(std::shared_ptr<Manager> manager) {
        themeTable_ = manager;
        mainDataManager_ = std::move(manager);
    }
    // The theme table as the screen base reads it; null until the main scene hands it over.
    const ThemeTable* themeTable() const { return themeTable_.get(); }
    bool hasMainDataManager() const { return mainDataManager_ != nullptr; }
    MainDataManager& mainDataManager() const;
    void setDollLayerManager(std::shared_ptr<DollLayerManager> manager) {
        dollLayerManager_ = std::move(manager);
    }
    bool hasDollLayerManager() const { return dollLayerManager_ != nullptr; }
    DollLayerManager& dollLayerManager() const;
    // The payment service, made by payServiceGetInstance on the first purchase.
    void setPayService(std::shared_ptr<payService> service) { payService_ = std::move(service); }
    payService* payServiceIfMade() const { return payService_.get(); }

    // The run's one accessor of the catalogue database, made on first use over the run's
    // bridge (which names the file) and file search folders (which find it).
    SqliteManager& sharedDB();

    // --- Resources ---------------------------------------------------------------------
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
    std::weak_ptr<const void> lifetime() const { return alive_.watch(); }

  private:
    AppServices services_;
    Diagnostics diagnostics_;
    NotificationCenter notifications_;
    TracingNativeBridge tracingNative_;
    LayoutLoader layouts_;
    SessionState session_;
    ScreenRegistry screens_;
    std::shared_ptr<const DaoEnvironment> daoEnvironment_;
    std::shared_ptr<MainDataManager> mainDataManager_;
    std::shared_ptr<const ThemeTable> themeTable_;
    std::shared_ptr<DollLayerManager> dollLayerManager_;
    std::unique_ptr<SqliteManager> sharedDB_;
    std::shared_ptr<payService> payService_;
    std::function<void()> textureDropper_;
    bool textureClearPending_ = false;
    LifetimeToken alive_;
};

}  // namespace pelora
