#pragma once

#include <functional>
#include <memory>

#include "src/app/dao/DaoEnvironment.h"

namespace pelora {

class AppContext;
class HttpClient;

// The request layer's services for one run, taken from the app context: its store, the
// endpoint addresses and client details from the native layer, its toast and build gate,
// and "request" / "reply" trace lines. The WeChat Pay ids come from `wechatPayIds`, asked
// at the moment an order is sent. The context and the client must outlive every request;
// a reply that lands after the context is gone changes nothing.
std::shared_ptr<const DaoEnvironment> makeAppDaoEnvironment(
    AppContext& context, HttpClient& http, std::function<WechatPayIds()> wechatPayIds);

// The installed build and platform from the native service "LOAD_DATA_SERVICE"; empty
// members for a reply that cannot be read.
ClientInfo clientInfoFromReply(const std::string& reply);

}  // namespace pelora
