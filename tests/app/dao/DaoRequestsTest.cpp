/*
 * Pins down, byte for byte, the form body that each listed DAO operation posts, and what the
 * request trace shows in its place. A table pairs a call with its endpoint and expected envelope,
 * and one loop sends each entry, decodes the recorded body and compares it with both the wire text
 * and the trace. Further tests change the preferences, client information or payment ids between
 * building the DAOs and sending, to show that values are read late. The last test covers calls
 * that must be refused: a value written without quotes has to be a number, or nothing leaves the
 * layer. No replies are scripted here, so the requests simply stay pending.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/dao/DaoFixture.h"
#include "tests/app/dao/Daos.h"

namespace pelora::test {
namespace {

// One operation and the exact text it must produce. Field order, quoting and even the blank after
// 'pageNum': are part of the expectation.
struct RequestCase {
    std::string name;
    // Returns what the operation returns: true when the request was handed to the transport, false
    // when it was refused.
    std::function<bool(Daos&)> send;
    std::string endpoint;
    // As the trace shows it: the user token written as ***.
    std::string envelope;
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, because an empty text matches at each
// position and the loop would not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Built on the first call and then shared, so the returned reference stays valid for the rest of
// the run.
const std::vector<RequestCase>& requestCases() {
    static const std::vector<RequestCase> cases = {
        {"system configuration",
         [](Daos& d) { return d.config.getSystemConfig("MobileConfig", ""); },
         "getSystemConfig.json", "requestData={'configId':'', 'configType':'MobileConfig'}"},
        {"guest user", [](Daos& d) { return d.user.genUser(); }, "genUser.json",
         "requestData={'clientVersion':12, 'platform':'ios'}"},
        {"WeChat binding",
         [](Daos& d) {
             // The profile is sent as real JSON, not in the single-quoted style of the other
             // envelopes. Its members come out sorted by name, so gmtCreate leads although
             // thirdUid was given first. The apostrophe needs no escape between double quotes, but
             // the backslash is still doubled.
             return d.user.updateBindingUser(
                 {{"thirdUid", "wx-1"}, {"thirdName", "it's \\ 明"}, {"gmtCreate", 1514764800}});
         },
         "bindingUser.json",
         R"(requestData={"gmtCreate":1514764800,"thirdName":"it's \\ 明","thirdUid":"wx-1"})"},
        {"messaging registration", [](Daos& d) { return d.user.registerHX(); }, "hxImOAuth.json",
         "requestData={'userToken':'***'}"},
        {"scores", [](Daos& d) { return d.user.queryUserScores(); }, "queryUserScore.json",
         "requestData={'userToken':'***'}"},
        {"doll list", [](Daos& d) { return d.item.queryDoll(); }, "queryDoll.json",
         "requestData={'userToken':'***'}"},
        {"machine state", [](Daos& d) { return d.doll.queryMachine("7"); }, "queryMachine.json",
         "requestData={'userToken':'***', 'machineId':'7'}"},
        {"start", [](Daos& d) { return d.doll.startGame("7"); }, "startGame.json",
         "requestData={'userToken':'***', 'machineId':'7', 'userId':'42'}"},
        {"claw command", [](Daos& d) { return d.doll.dollCommand("LEFT", "7"); },
         "dollCommand.json",
         "requestData={'userToken':'***', 'machineId':'7', 'userId':'42', 'commandType':'LEFT'}"},
        {"leave queue, bare ids", [](Daos& d) { return d.other.leftGameQueue("7"); },
         "leftGameQueue.json",
         "requestData={'userToken':'***', 'userId':42, 'machineId':7, 'clientVersion':12}"},
        {"machine report",
         [](Daos& d) {
             return d.other.addAccusation(R"(it's \ stuck)", 7, "MACHINE", "", "", std::nullopt);
         },
         "addAccusation.json",
         R"(requestData={'userToken':'***', 'foreignId':7, 'foreignType':'MACHINE', 'accusationReason':'it\'s \\ stuck'})"},
        {"appeal with phone and kind",
         [](Daos& d) {
             // The id is given as text here and as a number in the case before, and both arrive
             // bare. The optional fields sit between the type and the reason, which stays last.
             return d.other.addAccusation("lost", "55", "APPEAL", "", "13800138000", 2);
         },
         "addAccusation.json",
         "requestData={'userToken':'***', 'foreignId':55, 'foreignType':'APPEAL', "
         "'userPhone':13800138000, 'accType':2, 'accusationReason':'lost'}"},
        {"feedback with QQ, zero id, zero phone",
         [](Daos& d) {
             // An id of 0 is replaced by 1000 and a phone of 0 is dropped, while the QQ number is
             // sent as quoted text.
             return d.other.addAccusation("slow", 0, "SUGGEST", "12345", "0", std::nullopt);
         },
         "addAccusation.json",
         "requestData={'userToken':'***', 'foreignId':1000, 'foreignType':'SUGGEST', "
         "'userQQ':'12345', 'accusationReason':'slow'}"},
        {"accusation defaults: no id, no type, phone not a number",
         [](Daos& d) {
             // An absent id also becomes 1000 and an empty type becomes COMMON. The unusable phone
             // abc is only left out and the report still goes, unlike in sendDoll, where a bad
             // phone stops the request.
             return d.other.addAccusation("x", std::nullopt, "", "", "abc", std::nullopt);
         },
         "addAccusation.json",
         "requestData={'userToken':'***', 'foreignId':1000, 'foreignType':'COMMON', "
         "'accusationReason':'x'}"},
        {"accusation with a negative id and a negative phone",
         [](Daos& d) { return d.other.addAccusation("x", -3, "APPEAL", "", "-5", 1); },
         "addAccusation.json",
         "requestData={'userToken':'***', 'foreignId':1000, 'foreignType':'APPEAL', "
         "'accType':1, 'accusationReason':'x'}"},
        {"catch records, all", [](Daos& d) { return d.other.actionRecordQuery(3, "", ""); },
         "queryDollAction.json", "requestData={'userToken':'***', 'count':20, 'pageNum': 3}"},
        {"catch records, won and waiting",
         [](Daos& d) { return d.other.actionRecordQuery(1, "SUCCESS", "WAIT"); },
         "queryDollAction.json",
         "requestData={'userToken':'***', 'count':20, 'pageNum': 1, 'actionResult':'SUCCESS', "
         "'itemStatus':'WAIT'}"},
        {"catch records, status only",
         [](Daos& d) { return d.other.actionRecordQuery("2", "", "SEND"); }, "queryDollAction.json",
         "requestData={'userToken':'***', 'count':20, 'pageNum': 2, 'itemStatus':'SEND'}"},
        {"coin history", [](Daos& d) { return d.other.depositRecordQuery(2); },
         "queryScoreDetail.json", "requestData={'userToken':'***', 'count':20, 'pageNum': 2}"},
        {"invitation code", [](Daos& d) { return d.other.changeDiscountCode("a&b=c+d%"); },
         "changeDiscountCode.json", "requestData={'userToken':'***', 'discountCode':'a&b=c+d%'}"},
        {"welfare code", [](Daos& d) { return d.other.changePromCodeCode("it's"); },
         "changePromCode.json", R"(requestData={'userToken':'***', 'discountCode':'it\'s'})"},
        {"pay for another", [](Daos& d) { return d.other.createDollPayOther("帮我付 ^_^"); },
         "dollPayOther.json", "requestData={'userToken':'***', 'memo':'帮我付 ^_^'}"},
        {"shipping",
         [](Daos& d) {
             // A postage of -1 is passed on as it is, although addAccusation replaces a negative
             // id. The action ids form a bare list without blanks.
             return d.other.sendDoll("O'Neil", "13800138000", R"(Road \ 5)", -1, {12, 15, 20});
         },
         "sendDoll.json",
         R"(requestData={'userToken':'***', 'userName':'O\'Neil', 'userPhone':13800138000, 'userAdd':'Road \\ 5', 'postage':-1, 'actionIds':[12,15,20]})"},
        {"shipment information", [](Daos& d) { return d.other.querySendInfo("12"); },
         "querySendInfo.json", "requestData={'userToken':'***', 'actionId':'12'}"},
        {"Alipay order",
         [](Daos& d) { return d.shop.queryAlipayOrderInfo("12", "POSTAGE12", "ALICRYSTAL"); },
         "queryAlipayOrderInfo.json",
         "requestData={'userToken':'***', 'userId':'42', 'price':'12', 'productId':'POSTAGE12', "
         "'type':'ALICRYSTAL'}"},
        {"WeChat Pay order before the ids arrived",
         [](Daos& d) { return d.shop.queryWepayOrderInfo("6", "crystal_60", "WECRYSTAL"); },
         "queryWepayOrderInfo.json",
         "requestData={'userToken':'***', 'userId':'42', 'price':'6', 'productId':'crystal_60', "
         "'appId':'', 'mchId':'', 'type':'WECRYSTAL'}"},
        {"purchase history", [](Daos& d) { return d.shop.queryNewDetail(); }, "queryNewDetail.json",
         "requestData={'userToken':'***'}"},
    };
    return cases;
}

// Gives these tests their own suite name, and a type that the arrange steps of the last test can
// take as a parameter.
class DaoRequestsTest : public DaoFixture {};

// The ASSERT checks end the whole loop at the first case that fails, as the lines after them would
// read a request or trace that is not there.
TEST_F(DaoRequestsTest, EveryOperationSendsItsEnvelope) {
    for (const RequestCase& c : requestCases()) {
        SCOPED_TRACE(c.name);
        requestTraces.clear();
        // The transport keeps the requests of earlier cases, so the count is compared with its
        // value before this send.
        size_t before = http.requests().size();
        Daos daos(environment());

        ASSERT_TRUE(c.send(daos));
        ASSERT_EQ(http.requests().size(), before + 1);
        const ScriptedHttpClient::Request& sent = http.lastRequest();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.url, "http://127.0.0.1:9/" + c.endpoint);
        EXPECT_EQ(sent.contentType, "application/x-www-form-urlencoded");

        // The table holds the masked form, and the wire text is derived from it by putting the
        // token back: '***' becomes 'tok-9f2c'. The quotes are part of the search, so only a
        // complete masked value is swapped. Envelopes without a token stay as they are.
        std::string wire = replaceAll(c.envelope, "'***'", "'" + std::string(kToken) + "'");
        // The decoder undoes only %XX and leaves + alone, so a blank sent as + would fail this
        // comparison. It has to travel as %20.
        EXPECT_EQ(formDecoded(sent.body), wire);
        // Nothing a form reader treats specially survives the encoding.
        std::string encoded = sent.body.substr(std::string("requestData=").size());
        // The field name is cut off first because its = is the one real separator. In the value,
        // a&b=c+d% must appear as a%26b%3Dc%2Bd%25; a raw & would end the field early for a form
        // reader.
        EXPECT_EQ(encoded.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
                  std::string::npos)
            << encoded;

        ASSERT_EQ(requestTraces.size(), 1u);
        EXPECT_EQ(requestTraces[0].endpoint, c.endpoint);
        EXPECT_EQ(requestTraces[0].url, sent.url);
        EXPECT_EQ(requestTraces[0].body, c.envelope);
        // Looks for the token anywhere in the trace, so the secret value is ruled out on its own
        // and not only through the expected text.
        EXPECT_EQ(requestTraces[0].body.find(kToken), std::string::npos);
    }
}

// The ids arrive after the DAOs were built and must still be in the order. A copy taken at
// construction would send the empty appId and mchId of the table's case.
TEST_F(DaoRequestsTest, WechatPayOrderCarriesTheIdsKnownWhenSent) {
    Daos daos(environment());
    wechat = {"wx-app", "mch-7"};
    ASSERT_TRUE(daos.shop.queryWepayOrderInfo("12", "POSTAGE12", "WECRYSTAL"));
    EXPECT_EQ(requestTraces.back().body,
              "requestData={'userToken':'***', 'userId':'42', 'price':'12', "
              "'productId':'POSTAGE12', 'appId':'wx-app', 'mchId':'mch-7', 'type':'WECRYSTAL'}");
}

// Token, user id and client information all change after construction, as they do when a user logs
// in while a screen is open. Values copied earlier would still show 42 and build 12.
TEST_F(DaoRequestsTest, StoredValuesAreReadAtTheMomentOfSending) {
    Daos daos(environment());
    prefs->setString("userToken", "it's\\new");
    prefs->setString("userId", "77");
    client = {"13", "android"};
    daos.doll.startGame("9");
    daos.user.genUser();
    // Requests are numbered in the order they were sent, so 0 is startGame. The stored token is
    // escaped like typed text: it's\new travels as it\'s\\new.
    EXPECT_EQ(formDecoded(http.request(0).body),
              R"(requestData={'userToken':'it\'s\\new', 'machineId':'9', 'userId':'77'})");
    EXPECT_EQ(formDecoded(http.request(1).body),
              "requestData={'clientVersion':13, 'platform':'android'}");
}

// Quoted fields may be empty, so a missing token or user id does not stop startGame. The same
// missing user id does stop leftGameQueue, which sends it bare.
TEST_F(DaoRequestsTest, AbsentStoredValuesAreSentAsEmptyText) {
    prefs->remove("userToken");
    prefs->remove("userId");
    Daos daos(environment());
    ASSERT_TRUE(daos.doll.startGame("9"));
    EXPECT_EQ(formDecoded(http.lastRequest().body),
              "requestData={'userToken':'', 'machineId':'9', 'userId':''}");
}

// A bare value that is not a number would break the envelope or change its meaning, so the
// operation returns false before anything is sent, traced or shown. The caller has only the return
// value to go by.
TEST_F(DaoRequestsTest, BareValueThatIsNotANumberSendsNothing) {
    struct Case {
        std::string name;
        // Changes the stored state before the DAOs are built. It is empty for cases where the
        // argument alone is bad.
        std::function<void(DaoRequestsTest&)> arrange;
        std::function<bool(Daos&)> send;
    };
    // Covers each source of a bare value: arguments, the stored user id and the build number. The
    // number format is strict: a leading blank as in " 2", a dash inside a phone and the build 1.2
    // are all refused.
    const std::vector<Case> cases = {
        {"machine id with a letter", {}, [](Daos& d) { return d.other.leftGameQueue("7a"); }},
        {"no user yet", [](DaoRequestsTest& t) { t.prefs->remove("userId"); },
         [](Daos& d) { return d.other.leftGameQueue("7"); }},
        {"unknown build", [](DaoRequestsTest& t) { t.client.clientVersion = ""; },
         [](Daos& d) { return d.other.leftGameQueue("7"); }},
        {"build with a fraction", [](DaoRequestsTest& t) { t.client.clientVersion = "1.2"; },
         [](Daos& d) { return d.user.genUser(); }},
        {"typed phone with a dash",
         {},
         [](Daos& d) { return d.other.sendDoll("a", "138-0013", "b", 0, {12}); }},
        {"record id not a number",
         {},
         [](Daos& d) {
             // One bad element refuses the whole list, and the valid 12 is not sent without it.
             return d.other.sendDoll("a", "138", "b", 0, {12, "x"});
         }},
        {"page as a word", {}, [](Daos& d) { return d.other.actionRecordQuery("three", "", ""); }},
        {"page with a space", {}, [](Daos& d) { return d.other.depositRecordQuery(" 2"); }},
        {"foreign id not a number",
         {},
         [](Daos& d) { return d.other.addAccusation("r", "abc", "APPEAL", "", "", 1); }},
        {"binding profile that is not an object",
         {},
         [](Daos& d) { return d.user.updateBindingUser(nlohmann::json::array()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DaoRequestsTest& self = *this;
        // Undoes what the case before arranged. Without this, the removed user id would make the
        // unknown build case fail for the wrong reason, since leftGameQueue needs both values.
        prefs->setString("userId", kUserId);
        client = {"12", "ios"};
        if (c.arrange) {
            c.arrange(self);
        }
        Daos daos(environment());
        EXPECT_FALSE(c.send(daos));
        // Neither the transport nor the recorders are cleared between cases, so these lists must
        // stay empty through the whole loop.
        EXPECT_TRUE(http.requests().empty());
        EXPECT_TRUE(requestTraces.empty());
        EXPECT_TRUE(toasts.empty());
    }
}

}  // namespace
}  // namespace pelora::test
