// The system configuration items the app asks for by type and id.

#include "server/RequestHandler.h"

#include "server/EndpointRules.h"

namespace pelora::server {

using namespace endpoints;

nlohmann::json RequestHandler::getSystemConfig(Store& store, const Envelope& envelope,
                                               std::time_t) {
    nlohmann::json items = nlohmann::json::array();
    for (const Store::ConfigItem& item :
         store.configItems(envelope.text("configType"), envelope.text("configId"))) {
        items.push_back({{"configId", item.configId},
                         {"configType", item.configType},
                         {"configContent", item.configContent}});
    }
    return {{"systemConfigs", items}};
}

}  // namespace pelora::server
