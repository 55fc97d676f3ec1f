#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/net/HttpClient.h"
#include "platform/storage/Preferences.h"

namespace pelora {

// One request as sent, for the trace: the body is the envelope text with the user token
// written as ***.
struct RequestTrace {
    std::string endpoint;
    std::string url;
    std::string body;
};

// How one request ended, for the trace. `status` is 0 when no reply arrived at all.
struct ReplyTrace {
    std::string endpoint;
    long status = 0;
    bool success = false;
};

// The installed build and the platform name as the native layer reports them.
struct ClientInfo {
    std::string clientVersion;
    std::string platform;
};

// The WeChat application id and merchant id, empty until the native layer has sent them.
struct WechatPayIds {
    std::string appId;
    std::string partnerId;
};

// What the request layer takes from the rest of the app. The store and the HTTP client are
// owned by the app and must outlive every request object and every request in flight.
// `endpointUrl` and `showHud` are required; the other services may be left empty.
struct DaoEnvironment {
    Preferences& prefs;
    HttpClient& http;
    // The full address of an endpoint, from its file name ("queryDoll.json").
    std::function<std::string(std::string_view endpoint)> endpointUrl;
    // The app's toast: text and one of "SUCCESS", "FAILURE", "MESSAGE".
    std::function<void(const std::string& text, const std::string& type)> showHud;
    // Asked at the moment of sending; empty means an unknown build.
    std::function<ClientInfo()> clientInfo;
    // Asked while the configuration is stored, so it sees the build number stored so far.
    std::function<bool()> isLocalVersionBiggerThanServer;
    std::function<WechatPayIds()> wechatPayIds;
    std::function<void(const RequestTrace&)> onRequest;
    std::function<void(const ReplyTrace&)> onReply;
};

}  // namespace pelora
