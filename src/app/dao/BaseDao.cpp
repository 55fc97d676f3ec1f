/*
 * Sends envelopes to the server and turns each HTTP response into one outcome: success or not, the
 * text for the completion and the toast for the player. A request is traced, posted, judged,
 * traced again, toasted if it failed, and only then handed to its completion. The completions
 * share the environment, so a reply can still be handled after the request object is gone.
 */
#include "src/app/dao/BaseDao.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"

namespace pelora {

namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

RequestOutcome networkError() {
    return {false, std::string(BaseDao::kNetworkError), std::string(BaseDao::kNetworkErrorToast)};
}

}  // namespace

// The environment is copied once and shared as const, but the store and the HTTP client inside it
// remain references to the app's own objects.
BaseDao::BaseDao(const DaoEnvironment& environment)
    : environment_(std::make_shared<const DaoEnvironment>(environment)) {
    if (!environment_->endpointUrl) {
        throw std::invalid_argument("DaoEnvironment: endpointUrl is not set");
    }
    if (!environment_->showHud) {
        throw std::invalid_argument("DaoEnvironment: showHud is not set");
    }
}

std::string BaseDao::userToken() const {
    return environment_->prefs.getString("userToken");
}

std::string BaseDao::userId() const {
    return environment_->prefs.getString("userId");
}

Envelope BaseDao::withUserToken() const {
    Envelope envelope;
    envelope.secret("userToken", userToken());
    return envelope;
}

RequestOutcome BaseDao::judge(const HttpResponse& response) {
    // Only 200 to 206 pass, so a 304 or a 500 is a network error even when it carries a body.
    if (!response.completed || response.status < 200 || response.status > 206) {
        return networkError();
    }
    if (response.body.empty()) {
        return {false, std::string(kNetworkNoResponse), std::string(kNoResponseToast)};
    }
    nlohmann::json reply = readJson(response.body);
    if (!reply.is_object()) {
        return networkError();
    }
    auto success = reply.find("success");
    // Only a JSON true counts; the text "true" or the number 1 is judged a failure.
    if (success != reply.end() && success->is_boolean() && success->get<bool>()) {
        return {true, response.body, {}};
    }
    // Without a description the toast has nothing of the server's to say and says what a
    // network fault would; the receiver still gets the reply, whose resultView it may show.
    auto description = reply.find("resultDesc");
    // The type is tested before the text is read, because get_ref throws when the value is not a
    // string.
    if (description == reply.end() || !description->is_string() ||
        description->get_ref<const std::string&>().empty()) {
        return {false, response.body, std::string(kNetworkErrorToast)};
    }
    return {false, response.body, description->get<std::string>()};
}

bool BaseDao::sendRequest(std::string_view endpoint, const Envelope& envelope,
                          Completion completion, FailureToast toast) {
    // Checked before any tracing, so a refused envelope leaves no trace line and shows no toast.
    if (!envelope.sendable()) {
        return false;
    }
    std::string url = environment_->endpointUrl(endpoint);
    if (environment_->onRequest) {
        environment_->onRequest({std::string(endpoint), url, envelope.traceText()});
    }
    environment_->http.post(
        url, envelope.formBody(), std::string(kFormContentType),
        [environment = environment_, endpoint = std::string(endpoint),
         completion = std::move(completion), toast](const HttpResponse& response) {
            // Nothing here touches `this`; the lambda carries all it needs by value.
            RequestOutcome outcome = judge(response);
            if (environment->onReply) {
                environment->onReply(
                    {endpoint, response.completed ? response.status : 0, outcome.success});
            }
            if (!outcome.success && toast == FailureToast::show) {
                environment->showHud(outcome.toast, "FAILURE");
            }
            if (completion) {
                completion(outcome.success, outcome.text);
            }
        });
    // True means the request was handed to the client, not that it succeeded.
    return true;
}

}  // namespace pelora
