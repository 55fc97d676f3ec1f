/*
 * Packs the app context into the set of callbacks through which request objects reach the app.
 * Each callback holds the context's address together with its lifetime handle and looks at the
 * handle before it uses the address, so a late call gets an empty or false answer or does nothing.
 * Endpoint addresses, client details and payment ids are fetched at the time of the call, not when
 * the set is built.
 */
#include "src/app/common/AppDaoEnvironment.h"

#include <nlohmann/json.hpp>

#include "platform/storage/JsonReader.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextUtils.h"

namespace pelora {

namespace {
constexpr std::string_view kDataServiceQuery = "{'clientVersion':'','platform':''}";
}

ClientInfo clientInfoFromReply(const std::string& reply) {
    const nlohmann::json data = readJson(reply);
    // The two texts fill ClientInfo by position, so their order must match the order of its
    // members.
    return {memberAsText(data, "clientVersion"), memberAsText(data, "platform")};
}

// Needs a context with an HTTP client: context.http() throws std::logic_error otherwise, and
// nothing is built.
std::shared_ptr<const DaoEnvironment> makeAppDaoEnvironment(AppContext& context) {
    // Every service below may be called from a reply that arrives late; the context's
    // lifetime tells whether there is still an app to serve it.
    const std::weak_ptr<const void> alive = context.lifetime();
    AppContext* app = &context;
    auto environment = std::make_shared<DaoEnvironment>(DaoEnvironment{
        .prefs = context.preferences(),
        .http = context.http(),
        .endpointUrl = [app, alive](std::string_view endpoint) -> std::string {
            return alive.expired() ? std::string() : app->native().getEnvHTTPUrl(endpoint);
        },
        .showHud =
            [app, alive](const std::string& text, const std::string& type) {
                if (!alive.expired())
                    showHud(*app, text, type);
            },
        .clientInfo = [app, alive]() -> ClientInfo {
            if (alive.expired())
                return {};
            // Asked anew on each call, and through the tracing bridge, so the exchange is traced
            // too.
            return clientInfoFromReply(
                app->native().invorkNativeService("LOAD_DATA_SERVICE", kDataServiceQuery));
        },
        .isLocalVersionBiggerThanServer =
            [app, alive] { return !alive.expired() && isLocalVersionBiggerThanServer(*app); },
        .wechatPayIds = [app, alive]() -> WechatPayIds {
            return alive.expired() ? WechatPayIds{} : app->session().wechatPayIds();
        },
        .onRequest =
            [app, alive](const RequestTrace& request) {
                if (!alive.expired()) {
                    // trace replaces the stored token and the added secrets in these texts before
                    // a sink sees them.
                    app->diagnostics().trace("request", {{"endpoint", request.endpoint},
                                                         {"url", request.url},
                                                         {"body", request.body}});
                }
            },
        .onReply =
            [app, alive](const ReplyTrace& reply) {
                if (!alive.expired()) {
                    // The outcome comes from the reply's own success flag, not from the status
                    // beside it.
                    app->diagnostics().trace("reply",
                                             {{"endpoint", reply.endpoint},
                                              {"status", reply.status},
                                              {"outcome", reply.success ? "success" : "failure"}});
                }
            },
    });
    return environment;
}

}  // namespace pelora
