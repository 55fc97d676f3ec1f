#pragma once

#include <string>

namespace pelora {

// Values chosen at deployment, read from the `--settings` file. None has a built-in
// value: a secret in the source would ship to every copy of the app.
struct DeploymentSettings {
    std::string serverUrl;   // the app server; endpoints are serverUrl + "/" + file name
    std::string pictureUrl;  // doll pictures, by name
    std::string shareHost;   // host of the payment-invitation page
    std::string courierUrl;  // the courier page
    std::string wechatAppId;
    // The WeChat Pay merchant id the desktop native layer hands out with the app id.
    std::string wechatPartnerId;
    std::string wechatAppSecret;
};

// Throws std::runtime_error with a clear message for a file that cannot be read, is not
// a JSON object, holds a member that is not a text, or a WeChat id or secret of the
// wrong form.
DeploymentSettings loadDeploymentSettings(const std::string& path);
DeploymentSettings parseDeploymentSettings(const std::string& jsonText, const std::string& origin);

}  // namespace pelora
