#pragma once

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "src/app/common/AppContext.h"

namespace pelora {

class Node;

// --- Timers -------------------------------------------------------------------------
// Tagged timers bound to a node: they die with it. Starting one never stops another with
// the same tag; unschedule stops the first found with the tag, whichever call started it.
void schedule(Node& node, std::function<void()> callback, float delay, int tag);
void scheduleOnce(Node& node, std::function<void()> callback, float delay, int tag);
void unschedule(Node& node, int tag);

// --- Feedback -----------------------------------------------------------------------
inline constexpr int kHudZOrder = 99999;
inline constexpr int kLoadingTag = 1046;
inline constexpr float kHudFadeTime = 0.4f;
inline constexpr float kHudStayTime = 2.0f;
inline constexpr float kLoadingStayTime = 0.3f;

// A toast of "SUCCESS", "FAILURE" or "MESSAGE" (any other type shows the message icon) in
// the window's centre, above every screen: fades in 0.4 s, stays 2.0 s, fades out 0.4 s and
// removes itself. Every call makes its own toast. Null, and nothing shown, without a
// running scene.
std::shared_ptr<Node> showHud(AppContext& context, std::string_view text, std::string_view type);
// The loading indicator ("Loading..." for an empty text) with its turning icon, under tag
// 1046 of the running scene. It is gone after 1.1 s even if nobody hides it.
std::shared_ptr<Node> showLoading(AppContext& context, std::string_view text = {});
// Fades the indicator out over 0.4 s and removes it; nothing when there is none.
void hideLoading(AppContext& context);
// The button click sound, whatever the effects switch says (the native side decides).
void clickButtonEffect(AppContext& context);
// The sound of coins arriving in the balance (a purchase, a redeemed code).
void coinEffect(AppContext& context);

// --- Pictures -----------------------------------------------------------------------
inline constexpr std::string_view kPhotoPlaceholder = "Image/PhotoLoading.png";
// Downloads doll picture `name` into `panel` at the panel's size; centred in it unless
// `mode` is 2 (the native side then fits the picture to the panel's width).
std::shared_ptr<Node> downImageUtils(AppContext& context, std::string_view name,
                                     const std::shared_ptr<Node>& panel, int mode = 0);

// --- Analytics and build gate -------------------------------------------------------
// One occurrence of `eventName`: {"eventId" : "NAME"} to the native analytics and, on
// Android, the command "ANALYZE_EVENT_ANDROID" as well.
void addAnalyzeTimes(AppContext& context, std::string_view eventName);
// The installed build is numerically greater than the newest one the server named. An
// unknown or non-numeric value on either side answers false: no build counts as newer
// than one nobody knows.
bool isLocalVersionBiggerThanServer(AppContext& context);

// --- Debug and memory ---------------------------------------------------------------
// Writes the values, side by side, to the log while couldPrint is on; the user token never
// reaches the log.
template <typename... Values>
void debugPrint(AppContext& context, const Values&... values) {
    if (!context.diagnostics().couldPrint())
        return;
    std::ostringstream line;
    ((line << values), ...);
    context.diagnostics().writeLog(line.str());
}
// On the next frame, once however often asked: drops every cached texture and picture
// frame that no node uses any more.
void clearTextureNextFrame(AppContext& context);

}  // namespace pelora
