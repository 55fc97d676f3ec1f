/*
 * Cuts the code out of the welfare banner's own wording and redeems it as a new guest, so changing
 * the code on one side alone fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "src/app/views/DollMain/BannerInfo/BannerInfoRules.h"
#include "tests/server/RoomTestSupport.h"

namespace pelora::test {
namespace {

using nlohmann::json;
using server::testing::RoomServer;

// The welfare banner tells the player which code to type: the demo server must take it.
TEST(BannerCode, TheCodeTheWelfareBannerNamesIsOneTheServerRedeems) {
    const std::string rules = banner::kindRules(2).rules.value_or("");
    const std::string open = "“", close = "”";
    // Positions count bytes, and a curly quote takes 3 in UTF-8. For “ABC” at start 10 the closing
    // quote is at 16, so the code begins at 13 and is 16 - 10 - 3 = 3 bytes long.
    const size_t start = rules.find(open);
    ASSERT_NE(start, std::string::npos) << rules;
    const size_t end = rules.find(close, start + open.size());
    ASSERT_NE(end, std::string::npos) << rules;
    const std::string code = rules.substr(start + open.size(), end - start - open.size());

    RoomServer server;
    const RoomServer::Player player = server.guest();
    const json reply = server.call("changePromCode.json", "{'userToken':'" + player.token +
                                                              "', 'discountCode':'" + code + "'}");
    EXPECT_EQ(reply["success"], true) << code << ": " << reply.dump();
    EXPECT_GT(reply.value("sumValue", 0), 0);
}

}  // namespace
}  // namespace pelora::test
