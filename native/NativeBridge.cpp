/*
 * Passes calls between the app and the platform's native layer. Calls coming in go to the attached
 * entries and are dropped, or answered with an empty string, while none are attached; commands
 * going out are wrapped as text and sent through the one notification service.
 */
#include "native/NativeBridge.h"

#include "native/NativeEntries.h"

namespace pelora {

NativeBridge::~NativeBridge() = default;

void NativeBridge::deliverNativeNotification(std::string_view name,
                                             const std::optional<std::string>& param) {
    if (entries_)
        entries_->deliverNativeNotification(name, param);
}

void NativeBridge::postMessage(std::string_view name, const std::optional<std::string>& param) {
    if (entries_)
        entries_->postMessage(name, param);
}

std::string NativeBridge::getStringByTypeAndKey(std::string_view key, std::string_view type) {
    return entries_ ? entries_->getStringByTypeAndKey(key, type) : std::string();
}

std::string makeNativeCommand(std::string_view command, std::string_view param) {
    std::string out;
    // The fixed text around the two values is 31 characters, so 32 spare ones avoid a second
    // allocation.
    out.reserve(command.size() + param.size() + 32);
    out += "{'nativeCmd':'";
    out += command;
    out += "','nativeParam':";
    out += param;
    out += '}';
    return out;
}

void sendNativeCommand(NativeBridge& bridge, std::string_view command, std::string_view param) {
    bridge.invorkNativeService(kNativeNotificationService, makeNativeCommand(command, param));
}

}  // namespace pelora
