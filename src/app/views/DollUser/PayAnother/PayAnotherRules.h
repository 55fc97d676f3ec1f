#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::payanother {

inline constexpr std::string_view kPlaceholder = "请输入邀请理由";
inline constexpr int kTextLimit = 40;
inline constexpr std::string_view kShareTitle = "Pelora";
inline constexpr std::string_view kPagePath = "/online_zww_api/payOther";

// A ready-made request line and where its bubble stands in the lines' area: x is the
// bubble's centre, y its bottom (layout units).
struct ReadyLine {
    std::string_view text;
    float x;
    float y;
};
inline constexpr std::array<ReadyLine, 11> kReadyLines{{
    {"亲爱的我要抓娃娃", 80, 0},
    {"考验咱们感情的时候到了", 250, 0},
    {"这里有一次让你献殷勤的机会哦~", 180, 40},
    {"我有一个小请求不知当讲不当讲…", 120, 80},
    {"爱我就为我充点值吧~", 85, 120},
    {"亲爱的,么么哒！", 260, 120},
    {"帮帮我,让我把娃娃带回家！", 235, 160},
    {"你对我的爱值多少金币呢？", 170, 200},
    {"在我,是我,打钱！", 95, 240},
    {"朋友,江湖救急！", 245, 240},
    {"给我点钱,满足我的小愿望", 130, 280},
}};

// The bubble's background: the text's width with room on both sides, one line high.
inline constexpr float kBubblePadding = 24;
inline constexpr float kBubbleHeight = 33;

// The share buttons and the platform each names to the native share service.
struct ShareTarget {
    std::string_view button;
    std::string_view platform;
};
inline constexpr std::array<ShareTarget, 4> kShareTargets{{
    {"wechatButton", "WechatSession"},
    {"friendButton", "WechatTimeline"},
    {"qqButton", "QQ"},
    {"weiboButton", "Weibo"},
}};

// The friend's page of one order. The user id and the order are percent-encoded, so that
// no value can add a query member or cut the address short; ids of letters and digits
// stand as they are.
std::string payOtherUrl(std::string_view shareHost, std::string_view userId,
                        std::string_view payOrder);

// The order of a dollPayOther.json reply: `payOrder` as text (digits given as a number are
// written as digits); nothing when the reply has none.
std::optional<std::string> payOrderOf(const std::string& reply);

// The parameter of "SHARE_SNS" for a link share.
std::string shareParam(std::string_view platform, std::string_view content, std::string_view url);

}  // namespace pelora::payanother
