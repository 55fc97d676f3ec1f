/*
 * Maps a banner record's touchType to the texts, counted events and notification the details
 * screen uses. kindOf turns the raw JSON into a kind and kindRules looks that kind up; -1 and
 * unknown kinds come out with every member absent.
 */
#include "src/app/views/DollMain/BannerInfo/BannerInfoRules.h"

#include <cmath>

namespace pelora::banner {

namespace {

// The campaign texts, one rule a line.
constexpr const char* kWelfareCodeRules =
    "·开业期间，在福利码页面输入口令“PELORA2027”即可免费畅玩一局；\n"
    "·关注官方公众号、微博和活动页面，还能领到更多福利码；\n"
    "·在“我的”页面点击“福利码”，输入福利码即可兑换游戏币；\n"
    "·福利码兑换的游戏币与充值所得的游戏币价值相同；\n"
    "·每个福利码每位用户只能兑换一次；\n"
    "·本活动将随下一次版本更新结束。";

constexpr const char* kCoinOfferRules =
    "·首充特惠礼包以限时优惠价出售，比平时更划算；\n"
    "·赠送的游戏币将直接存入您的账户余额；\n"
    "·每位用户限购一次；\n"
    "·购买的游戏币与普通充值的游戏币价值相同；\n"
    "·本活动将随下一次版本更新结束。";

constexpr const char* kRoomDiscountRules =
    "·开业期间，全部房间抓娃娃均享受折扣；\n"
    "·每局最高可减免一半的游戏币；\n"
    "·每一局都可享受折扣，不限次数；\n"
    "·所有房间均可参加，无需报名；\n"
    "·折扣不与其他优惠同时使用；\n"
    "·本活动将随下一次版本更新结束。";

}  // namespace

int kindOf(const nlohmann::json& record) {
    if (!record.is_object())
        return -1;
    auto it = record.find("touchType");
    if (it == record.end() || !it->is_number())
        return -1;
    const double value = it->get<double>();
    // Tested before the cast, since converting a double outside the range of int is undefined. 2
    // and 2.0 both give kind 2; 2.5 and 2000000 give -1.
    if (!std::isfinite(value) || value != std::floor(value) || std::fabs(value) > 1e6)
        return -1;
    return static_cast<int>(value);
}

KindRules kindRules(int kind) {
    switch (kind) {
        case 0:
            return {kRoomDiscountRules, "抓娃娃", "ClickBanner02", "DoBanner02", std::nullopt};
        case 1:
            return {kCoinOfferRules, "去充值", "ClickBanner01", "DoBanner01", "PAY_FOR_CHARGE"};
        case 2:
            return {kWelfareCodeRules, "去兑换", "ClickBanner03", "DoBanner03", "OPEN_PROM_CODE"};
        case 3:
            // No rules and no events: the banner keeps its own intro, and neither opening nor
            // pressing is counted.
            return {std::nullopt, "去买单", std::nullopt, std::nullopt, "PAY_FOR_ANOTHER"};
        default:
            return {};
    }
}

bool shownToNewerBuilds(int kind) {
    return kind == 0 || kind == 1;
}

}  // namespace pelora::banner
