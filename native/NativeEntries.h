#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// What the native layer may call back into. The app's notification centre implements it;
// the native side never sees anything of the app beyond these three doors.
class NativeEntries {
  public:
    virtual ~NativeEntries() = default;

    // A named notification with an optional parameter text (absent is not the same as "").
    virtual void deliverNativeNotification(std::string_view name,
                                           const std::optional<std::string>& param) = 0;
    // The small second table: only picture arrivals travel through it.
    virtual void postMessage(std::string_view name, const std::optional<std::string>& param) = 0;
    // The path of the local catalogue database.
    virtual std::string getStringByTypeAndKey(std::string_view key, std::string_view type) = 0;
};

}  // namespace pelora
