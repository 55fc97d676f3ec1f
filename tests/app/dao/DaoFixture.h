#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/storage/Preferences.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/dao/BaseDao.h"
#include "src/app/dao/DaoEnvironment.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora::test {

struct Toast {
    std::string text;
    std::string type;
    bool operator==(const Toast&) const = default;
};

// What every request-layer test stands on: an in-memory store, a scripted transport and
// recorders for the toasts and traces the layer produces.
class DaoFixture : public ::testing::Test {
  public:
    static constexpr const char* kToken = "tok-9f2c";
    static constexpr const char* kUserId = "42";

    DaoFixture() {
        prefs->setString("userToken", kToken);
        prefs->setString("userId", kUserId);
    }

    DaoEnvironment environment() {
        return DaoEnvironment{
            .prefs = *prefs,
            .http = http,
            .endpointUrl =
                [](std::string_view endpoint) {
                    return "http://127.0.0.1:9/" + std::string(endpoint);
                },
            .showHud =
                [this](const std::string& text, const std::string& type) {
                    toasts.push_back({text, type});
                },
            .clientInfo = [this] { return client; },
            .isLocalVersionBiggerThanServer = [this] { return localVersionBigger(); },
            .wechatPayIds = [this] { return wechat; },
            .onRequest = [this](const RequestTrace& trace) { requestTraces.push_back(trace); },
            .onReply = [this](const ReplyTrace& trace) { replyTraces.push_back(trace); },
        };
    }

    // The common helper's rule, as the app wires it: the installed build against the
    // NEW_BUILD_VERSION stored at the moment of asking; unknown counts as not newer.
    bool localVersionBigger() const {
        auto server = BareNumber::parse(prefs->getString("NEW_BUILD_VERSION"));
        auto local = BareNumber::parse(client.clientVersion);
        return server && local && *local > *server;
    }

    // The body the server reads once it has undone the form encoding.
    static std::string formDecoded(const std::string& body) {
        std::string decoded;
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '%' && i + 2 < body.size()) {
                decoded += static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                decoded += body[i];
            }
        }
        return decoded;
    }

    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    ScriptedHttpClient http;
    ClientInfo client{"12", "ios"};
    WechatPayIds wechat;
    std::vector<Toast> toasts;
    std::vector<RequestTrace> requestTraces;
    std::vector<ReplyTrace> replyTraces;
};

// Records which receiver methods ran, in order, with the text each received.
struct Heard {
    std::vector<std::pair<std::string, std::string>> calls;

    ReplyHandler recorder(std::string method) {
        return [this, method = std::move(method)](const std::string& text) {
            calls.emplace_back(method, text);
        };
    }
};

}  // namespace pelora::test
