/*
 * Builds one run's object graph over borrowed services and joins the two directions of native
 * traffic: calls go out through the tracing bridge, deliveries come back into the notification
 * centre, and the centre's trace lines end in the diagnostics. The theme table and layer manager
 * must be handed over before their getters are called, or those throw.
 */
#include "src/app/common/AppContext.h"

#include "native/NativeBridge.h"
#include "native/SqliteManager.h"
#include "platform/render/TextureCache.h"
#include "platform/scene/Director.h"
#include "platform/storage/FileUtils.h"
#include "src/app/common/PayService.h"

namespace pelora {

float layoutScale(const Director& director) {
    // Only the width counts: a window 750 wide gives 750 / 375 = 2, whatever its height.
    return director.winSize().width / kLayoutWidth;
}

AppContext::AppContext(AppServices services)
    : services_(services),
      diagnostics_(services.preferences),
      notifications_(services.native,
                     [this](std::string_view kind, nlohmann::ordered_json fields) {
                         // diagnostics_ is declared before notifications_, so it is built earlier
                         // and destroyed later than the centre that calls this.
                         diagnostics_.trace(kind, std::move(fields));
                     }),
      tracingNative_(services.native, diagnostics_),
      layouts_([&files = services.files](const std::string& path) {
          return files.getStringFromFile(path);
      }) {
    services_.native.attachEntries(&notifications_);
    // Either face of the bridge delivers into the same centre.
    tracingNative_.attachEntries(&notifications_);
    textureDropper_ = [] { TextureCache::shared().removeUnusedTextures(); };
}

AppContext::~AppContext() {
    // Deliveries after this point would reach a centre that no longer exists.
    if (services_.native.entries() == &notifications_)
        services_.native.attachEntries(nullptr);
}

SqliteManager& AppContext::sharedDB() {
    if (!sharedDB_)
        sharedDB_ = std::make_unique<SqliteManager>(services_.native, services_.files);
    return *sharedDB_;
}

MainDataManager& AppContext::mainDataManager() const {
    if (!mainDataManager_)
        throw std::logic_error("AppContext: no theme table yet (the main scene hands it over)");
    return *mainDataManager_;
}

DollLayerManager& AppContext::dollLayerManager() const {
    if (!dollLayerManager_)
        throw std::logic_error("AppContext: no layer manager yet (the main scene hands it over)");
    return *dollLayerManager_;
}

}  // namespace pelora
