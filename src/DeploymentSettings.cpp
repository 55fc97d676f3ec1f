/*
 * Turns the text of a settings file into a DeploymentSettings, or throws at the first problem
 * found. The loader reads the whole file and passes its path on as the origin, which opens the
 * parser's own error messages. The parser copies the members it knows, trims the server address,
 * then checks the form of the WeChat values.
 */
#include "src/DeploymentSettings.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"

namespace pelora {

namespace {

// Also true when no characters remain after the start index, so callers check the length as well.
bool isHex(const std::string& s, size_t from) {
    for (size_t i = from; i < s.size(); ++i) {
        // A plain char may be negative, which isxdigit does not accept; hence the cast.
        if (!std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

}  // namespace

DeploymentSettings parseDeploymentSettings(const std::string& jsonText, const std::string& origin) {
    nlohmann::json root = readJson(jsonText);
    if (!root.is_object()) {
        throw std::runtime_error(origin + ": settings must be a JSON object");
    }
    DeploymentSettings s;
    const std::pair<const char*, std::string*> members[] = {
        {"serverUrl", &s.serverUrl},
        {"pictureUrl", &s.pictureUrl},
        {"shareHost", &s.shareHost},
        {"courierUrl", &s.courierUrl},
        {"wechatAppId", &s.wechatAppId},
        {"wechatPartnerId", &s.wechatPartnerId},
        {"wechatAppSecret", &s.wechatAppSecret},
    };
    for (const auto& [name, target] : members) {
        auto it = root.find(name);
        // Null counts as absent: the field stays empty. Names outside the table are ignored.
        if (it == root.end() || it->is_null())
            continue;
        if (!it->is_string()) {
            throw std::runtime_error(origin + ": \"" + name + "\" must be a text");
        }
        *target = it->get<std::string>();
    }
    // Endpoints add their own slash, so "host//" becomes "host"; the empty test guards back() when
    // the text is all slashes.
    while (!s.serverUrl.empty() && s.serverUrl.back() == '/')
        s.serverUrl.pop_back();

    // The WeChat kit rejects malformed ids late and obscurely; say so at start instead.
    if (!s.wechatAppId.empty() && (s.wechatAppId.size() != 18 ||
                                   s.wechatAppId.rfind("wx", 0) != 0 || !isHex(s.wechatAppId, 2))) {
        throw std::runtime_error(origin +
                                 ": \"wechatAppId\" must be wx followed by 16 hexadecimal digits");
    }
    // An empty secret means none was given and passes.
    if (!s.wechatAppSecret.empty() &&
        (s.wechatAppSecret.size() != 32 || !isHex(s.wechatAppSecret, 0))) {
        throw std::runtime_error(origin + ": \"wechatAppSecret\" must be 32 hexadecimal digits");
    }
    return s;
}

DeploymentSettings loadDeploymentSettings(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read the settings file \"" + path + "\"");
    }
    std::stringstream text;
    text << in.rdbuf();
    return parseDeploymentSettings(text.str(), path);
}

}  // namespace pelora
