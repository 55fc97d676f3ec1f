#pragma once

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pelora {

// What the app asks to share: a link (the pay-for-another page, with its title and text) or
// a picture file (the invitation card), on one platform.
struct ShareRequest {
    std::string platform;   // "WechatSession", "WechatTimeline", "QQ", "Weibo"
    std::string title;      // shareTitle
    std::string content;    // shareContent
    std::string url;        // shareUrl
    std::string imagePath;  // shareImageName: the picture's full path

    // Reads the command's parameter. Nothing when it is not an object naming a platform and
    // something to share.
    static std::optional<ShareRequest> read(std::string_view param, std::string* why = nullptr);

    // The platform as a player reads it ("微信好友"); an unknown one stands as written.
    std::string platformName() const;
};

// True for an http or https address with a host and nothing that a program taking it as
// an argument could read as anything but an address (no blanks, no control characters).
bool isWebLink(std::string_view url);

// Keeps every share the way a phone's share kit would have sent it, in a file a developer
// can read: one JSON object a line in <data folder>/shares.jsonl, with the `time` (seconds
// since the epoch) and the request's members.
class ShareLog {
  public:
    using Clock = std::function<std::time_t()>;

    explicit ShareLog(std::filesystem::path dataFolder, Clock clock = {});

    void add(const ShareRequest& request);

    const std::filesystem::path& file() const { return file_; }

    static constexpr const char* kFileName = "shares.jsonl";

  private:
    std::filesystem::path file_;
    Clock clock_;
};

// Hands a web address to the desktop's browser; false when it could not be handed over.
using BrowserLauncher = std::function<bool(const std::string& url)>;

// Starts `xdg-open URL` as its own process, with the address as its one argument (never
// through a shell), and takes nothing back from it. Only web links are handed over.
bool launchBrowser(const std::string& url);

}  // namespace pelora
