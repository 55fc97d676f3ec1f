#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pelora::capture {

// The card as a picture: one pixel a layout unit, under this name in the writable folder.
inline constexpr std::string_view kPictureFile = "shareImage.png";
inline constexpr float kPictureWidth = 341;
inline constexpr float kPictureHeight = 449;

// When a share button counts its analytics event, if it has one.
enum class Count { none, beforeSending, afterSending };

// A share button, the platform it names to the native share kit, and its event.
struct ShareTarget {
    std::string_view button;
    std::string_view platform;
    std::string_view event;
    Count count;
};
inline constexpr std::array<ShareTarget, 4> kShareTargets{{
    {"wechatButton", "WechatSession", "ShareWechat", Count::afterSending},
    {"friendButton", "WechatTimeline", "ShareMoment", Count::beforeSending},
    {"qqButton", "QQ", "", Count::none},
    {"weiboButton", "Weibo", "", Count::none},
}};

// The parameter of "SHARE_SNS" for a picture share: {"platform":…,"shareImageName":…}.
std::string shareParam(std::string_view platform, std::string_view picturePath);

}  // namespace pelora::capture
