/*
 * Small free functions that screens call for timers, sounds, doll pictures, analytics, the build
 * gate and texture clean-up. They keep no state of their own: what must last, such as the pending
 * clean-up flag, sits in the AppContext passed in. Native service calls go through its tracing
 * bridge, so they show up in the trace.
 */
#include "src/app/common/CommonHelpers.h"

#include <nlohmann/json.hpp>

#include "native/NativeBridge.h"
#include "platform/scene/Director.h"
#include "platform/scene/Node.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/TextUtils.h"
#include "src/app/dao/BuildNumber.h"

namespace pelora {

void schedule(Node& node, std::function<void()> callback, float delay, int tag) {
    node.schedule(std::move(callback), delay, tag);
}

void scheduleOnce(Node& node, std::function<void()> callback, float delay, int tag) {
    node.scheduleOnce(std::move(callback), delay, tag);
}

void unschedule(Node& node, int tag) {
    node.unschedule(tag);
}

void clickButtonEffect(AppContext& context) {
    context.native().playEffect(kClickButtonSound, false, false);
}

void coinEffect(AppContext& context) {
    context.native().playEffect(kCoinSound, false, false);
}

std::shared_ptr<Node> downImageUtils(AppContext& context, std::string_view name,
                                     const std::shared_ptr<Node>& panel, int mode) {
    if (!panel)
        return nullptr;
    const Size size = panel->contentSize();
    // The native call takes the height before the width.
    auto image =
        context.native().downloadImage(std::string(name), std::string(kPhotoPlaceholder),
                                       kImageUrlDoll, size.height, size.width, panel, mode);
    if (!image)
        return nullptr;
    panel->addChild(image);
    // Mode 2 keeps the placement the native side gave. Otherwise the middle of the picture goes to
    // the middle of the panel, in panel coordinates: (100, 50) for a panel of 200 x 100.
    if (mode != 2) {
        image->setAnchorPoint({0.5f, 0.5f});
        image->setPosition(size.width / 2, size.height / 2);
    }
    return image;
}

void addAnalyzeTimes(AppContext& context, std::string_view eventName) {
    // The name goes in as a JSON string, so a quote in it cannot break the event apart.
    const std::string quoted = nlohmann::json(eventName).dump();
    context.native().addAnalyzeEvent("{\"eventId\" : " + quoted + "}");
    if (context.session().isAndroid()) {
        sendNativeCommand(context.native(), "ANALYZE_EVENT_ANDROID",
                          nlohmann::ordered_json{{"eventId", eventName}}.dump());
    }
    context.diagnostics().trace("analytics", {{"eventId", eventName}});
}

bool isLocalVersionBiggerThanServer(AppContext& context) {
    const std::string reply = context.native().invorkNativeService(
        "LOAD_DATA_SERVICE", "{'clientVersion':'','platform':''}");
    const auto data = readJson(reply);
    if (!data.is_object())
        return false;
    auto it = data.find("clientVersion");
    if (it == data.end())
        return false;
    // Stays empty for a boolean, a fraction or null, which makes the answer false.
    std::optional<int64_t> installed;
    if (it->is_number_integer()) {
        installed = it->get<int64_t>();
    } else if (it->is_string()) {
        installed = parseBuildNumber(it->get<std::string>());
    }
    const auto newest = parseBuildNumber(context.preferences().getString("NEW_BUILD_VERSION"));
    // Numbers are compared, not texts: 100 beats 99, though "100" sorts before "99". Equal builds
    // answer false.
    return installed && newest && *installed > *newest;
}

void clearTextureNextFrame(AppContext& context) {
    if (context.textureClearPending())
        return;
    context.setTextureClearPending(true);
    // The lambda holds a bare reference to the context, so the expiry check must come before any
    // use of it.
    context.director().post([&context, alive = context.lifetime()] {
        if (alive.expired())
            return;
        // Lowered before the dropper runs, so a request made from inside it queues a fresh
        // clean-up instead of being lost.
        context.setTextureClearPending(false);
        if (const auto& dropper = context.unusedTextureDropper())
            dropper();
    });
}

}  // namespace pelora
