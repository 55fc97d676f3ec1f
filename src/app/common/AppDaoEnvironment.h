#pragma once

#include <functional>
#include <memory>

#include "src/app/dao/DaoEnvironment.h"

namespace pelora {

class AppContext;

// The request layer's services for one run, taken from the app context: its store and HTTP
// client, the endpoint addresses and client details from the native layer, its toast and
// build gate, the session's WeChat Pay ids as they are when an order is sent, and
// "request" / "reply" trace lines. Start-up builds it once and sets it on the context.
// The context's services must outlive every request; a reply that lands after the context
// is gone changes nothing.
std::shared_ptr<const DaoEnvironment> makeAppDaoEnvironment(AppContext& context);

// The installed build and platform from the native service "LOAD_DATA_SERVICE"; empty
// members for a reply that cannot be read.
ClientInfo clientInfoFromReply(const std::string& reply);

}  // namespace pelora
