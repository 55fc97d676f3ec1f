#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

class Node;
class NativeEntries;

// The app's one door to platform services: video, messaging, payments, login, sharing,
// text entry, sound, pictures. Every call runs on the main thread and returns at once;
// answers come back later as named notifications through the attached entries.
class NativeBridge {
  public:
    virtual ~NativeBridge();

    // The reply text of a service; "NATIVE_NOTIFICATION" carries the commands and its
    // reply means nothing.
    virtual std::string invorkNativeService(std::string_view service, std::string_view param) = 0;
    // The endpoint's full address in the current server environment.
    virtual std::string getEnvHTTPUrl(std::string_view endpoint) = 0;
    // An image node for `parent` showing `placeholder` until the picture arrives. `index`
    // picks the address table (5: doll pictures by name, 10: `name` is a full address).
    // Mode 0 leaves placing to the caller; mode 2 fits the picture to the parent's width
    // on arrival, gives the parent its height and posts "UPDATE_SCROLL_VIEW" (after the
    // call has returned, and also for a picture that cannot be had, which keeps its
    // placeholder).
    virtual std::shared_ptr<Node> downloadImage(const std::string& name,
                                                const std::string& placeholder, int index,
                                                float height, float width,
                                                const std::shared_ptr<Node>& parent, int mode) = 0;
    // One analytics occurrence; `json` carries the `eventId`.
    virtual void addAnalyzeEvent(std::string_view json) = 0;
    // Tells the native layer that the app handles this notification name.
    virtual void addObserver(std::string_view name) = 0;
    // `loop` repeats until stopped; `music` plays it as the background track (which
    // stopBackgroundMusic ends). playEffect(path, false, false) plays a sound once.
    virtual void playEffect(std::string_view path, bool loop, bool music) = 0;
    virtual void stopBackgroundMusic() = 0;

    // --- Entries the native layer calls --------------------------------------------
    // The app attaches its notification centre; until then (and after detaching)
    // deliveries go nowhere.
    void attachEntries(NativeEntries* entries) { entries_ = entries; }
    NativeEntries* entries() const { return entries_; }

    void deliverNativeNotification(std::string_view name,
                                   const std::optional<std::string>& param = std::nullopt);
    void postMessage(std::string_view name, const std::optional<std::string>& param = std::nullopt);
    // The catalogue database path; empty while nothing is attached.
    std::string getStringByTypeAndKey(std::string_view key, std::string_view type);

  private:
    NativeEntries* entries_ = nullptr;
};

// The service that carries every native command.
inline constexpr std::string_view kNativeNotificationService = "NATIVE_NOTIFICATION";

// The parameter of "NATIVE_NOTIFICATION": {'nativeCmd':'COMMAND','nativeParam':PARAM} with
// PARAM inserted verbatim (JSON, a single-quote object, a quoted text or a server reply).
std::string makeNativeCommand(std::string_view command, std::string_view param);

// Sends one command through "NATIVE_NOTIFICATION".
void sendNativeCommand(NativeBridge& bridge, std::string_view command, std::string_view param);

}  // namespace pelora
