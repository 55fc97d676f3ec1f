/*
 * Fetches configuration items and copies them into the preferences. A successful reply is stored
 * first and then passed to the receiver; a failure skips the storing and goes straight to the
 * receiver's failure method.
 */
#include "src/app/dao/ConfigDao.h"

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"

namespace pelora {

bool ConfigDao::getSystemConfig(std::string_view type, std::string_view id) {
    Envelope envelope;
    envelope.quoted("configId", id).quoted("configType", type);
    // The lambda takes the shared environment rather than `this`, so items are stored even if this
    // object or its receiver has gone.
    return sendRequest(
        "getSystemConfig.json", envelope,
        [environment = sharedEnvironment(), receiver = receiver_](bool success,
                                                                  const std::string& text) {
            if (success) {
                storeSystemConfig(*environment, text);
            }
            call(receiver,
                 success ? &Receiver::getSystemConfigFinish : &Receiver::getSystemConfigFailed,
                 text);
        });
}

void ConfigDao::storeSystemConfig(const DaoEnvironment& environment, const std::string& reply) {
    nlohmann::json parsed = readJson(reply);
    if (!parsed.is_object()) {
        return;
    }
    auto items = parsed.find("systemConfigs");
    if (items == parsed.end() || !items->is_array()) {
        return;
    }
    for (const nlohmann::json& item : *items) {
        // A malformed item is skipped without stopping the rest. The presence test also protects
        // the const lookup below, which is undefined for a missing key.
        if (!item.is_object() || !item.contains("configContent")) {
            continue;
        }
        auto id = item.find("configId");
        if (id == item.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            continue;
        }
        const std::string& key = id->get_ref<const std::string&>();
        const nlohmann::json& content = item["configContent"];
        // Every item is text to its readers; a server that sends a number or an object
        // still gets it stored, as the JSON text it sent.
        std::string value = content.is_string() ? content.get<std::string>() : content.dump();
        environment.prefs.setString(key, value);
        bool forcedOff = key == "NEW_USER_PACKAGE" || key == "PAY_IS_ALIPAY";
        // The flag is first stored as sent and then overwritten: "T" becomes "F" when the local
        // build is newer. Without the version service the "T" stays.
        if (forcedOff && value == "T" && environment.isLocalVersionBiggerThanServer &&
            environment.isLocalVersionBiggerThanServer()) {
            environment.prefs.setString(key, "F");
        }
    }
}

}  // namespace pelora
