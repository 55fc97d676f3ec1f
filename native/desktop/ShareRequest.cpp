/*
 * Turns a share command's JSON text into a ShareRequest, or a reason for refusing it, and appends
 * requests to a log file as JSON lines. It also gives the platform's display name and tests
 * whether a text is a web link. Reading does not test the url: a caller that needs a real link has
 * to ask isWebLink() itself.
 */
#include "native/desktop/ShareRequest.h"

#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "native/desktop/JsonLines.h"
#include "native/desktop/LenientJson.h"
#include "platform/storage/Log.h"

namespace pelora {

namespace {

using nlohmann::json;

// A share request is a few hundred characters; no member of one comes near these.
constexpr size_t kMaxParam = 64 * 1024;
constexpr size_t kMaxMember = 4096;

// A member that is missing, not a string or over the limit reads as empty, so read() treats all
// three as absent. A title of 4097 bytes is dropped whole, not cut short.
std::string member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string() || it->get<std::string>().size() > kMaxMember) {
        return {};
    }
    return it->get<std::string>();
}

// Only `text` is lowered, so `prefix` must be given in lower case. The cast matters because
// std::tolower is undefined for negative char values.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::optional<ShareRequest> ShareRequest::read(std::string_view param, std::string* why) {
    const auto refuse = [why](const char* reason) -> std::optional<ShareRequest> {
        if (why) {
            *why = reason;
        }
        return std::nullopt;
    };
    // Checked before parsing, so an oversized parameter costs no parse.
    if (param.size() > kMaxParam) {
        return refuse("too large");
    }
    const std::optional<json> object = parseLenientJson(param);
    if (!object || !object->is_object()) {
        return refuse("not a JSON object");
    }
    ShareRequest request;
    request.platform = member(*object, "platform");
    request.title = member(*object, "shareTitle");
    request.content = member(*object, "shareContent");
    request.url = member(*object, "shareUrl");
    request.imagePath = member(*object, "shareImageName");
    if (request.platform.empty()) {
        return refuse("no platform");
    }
    // Any one of the four is enough; a title alone passes.
    if (request.url.empty() && request.imagePath.empty() && request.title.empty() &&
        request.content.empty()) {
        return refuse("nothing to share");
    }
    return request;
}

// Matching is exact, case included: "weibo" comes back unchanged.
std::string ShareRequest::platformName() const {
    if (platform == "WechatSession") {
        return "微信好友";
    }
    if (platform == "WechatTimeline") {
        return "微信朋友圈";
    }
    if (platform == "QQ") {
        return "QQ";
    }
    if (platform == "Weibo") {
        return "微博";
    }
    return platform;
}

bool isWebLink(std::string_view url) {
    size_t rest = 0;
    if (startsWithNoCase(url, "https://")) {
        rest = 8;
    } else if (startsWithNoCase(url, "http://")) {
        rest = 7;
    } else {
        return false;
    }
    if (url.size() > kMaxMember || url.size() == rest || url[rest] == '/') {
        return false;  // no host
    }
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        // Refuses the space, the control characters below it and DEL; bytes above 0x7F pass, so an
        // address with UTF-8 text is accepted.
        if (byte <= 0x20 || byte == 0x7F) {
            return false;
        }
    }
    return true;
}

ShareLog::ShareLog(std::filesystem::path dataFolder, Clock clock)
    : file_(std::move(dataFolder) / kFileName), clock_(std::move(clock)) {
    if (!clock_) {
        clock_ = [] { return std::time(nullptr); };
    }
    // The error code keeps a folder that cannot be made from throwing out of the constructor; the
    // result is not looked at.
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
}

void ShareLog::add(const ShareRequest& request) {
    // An ordered object keeps members as inserted, so each line begins with time and platform.
    // Empty members are left out: a bare link gives time, platform and url.
    nlohmann::ordered_json line;
    line["time"] = static_cast<int64_t>(clock_());
    line["platform"] = request.platform;
    const auto put = [&line](const char* key, const std::string& value) {
        if (!value.empty()) {
            line[key] = value;
        }
    };
    put("title", request.title);
    put("content", request.content);
    put("url", request.url);
    put("image", request.imagePath);
    appendJsonLine(file_, line);
}

}  // namespace pelora
