/*
 * Sends one request per table entry through the request layer into a scripted client, then parses
 * the captured body with the server's form and envelope readers. The parsed fields are compared
 * with the entry's expected ones by name, kind and value, so both a wrong value and a number
 * written as text fail. No server runs here, which is why operations it doesn't serve can be
 * covered too. Values that no call passes in, such as the token and the user id, come from the
 * preferences and the environment set up before the loop.
 */
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/storage/Preferences.h"
#include "server/Envelope.h"
#include "server/FormBody.h"
#include "tests/app/dao/Daos.h"
#include "tests/support/ScriptedHttpClient.h"

// The two peers agree on the wire: every body the request layer writes is read back by
// the demo server's own strict reader to exactly the values the operation was given,
// including for endpoints the server does not serve yet.
namespace pelora::test {
namespace {

using Kind = server::Envelope::Kind;

// Mixes the envelope's quote and backslash with the form's separators. The %41 shows up a decoding
// done once too often, which would turn it into A, and a + read as a space would show as well.
const std::string kTricky = R"(it's \ & + % = %41 ,'x':1 {}[] "q" 中文 ~)";
const std::string kToken = "tok-4f1e";

// What the server should read for one field. A Text or Number is held in text and leaves items
// empty; a List is held in items and leaves text empty.
struct Field {
    Kind kind;
    std::string text;
    std::vector<std::string> items = {};
};
using Fields = std::map<std::string, Field>;

Field text(std::string value) {
    return {Kind::Text, std::move(value)};
}
// Takes the digits as a string, because the comparison is made on the text the parser read and not
// on a numeric value.
Field number(std::string value) {
    return {Kind::Number, std::move(value)};
}

// One operation: the name shown when it fails, the call that sends it, and the complete set of
// fields its body may hold.
struct Case {
    std::string name;
    std::function<bool(Daos&)> send;
    Fields fields;
};

TEST(DaoEnvelopeServerParseTest, ServerReadsBackEveryValueGiven) {
    const Field token = text(kToken);
    const std::vector<Case> cases = {
        {"getSystemConfig",
         [](Daos& d) { return d.config.getSystemConfig("MobileConfig", kTricky); },
         {{"configId", text(kTricky)}, {"configType", text("MobileConfig")}}},
        {"genUser",
         [](Daos& d) { return d.user.genUser(); },
         {{"clientVersion", number("12")}, {"platform", text(kTricky)}}},
        {"updateBindingUser",
         [](Daos& d) {
             // The JSON type decides the kind on the wire: the integer 1514764800 is expected as a
             // Number, while the strings around it are expected as Text.
             return d.user.updateBindingUser(
                 {{"thirdUid", "wx-1"}, {"thirdName", kTricky}, {"gmtCreate", 1514764800}});
         },
         {{"thirdUid", text("wx-1")},
          {"thirdName", text(kTricky)},
          {"gmtCreate", number("1514764800")}}},
        {"registerHX", [](Daos& d) { return d.user.registerHX(); }, {{"userToken", token}}},
        {"queryUserScores",
         [](Daos& d) { return d.user.queryUserScores(); },
         {{"userToken", token}}},
        {"queryDoll", [](Daos& d) { return d.item.queryDoll(); }, {{"userToken", token}}},
        {"queryMachine",
         [](Daos& d) { return d.doll.queryMachine("7"); },
         {{"userToken", token}, {"machineId", text("7")}}},
        {"startGame",
         [](Daos& d) { return d.doll.startGame("7"); },
         {{"userToken", token}, {"machineId", text("7")}, {"userId", text("42")}}},
        {"dollCommand",
         [](Daos& d) { return d.doll.dollCommand("CATCH", "7"); },
         {{"userToken", token},
          {"machineId", text("7")},
          {"userId", text("42")},
          {"commandType", text("CATCH")}}},
        {"leftGameQueue",
         [](Daos& d) { return d.other.leftGameQueue("7"); },
         {{"userToken", token},
          {"userId", number("42")},
          {"machineId", number("7")},
          {"clientVersion", number("12")}}},
        {"addAccusation",
         [](Daos& d) {
             // The 0 given here is not expected in the body, where foreignId is 1000. The phone is
             // passed as a string but expected as a Number.
             return d.other.addAccusation(kTricky, 0, "SUGGEST", kTricky, "13800138000", 2);
         },
         {{"userToken", token},
          {"foreignId", number("1000")},
          {"foreignType", text("SUGGEST")},
          {"userPhone", number("13800138000")},
          {"userQQ", text(kTricky)},
          {"accType", number("2")},
          {"accusationReason", text(kTricky)}}},
        {"actionRecordQuery",
         [](Daos& d) { return d.other.actionRecordQuery(3, "SUCCESS", "WAIT"); },
         {{"userToken", token},
          {"count", number("20")},
          {"pageNum", number("3")},
          {"actionResult", text("SUCCESS")},
          {"itemStatus", text("WAIT")}}},
        {"depositRecordQuery",
         [](Daos& d) { return d.other.depositRecordQuery(2); },
         {{"userToken", token}, {"count", number("20")}, {"pageNum", number("2")}}},
        {"changeDiscountCode",
         [](Daos& d) { return d.other.changeDiscountCode(kTricky); },
         {{"userToken", token}, {"discountCode", text(kTricky)}}},
        {"changePromCodeCode",
         [](Daos& d) { return d.other.changePromCodeCode(kTricky); },
         {{"userToken", token}, {"discountCode", text(kTricky)}}},
        {"createDollPayOther",
         [](Daos& d) { return d.other.createDollPayOther(kTricky); },
         {{"userToken", token}, {"memo", text(kTricky)}}},
        {"sendDoll",
         [](Daos& d) {
             // The integers 12, 15 and 20 are expected back as a List of the strings "12", "15"
             // and "20", and the postage keeps its minus sign.
             return d.other.sendDoll(kTricky, "13800138000", kTricky, -1, {12, 15, 20});
         },
         {{"userToken", token},
          {"userName", text(kTricky)},
          {"userPhone", number("13800138000")},
          {"userAdd", text(kTricky)},
          {"postage", number("-1")},
          {"actionIds", {Kind::List, "", {"12", "15", "20"}}}}},
        {"querySendInfo",
         [](Daos& d) { return d.other.querySendInfo("12"); },
         {{"userToken", token}, {"actionId", text("12")}}},
        {"queryAlipayOrderInfo",
         [](Daos& d) { return d.shop.queryAlipayOrderInfo("12", kTricky, "ALICRYSTAL"); },
         {{"userToken", token},
          {"userId", text("42")},
          {"price", text("12")},
          {"productId", text(kTricky)},
          {"type", text("ALICRYSTAL")}}},
        {"queryWepayOrderInfo",
         [](Daos& d) { return d.shop.queryWepayOrderInfo("12", "POSTAGE12", "WECRYSTAL"); },
         {{"userToken", token},
          {"userId", text("42")},
          {"price", text("12")},
          {"productId", text("POSTAGE12")},
          {"appId", text("wx'app")},
          {"mchId", text("mch\\1")},
          {"type", text("WECRYSTAL")}}},
        {"queryNewDetail", [](Daos& d) { return d.shop.queryNewDetail(); }, {{"userToken", token}}},
    };

    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    // These two values are the source of the userToken and userId fields in the table, so they
    // must match kToken and "42" there.
    prefs->setString("userToken", kToken);
    prefs->setString("userId", "42");
    ScriptedHttpClient http;
    DaoEnvironment environment{
        .prefs = *prefs,
        .http = http,
        .endpointUrl =
            [](std::string_view endpoint) { return "http://127.0.0.1:9/" + std::string(endpoint); },
        .showHud = [](const std::string&, const std::string&) {},
        .clientInfo =
            [] {
                // The platform is the tricky text, so genUser, which takes no arguments, still
                // sends something that needs escaping.
                return ClientInfo{"12", kTricky};
            },
        .isLocalVersionBiggerThanServer = {},
        .wechatPayIds =
            [] {
                // A quote in one id and a backslash in the other make queryWepayOrderInfo escape
                // values that come from the environment and not from its arguments.
                return WechatPayIds{"wx'app", "mch\\1"};
            },
        .onRequest = {},
        .onReply = {},
    };
    Daos daos(environment);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stops the test when nothing was sent; otherwise lastRequest() could still be the
        // previous operation's body and be compared with the wrong fields.
        ASSERT_TRUE(c.send(daos));
        const ScriptedHttpClient::Request& sent = http.lastRequest();
        server::Envelope parsed;
        // A refusal is caught to print the body along with the reader's reason. FAIL returns from
        // the test, so the operations after it are not tried.
        try {
            parsed =
                server::Envelope::parse(server::FormBody::requestData(sent.contentType, sent.body));
        } catch (const server::RequestError& e) {
            FAIL() << "the server refused the body: " << e.what() << "\n" << sent.body;
        }
        // Equal counts, together with the has() check for each expected name, rule out an extra
        // field as well as a missing one.
        ASSERT_EQ(parsed.fields().size(), c.fields.size());
        for (const auto& [name, expected] : c.fields) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(parsed.has(name));
            const server::Envelope::Value& value = parsed.field(name);
            EXPECT_EQ(value.kind, expected.kind);
            // Only the member that goes with the kind is compared, since the table leaves the
            // other one empty.
            if (expected.kind == Kind::List) {
                EXPECT_EQ(value.items, expected.items);
            } else {
                EXPECT_EQ(value.text, expected.text);
            }
        }
    }
}

}  // namespace
}  // namespace pelora::test
