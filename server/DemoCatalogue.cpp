/*
 * Builds the configuration rows for a fresh database as pairs of id and text. The tab and banner
 * lists are put together as JSON and stored as serialised strings, so those two items hold a JSON
 * array inside a plain text value, while the other items are bare text.
 */
#include "server/DemoCatalogue.h"

#include <nlohmann/json.hpp>

namespace pelora::server {

std::vector<DemoCatalogue::ConfigItem> DemoCatalogue::configItems() {
    // Each inner list of pairs that start with a string becomes a JSON object; json::array fixes
    // the outer level as an array.
    nlohmann::json tabs = nlohmann::json::array({
        {{"name", "人气"}, {"biz_type", 1}, {"dai", 1}},
        {{"name", "新品"}, {"biz_type", 2}, {"dai", 0}},
        {{"name", "精品"}, {"biz_type", 3}, {"dai", 0}},
    });
    nlohmann::json banners = nlohmann::json::array({
        {{"image", "banner_discount.png"},
         {"name", "开业全场折扣"},
         {"intro", "开业期间，全部房间每局都有折扣。"},
         {"touchType", 0}},
        {{"image", "banner_coins.png"},
         {"name", "首充特惠"},
         {"intro", "首次充值加送金币，限购一次。"},
         {"touchType", 1}},
        {{"image", "banner_code.png"},
         {"name", "福利码兑换"},
         {"intro", "输入福利码，免费领取金币。"},
         {"touchType", 2}},
        {{"image", "banner_payother.png"},
         {"name", "找人代付"},
         {"intro", "请好友帮你买单，一起抓娃娃！"},
         {"touchType", 3}},
    });
    // NEW_BUILD_VERSION comes first: the app applies the newer-build rule to the
    // items after it with the build number stored at that moment.
    return {
        {"NEW_BUILD_VERSION", kNewBuildVersion},
        {"DOLL_HOMEPAGE_MAIN", tabs.dump()},
        {"DOLL_BANNER", banners.dump()},
        {"IS_DEBUG_MODE", "F"},
        {"PAY_IS_ALIPAY", "T"},
        {"NEW_USER_PACKAGE", "T"},
    };
}

}  // namespace pelora::server
