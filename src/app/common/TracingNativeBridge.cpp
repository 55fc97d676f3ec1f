/*
 * Passes each call on to the wrapped bridge with its arguments unchanged and hands back whatever
 * that returns. Service calls alone are also reported to the diagnostics. Both objects are held by
 * reference, so they must outlive this one.
 */
#include "src/app/common/TracingNativeBridge.h"

namespace pelora {

// The trace line is written before the call goes out, so it is there even if the call throws, and
// it precedes any lines the call itself causes. The JSON fields hold copies of both texts.
std::string TracingNativeBridge::invorkNativeService(std::string_view service,
                                                     std::string_view param) {
    nlohmann::ordered_json fields;
    fields["service"] = service;
    fields["param"] = param;
    diagnostics_.trace("native", std::move(fields));
    return inner_.invorkNativeService(service, param);
}

std::string TracingNativeBridge::getEnvHTTPUrl(std::string_view endpoint) {
    return inner_.getEnvHTTPUrl(endpoint);
}

std::shared_ptr<Node> TracingNativeBridge::downloadImage(const std::string& name,
                                                         const std::string& placeholder, int index,
                                                         float height, float width,
                                                         const std::shared_ptr<Node>& parent,
                                                         int mode) {
    return inner_.downloadImage(name, placeholder, index, height, width, parent, mode);
}

void TracingNativeBridge::addAnalyzeEvent(std::string_view json) {
    inner_.addAnalyzeEvent(json);
}

void TracingNativeBridge::addObserver(std::string_view name) {
    inner_.addObserver(name);
}

void TracingNativeBridge::playEffect(std::string_view path, bool loop, bool music) {
    inner_.playEffect(path, loop, music);
}

void TracingNativeBridge::stopBackgroundMusic() {
    inner_.stopBackgroundMusic();
}

}  // namespace pelora
