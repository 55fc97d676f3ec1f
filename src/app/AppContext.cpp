/*
 * Wires the app's shared services together and keeps the state they have in common. The
 * constructor connects the native bridge to the notification centre, and the two managers are
 * built when first asked for. Log lines and trace fields pass through the same masking, which
 * gathers the secrets afresh, before they reach a sink.
 */
#include "src/app/AppContext.h"

#include <iostream>

#include "platform/render/TextureCache.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "src/app/views/DollManager/MainDataManager.h"

namespace pelora {

namespace {
constexpr std::string_view kMask = "***";
}

// The lambda and tracingNative_ receive this context while it is still being built. Neither may
// trace during construction, since traceSink_ is initialised after them.
AppContext::AppContext(Preferences& preferences, FileUtils& files, NativeBridge& native,
                       Director& director)
    : preferences_(preferences),
      files_(files),
      rawNative_(native),
      director_(director),
      notifications_(native,
                     [this](std::string_view kind, nlohmann::ordered_json fields) {
                         trace(kind, std::move(fields));
                     }),
      tracingNative_(native, *this),
      layouts_([&files](const std::string& path) { return files.getStringFromFile(path); }) {
    rawNative_.attachEntries(&notifications_);
    // Either face of the bridge delivers into the same centre.
    tracingNative_.attachEntries(&notifications_);
    textureDropper_ = [] { TextureCache::shared().removeUnusedTextures(); };
}

AppContext::~AppContext() {
    // Deliveries after this point would reach a centre that no longer exists.
    if (rawNative_.entries() == &notifications_)
        rawNative_.attachEntries(nullptr);
}

MainDataManager& AppContext::mainDataManager() {
    if (!mainDataManager_) {
        mainDataManager_ = std::make_unique<MainDataManager>(
            files_.getStringFromFile(MainDataManager::kThemeFile));
    }
    return *mainDataManager_;
}

DollLayerManager& AppContext::dollLayerManager() {
    // The pointer is set once the constructor has returned, so hasDollLayerManager() is still
    // false while the manager is being built.
    if (!dollLayerManager_)
        dollLayerManager_ = std::make_unique<DollLayerManager>(*this);
    return *dollLayerManager_;
}

void AppContext::registerLayerFactory(std::string type, LayerFactory factory) {
    // Registering a type again replaces its factory. Map entries do not move, so a pointer from
    // layerFactory() stays valid when other types are added.
    layerFactories_.insert_or_assign(std::move(type), std::move(factory));
}

const AppContext::LayerFactory* AppContext::layerFactory(std::string_view type) const {
    auto it = layerFactories_.find(type);
    return it == layerFactories_.end() ? nullptr : &it->second;
}

bool AppContext::markScreenOpen(const std::shared_ptr<Node>& screen) {
    std::erase_if(openScreens_, [](const auto& weak) { return weak.expired(); });
    for (const auto& weak : openScreens_) {
        if (weak.lock() == screen)
            return false;
    }
    openScreens_.push_back(screen);
    return true;
}

bool AppContext::markScreenClosed(const std::shared_ptr<Node>& screen) {
    // Expired entries lock to null and so match no live screen; the next markScreenOpen() clears
    // them out.
    return std::erase_if(openScreens_, [&](const auto& weak) { return weak.lock() == screen; }) > 0;
}

void AppContext::writeLog(std::string_view line) {
    const std::string masked = maskSecrets(std::string(line));
    if (logSink_) {
        logSink_(masked);
    } else {
        std::cerr << masked << '\n';
    }
}

void AppContext::trace(std::string_view kind, nlohmann::ordered_json fields) {
    if (!traceSink_)
        return;
    maskJson(fields, secrets());
    traceSink_->trace(kind, fields);
}

void AppContext::addSecret(std::string secret) {
    // An empty secret would match at every position, and the loop in maskSecrets() would insert
    // masks without end. secrets() leaves out an empty token for the same reason.
    if (!secret.empty())
        extraSecrets_.push_back(std::move(secret));
}

std::vector<std::string> AppContext::secrets() const {
    // The token changes while the app runs, so it is read afresh every time.
    std::vector<std::string> out = extraSecrets_;
    std::string token = preferences_.getString("userToken");
    if (!token.empty())
        out.push_back(std::move(token));
    return out;
}

std::string AppContext::maskSecrets(std::string text) const {
    for (const std::string& secret : secrets()) {
        // The search resumes after the inserted mask, so a secret such as "*" is not found again
        // inside it. With the secret "abc", "xabcabc" becomes "x***abc" and then "x******".
        for (size_t at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + kMask.size())) {
            text.replace(at, secret.size(), kMask);
        }
    }
    return text;
}

// Walks arrays and objects recursively and rewrites string values in place; object keys, numbers,
// booleans and nulls stay as they are. The list passed in serves to stop early when there is
// nothing to mask.
void AppContext::maskJson(nlohmann::ordered_json& value,
                          const std::vector<std::string>& secrets) const {
    if (secrets.empty())
        return;
    if (value.is_string()) {
        value = maskSecrets(value.get<std::string>());
    } else if (value.is_structured()) {
        for (auto& item : value)
            maskJson(item, secrets);
    }
}

}  // namespace pelora
