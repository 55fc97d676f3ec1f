/*
 * Drives the server's request handler and its SQLite store in process, without a socket. Each test
 * makes its own TempDir; for the endpoint tests a Server then builds database, store and handler
 * over that folder, while the Store tests open a Database themselves. Requests go through call(),
 * which form-encodes the data, passes it to the handler and parses the JSON reply, or through
 * raw() when the HTTP status or the unparsed body matters. A sign-in by genUser.json or
 * bindingUser.json yields the token that later calls send back, and the tests reach into the store
 * or database to set up or inspect rows.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "server/Database.h"
#include "server/RequestHandler.h"
#include "server/Store.h"
#include "tests/server/ServerTestSupport.h"

namespace pelora::server {
namespace {

using nlohmann::json;
using testing::formBody;
using testing::TempDir;

constexpr const char* kForm = "application/x-www-form-urlencoded";
// The handler's clock is fixed at this moment, so a time stamped on a new row and the reply's own
// server time come out equal and can be compared exactly.
constexpr std::time_t kNow = 1'767'000'000;

// One server's state on disk; reopen() is a restart of the server on the same folder.
class Server {
  public:
    // Only a reference to the folder is kept, so the TempDir has to be declared before the Server
    // and outlive it. startCoins is the crystal balance a new user is expected to begin with.
    explicit Server(const TempDir& dir, int64_t startCoins = 100) : dir_(dir), coins_(startCoins) {
        open();
    }

    // Torn down from the top: the handler was built on the store and the store on the database, so
    // each goes before what it stands on. Calling open() alone would replace the database while
    // the old store still existed.
    void reopen() {
        handler_.reset();
        store_.reset();
        db_.reset();
        open();
    }

    Store& store() { return *store_; }
    Database& db() { return *db_; }

    // For tests that look at the status or at the body as sent. It checks nothing itself, unlike
    // call().
    RequestHandler::Response raw(const std::string& endpoint, const std::string& contentType,
                                 const std::string& body) {
        return handler_->handle(endpoint, contentType, body);
    }

    // The access token the sandbox's WeChat authorisation gives for `uid`, whose account's
    // secret this server's tests share.
    std::string proof(const std::string& uid) {
        // The uid goes into the form body as it stands, without percent-encoding, so it must hold
        // no '&', '=', '%' or '+'. The plain uids used here, such as oWx-1, qualify.
        const json reply = json::parse(
            handler_->authorizeWechat(kForm, "uid=" + uid + "&secret=test-wechat-secret-1").body);
        EXPECT_EQ(reply["success"], true) << reply;
        // On a refusal the default keeps this from throwing; the failed expectation above already
        // reports the reply, and the caller goes on with an empty token.
        return reply.value("accessToken", "");
    }

    // The usual way in. A body that is not JSON makes the parse throw and so fails the test. The
    // HTTP status is dropped, so a test that cares about it has to use raw().
    json call(const std::string& endpoint, const std::string& data) {
        RequestHandler::Response r = raw(endpoint, kForm, formBody(data));
        json reply = json::parse(r.body);
        // These members are expected in refusals as much as in successes, so every endpoint a test
        // touches through here has its envelope checked too. EXPECT is used because a function
        // that returns a value cannot hold a fatal ASSERT.
        for (const char* member :
             {"success", "resultDesc", "resultView", "resultCode", "returnCode", "serverTime"}) {
            EXPECT_TRUE(reply.contains(member)) << endpoint << " lacks " << member;
        }
        return reply;
    }

    // at() throws when the sign-in was refused, so a test cannot carry on with a token that was
    // never given.
    std::string newGuest() {
        json reply = call("genUser.json", "{'clientVersion':7, 'platform':'ios'}");
        return reply.at("userToken").at("tokenValue").get<std::string>();
    }

  private:
    const TempDir& dir_;
    int64_t coins_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Store> store_;
    std::unique_ptr<RequestHandler> handler_;

    // Runs for the first start and for each restart alike. The catalogue is handed over every
    // time, and it is the store that must notice a folder already filled and leave its rows alone.
    void open() {
        db_ = std::make_unique<Database>((dir_.path() / "pelora-server.db").string());
        store_ = std::make_unique<Store>(*db_, testing::catalogue());
        handler_ = std::make_unique<RequestHandler>(*store_, RequestHandler::Settings{coins_},
                                                    [] { return kNow; });
    }
};

// Finds the balance by its type and not by position, so it does not depend on the order of the
// records. With none found it marks the test failed and returns -1, which matches none of the
// expected balances.
int64_t crystalOf(const json& scoresReply) {
    for (const json& record : scoresReply.at("resultList")) {
        if (record.at("scoreType") == "crystal") {
            return record.at("scoreValue").get<int64_t>();
        }
    }
    ADD_FAILURE() << "no crystal record";
    return -1;
}

TEST(RequestHandler, GuestGetsATokenThatOpensTheScores) {
    TempDir dir;
    // A start balance other than the default 100 shows that the setting reaches the new user's
    // score record.
    Server server(dir, 37);
    json guest = server.call("genUser.json", "{'clientVersion':7, 'platform':'ios'}");
    ASSERT_EQ(guest["success"], true);
    EXPECT_EQ(guest["resultCode"], "00000");
    EXPECT_EQ(guest["returnCode"], "SUCCESS");
    EXPECT_EQ(guest["serverTime"].get<std::string>().size(), 19u);  // yyyy-MM-dd HH:mm:ss
    EXPECT_TRUE(guest["user"]["userId"].is_number_integer());
    // Equal because both come from the one fixed clock reading.
    EXPECT_EQ(guest["user"]["gmtCreate"], guest["serverTime"]);
    std::string token = guest["userToken"]["tokenValue"];
    EXPECT_EQ(token.size(), 32u);  // 128 bits in hex
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

    json scores = server.call("queryUserScore.json", "{'userToken':'" + token + "'}");
    ASSERT_EQ(scores["success"], true);
    EXPECT_EQ(crystalOf(scores), 37);
    std::vector<std::string> types;
    for (const json& record : scores["resultList"]) {
        types.push_back(record["scoreType"]);
        EXPECT_EQ(record["userId"], guest["user"]["userId"]);
    }
    // A vector is compared, so the order of the eight records is part of what is checked, as well
    // as their being there for a brand-new user.
    EXPECT_EQ(types, (std::vector<std::string>{"exp", "level", "A", "crystal", "mapLevel",
                                               "rankPoint", "hungerLast", "attractivePeopleLast"}));

    json hx = server.call("hxImOAuth.json", "{'userToken':'" + token + "'}");
    EXPECT_EQ(hx["success"], true);

    // A guest sends nothing that identifies it, so another sign-in has to make another user with
    // its own token and never find the first one again.
    json second = server.call("genUser.json", "{'clientVersion':7, 'platform':'android'}");
    EXPECT_NE(second["user"]["userId"], guest["user"]["userId"]);
    EXPECT_NE(second["userToken"]["tokenValue"], token);
}

TEST(RequestHandler, BindingFindsTheSameWechatUserAgain) {
    TempDir dir;
    Server server(dir);
    // Each binding fetches a fresh proof for its uid. dump() writes double-quoted JSON, where most
    // other calls here send single-quoted data, so both notations pass through the same endpoint
    // code.
    auto bind = [&](const std::string& uid, const std::string& name) {
        // The app's JSON writer output without its braces, inside the envelope's.
        json profile = {
            {"thirdUid", uid},    {"gmtModify", 1767000000},         {"gmtCreate", 1767000000},
            {"thirdName", name},  {"thirdPic", "http://wx/p.png"},   {"gender", "F"},
            {"province", "上海"}, {"accessToken", server.proof(uid)}};
        return server.call("bindingUser.json", profile.dump());
    };
    json first = bind("oWx-1", "小明");
    ASSERT_EQ(first["success"], true) << first;
    const json& model = first["bindingUserModel"];
    EXPECT_TRUE(model["userId"].is_number_integer());
    EXPECT_EQ(model["thirdName"], "小明");

    // Same uid, changed name: the user id and creation time must stay while the stored name
    // follows the latest sign-in.
    json again = bind("oWx-1", "小明明");
    ASSERT_EQ(again["success"], true);
    EXPECT_EQ(again["bindingUserModel"]["userId"], model["userId"]);
    EXPECT_EQ(again["bindingUserModel"]["gmtCreate"], model["gmtCreate"]);
    EXPECT_EQ(again["bindingUserModel"]["thirdName"], "小明明");

    json other = bind("oWx-2", "小红");
    EXPECT_NE(other["bindingUserModel"]["userId"], model["userId"]);

    // Both tokens of the first user work: signing in on a second phone keeps the first.
    for (const json* reply : {&first, &again}) {
        std::string token = (*reply)["bindingUserModel"]["userToken"];
        json scores = server.call("queryUserScore.json", "{'userToken':'" + token + "'}");
        EXPECT_EQ(scores["success"], true);
        EXPECT_EQ(crystalOf(scores), 100);
        // A working token is not enough: both have to lead to the one user's records, and neither
        // to a second account.
        EXPECT_EQ(scores["resultList"][0]["userId"], model["userId"]);
    }

    json missing = server.call("bindingUser.json", R"({"thirdName":"x"})");
    EXPECT_EQ(missing["success"], false);
    EXPECT_EQ(missing["resultDesc"], "missing field 'thirdUid'");
}

TEST(RequestHandler, EveryTokenEndpointRefusesAnUnknownToken) {
    TempDir dir;
    Server server(dir);
    // With a real user and token stored, a refusal below cannot come merely from the tables being
    // empty.
    server.newGuest();
    const std::vector<std::pair<std::string, std::string>> calls = {
        {"hxImOAuth.json", "{'userToken':'%s'}"},
        {"queryUserScore.json", "{'userToken':'%s'}"},
        {"queryDoll.json", "{'userToken':'%s'}"},
        {"queryMachine.json", "{'userToken':'%s', 'machineId':'2001'}"},
        {"changeDiscountCode.json", "{'userToken':'%s', 'discountCode':'10001'}"},
        {"changePromCode.json", "{'userToken':'%s', 'discountCode':'PELORA2027'}"},
    };
    for (const std::string& token : {std::string(), std::string("0123456789abcdef0123456789abcdef"),
                                     std::string("' OR '1'='1")}) {
        // Quotes and backslashes are escaped so that the token stays a single text inside the
        // single-quoted data. ' OR '1'='1 is sent as \' OR \'1\'=\'1 and must arrive as the
        // original characters, to be looked up as a plain value and found unknown.
        std::string escaped;
        for (char c : token) {
            if (c == '\'' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        for (const auto& [endpoint, pattern] : calls) {
            std::string data = pattern;
            // Replaces the two characters of the placeholder. Each pattern must contain it exactly
            // once: without one, find() gives npos and replace() throws.
            data.replace(data.find("%s"), 2, escaped);
            json reply = server.call(endpoint, data);
            EXPECT_EQ(reply["success"], false) << endpoint << " with '" << token << "'";
            EXPECT_EQ(reply["resultDesc"], "unknown user token; sign in again") << endpoint;
        }
    }
    // Leaving the member out is a different mistake from sending a wrong token, and the reply says
    // so.
    json noToken = server.call("queryDoll.json", "{}");
    EXPECT_EQ(noToken["resultDesc"], "missing field 'userToken'");
}

TEST(RequestHandler, ConfigurationCarriesTheLobbyItemsInOrder) {
    TempDir dir;
    Server server(dir);
    json reply =
        server.call("getSystemConfig.json", "{'configId':'', 'configType':'MobileConfig'}");
    ASSERT_EQ(reply["success"], true);
    // The vector keeps the order in which the items arrived; the map only serves to look up
    // contents by id and would lose that order.
    std::vector<std::string> ids;
    std::map<std::string, std::string> content;
    for (const json& item : reply["systemConfigs"]) {
        ids.push_back(item["configId"]);
        content[item["configId"]] = item["configContent"];
    }
    // The build number first: the app applies it to the flags that follow.
    EXPECT_EQ(ids,
              (std::vector<std::string>{"NEW_BUILD_VERSION", "DOLL_HOMEPAGE_MAIN", "DOLL_BANNER",
                                        "IS_DEBUG_MODE", "PAY_IS_ALIPAY", "NEW_USER_PACKAGE"}));
    EXPECT_EQ(content["NEW_BUILD_VERSION"], "100");
    EXPECT_EQ(content["IS_DEBUG_MODE"], "F");

    // The content of this item is itself JSON carried as a string, so it needs a second parse
    // after the reply's own.
    json tabs = json::parse(content["DOLL_HOMEPAGE_MAIN"]);
    ASSERT_TRUE(tabs.is_array());
    std::vector<int> groups, badges;
    for (const json& tab : tabs) {
        EXPECT_FALSE(tab["name"].get<std::string>().empty());
        groups.push_back(tab["biz_type"].get<int>());
        badges.push_back(tab["dai"].get<int>());
    }
    EXPECT_EQ(groups, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(badges, (std::vector<int>{1, 0, 0}));
    // A multiset keeps duplicates, so the comparison below asks for exactly four banners with one
    // of each touch type. A plain set would let a repeated kind pass.
    std::multiset<int> kinds;
    for (const json& banner : json::parse(content["DOLL_BANNER"])) {
        kinds.insert(banner["touchType"].get<int>());
        EXPECT_TRUE(banner["name"].is_string());
        EXPECT_TRUE(banner["intro"].is_string());
        EXPECT_TRUE(banner["image"].get<std::string>().ends_with(".png"));
    }
    EXPECT_EQ(kinds, (std::multiset<int>{0, 1, 2, 3}));

    json one = server.call("getSystemConfig.json",
                           "{'configId':'PAY_IS_ALIPAY', 'configType':'MobileConfig'}");
    ASSERT_EQ(one["systemConfigs"].size(), 1u);
    EXPECT_EQ(one["systemConfigs"][0]["configContent"], "T");

    // An edit in the database is what the next start of the app sees.
    server.store().setConfig("IS_DEBUG_MODE", "T");
    json edited = server.call("getSystemConfig.json",
                              "{'configId':'IS_DEBUG_MODE', 'configType':'MobileConfig'}");
    EXPECT_EQ(edited["systemConfigs"][0]["configContent"], "T");

    // A type with no items is answered as a success with an empty list, not as an error.
    json otherType =
        server.call("getSystemConfig.json", "{'configId':'', 'configType':'WebConfig'}");
    EXPECT_EQ(otherType["success"], true);
    EXPECT_TRUE(otherType["systemConfigs"].empty());
}

// Width and height of a PNG file, from its header.
std::pair<int, int> pngSize(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // 24 bytes reach just past the two sizes: 8 of signature, 4 of chunk length and 4 of chunk
    // type come first, then width at offset 16 and height at 20.
    unsigned char header[24] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    // A missing file and one shorter than the header both end here. The 0 by 0 result then fails
    // the size checks of the callers, so a missing picture is reported as an ordinary test
    // failure.
    if (!file) {
        return {0, 0};
    }
    // PNG stores its numbers with the highest byte first. The bytes 00 00 02 EE give 2 * 256 + 238
    // = 750, whatever the byte order of the machine running the test.
    auto be32 = [&](int at) {
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return {be32(16), be32(20)};
}

TEST(RequestHandler, DollListHasEveryMemberTheLobbyReads) {
    TempDir dir;
    Server server(dir);
    std::string token = server.newGuest();
    json reply = server.call("queryDoll.json", "{'userToken':'" + token + "'}");
    ASSERT_EQ(reply["success"], true);
    const json& items = reply["dollItemModels"];
    ASSERT_GE(items.size(), 16u);

    json config = server.call("getSystemConfig.json",
                              "{'configId':'DOLL_HOMEPAGE_MAIN', 'configType':'MobileConfig'}");
    // tabGroups holds the groups the configuration offers as tabs, shownGroups the groups that
    // dolls were found for. They are compared after the loop, so that a tab with nothing to show
    // is caught.
    std::set<int> tabGroups, shownGroups;
    for (const json& tab :
         json::parse(config["systemConfigs"][0]["configContent"].get<std::string>())) {
        tabGroups.insert(tab["biz_type"].get<int>());
    }

    // The pictures are read from the build directory, so they have to be in place there before
    // this test runs.
    const std::string pictures = std::string(PELORA_BINARY_DIR) + "/server/pictures/";
    std::set<int64_t> machineIds;
    std::set<std::string> listWords, roomWords;
    // What the lobby must be shown at least once: each sort class, each card shape, each
    // optional member present and absent, and the two group rules.
    std::map<std::string, int> seen;
    for (const json& item : items) {
        SCOPED_TRACE(item.dump());
        for (const char* text : {"name", "img", "imgDetail", "intro"}) {
            EXPECT_TRUE(item[text].is_string()) << text;
        }
        // Optional texts are left out rather than sent empty.
        for (const char* text : {"itemImg", "tag"}) {
            if (item.contains(text)) {
                EXPECT_FALSE(item[text].get<std::string>().empty()) << text;
            } else {
                ++seen[std::string("no ") + text];
            }
        }
        for (const char* number : {"price", "takeCry", "weight"}) {
            EXPECT_TRUE(item[number].is_number_integer()) << number;
        }
        EXPECT_GT(item["takeCry"].get<int>(), 0);
        // The counters start at zero on first use, so a kind that never turns up reads as 0 in the
        // check after the loop and fails it.
        ++seen[item["price"].get<int>() > 0 ? "price" : "no price"];
        // A doll without a group counts towards group 1. One whose group matches no tab is only
        // tallied and adds to no tab, yet the catalogue must contain such a doll too.
        if (!item.contains("bizType")) {
            ++seen["no bizType"];
            shownGroups.insert(1);
        } else if (!tabGroups.contains(item["bizType"].get<int>())) {
            ++seen["bizType of no tab"];
        } else {
            shownGroups.insert(item["bizType"].get<int>());
        }

        // imgDetail is the card picture's real size, or the card is laid out wrong.
        std::string img = item["img"];
        auto [w, h] = pngSize(pictures + img + ".png");
        EXPECT_EQ(item["imgDetail"], std::to_string(w) + "x" + std::to_string(h));
        EXPECT_GE(w, 357);  // a card shows its picture 357 pixels wide
        // The shapes are tested in order, tall first. At width 360 the bound is 540: a height of
        // 541 is tall, 420 is upright, 360 is square and 300 is wide.
        ++seen[h > w * 3 / 2 ? "tall" : h < w ? "wide" : h == w ? "square" : "upright"];
        std::string detail = item.value("itemImg", img);
        // Walks the names separated by '|'. For "a|b" the bar is at 1, giving "a", and start moves
        // to 2; the next find() yields npos, which min() cuts to the length 3, giving "b", and
        // start becomes 4 and ends the loop. Without the cut, bar + 1 would wrap to 0 and the loop
        // would never end.
        for (size_t start = 0; start <= detail.size();) {
            size_t bar = std::min(detail.find('|', start), detail.size());
            std::string name = detail.substr(start, bar - start);
            EXPECT_GT(pngSize(pictures + name + ".png").first, 0) << name;
            start = bar + 1;
        }

        const json& machines = item["doMachineModels"];
        EXPECT_LE(machines.size(), 3u);
        bool free = false;
        for (const json& machine : machines) {
            ASSERT_TRUE(machine["machineId"].is_number_integer());
            // insert() reports false for an id already present, so this also fails when two dolls
            // list the same machine.
            EXPECT_TRUE(machineIds.insert(machine["machineId"].get<int64_t>()).second);
            listWords.insert(machine["machineStatus"]);
            free = free || machine["machineStatus"] == "FREE";

            // The room asks the machine itself and learns why a busy one is busy.
            json state =
                server.call("queryMachine.json",
                            "{'userToken':'" + token + "', 'machineId':'" +
                                std::to_string(machine["machineId"].get<int64_t>()) + "'}");
            std::string word = state["dollMachine"]["machineStatus"];
            roomWords.insert(word);
            // The list and the room may use different words for a machine that is taken, but they
            // have to agree on whether it is free.
            EXPECT_EQ(word == "FREE", machine["machineStatus"] == "FREE") << word;
        }
        // A doll without machines is kept apart from one whose machines are all taken, since both
        // leave free at false.
        ++seen[machines.empty() ? "no machine" : free ? "free machine" : "no free machine"];
        if (machines.size() >= 2) {
            ++seen["several machines"];
        }
    }
    for (const char* kind : {"no itemImg", "no tag", "price", "no price", "no bizType",
                             "bizType of no tab", "tall", "wide", "square", "upright", "no machine",
                             "free machine", "no free machine", "several machines"}) {
        EXPECT_GE(seen[kind], 1) << kind;
    }
    EXPECT_GE(seen["no free machine"], 2);
    EXPECT_EQ(shownGroups, tabGroups);  // every tab has dolls
    // The lobby's drawn state is "FREE" or "BUSY", and that is all the list may say.
    EXPECT_EQ(listWords, (std::set<std::string>{"FREE", "BUSY"}));
    // The room's answer tells WORK from CHECK, where the list above says BUSY for both. The sets
    // are compared whole, so the catalogue must supply at least one machine in each state.
    EXPECT_EQ(roomWords, (std::set<std::string>{"FREE", "WORK", "CHECK"}));
    for (const char* banner :
         {"banner_discount", "banner_coins", "banner_code", "banner_payother"}) {
        EXPECT_EQ(pngSize(pictures + banner + ".png"), std::make_pair(750, 300)) << banner;
    }

    // An id that is well formed but unknown and one that is not a number get different messages,
    // so the lookup is only reached with a number.
    json unknown =
        server.call("queryMachine.json", "{'userToken':'" + token + "', 'machineId':'1'}");
    EXPECT_EQ(unknown["success"], false);
    EXPECT_EQ(unknown["resultDesc"], "no machine with id 1");
    json word = server.call("queryMachine.json", "{'userToken':'" + token + "', 'machineId':'x1'}");
    EXPECT_EQ(word["resultDesc"], "the field 'machineId' must be a whole number, got 'x1'");
}

TEST(RequestHandler, AnEndpointTheAppDoesNotCallIsNotFound) {
    TempDir dir;
    Server server(dir);
    // raw() is needed to see the 404. The body is still JSON with a success member, so a client
    // can read this refusal like any other.
    RequestHandler::Response unknown = server.raw("dropTable.json", kForm, formBody("{}"));
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(json::parse(unknown.body)["success"], false);
}

TEST(RequestHandler, MalformedRequestsAnswerCleanly) {
    TempDir dir;
    Server server(dir);
    // Mistakes inside a readable form are answered with status 200 and success false; only a body
    // that cannot be read as a form at all carries a 4xx. message is a fragment to look for, not
    // the whole text.
    struct Case {
        std::string contentType, body, message;
        int status = 200;  // a body that is no form at all: a 4xx
    };
    // Some cases differ only in which check must speak first: the 70,000 character body is refused
    // for its overall size, while the 65,336 character platform has to get past that and be
    // refused by the limit on a single field, whose message names it.
    const std::vector<Case> cases = {
        {kForm, formBody("{'clientVersion':7, 'platform':'ios}"), "unterminated"},
        {kForm, formBody(R"({'clientVersion':7, 'platform':'i\os'})"), "backslash"},
        {kForm, formBody("{'clientVersion':seven, 'platform':'ios'}"), "not a decimal"},
        {kForm, formBody("{'clientVersion':[7,], 'platform':'ios'}"), "not a decimal"},
        {kForm, formBody("{'platform':'ios'}"), "missing field 'clientVersion'"},
        {kForm, formBody("{'clientVersion':7, 'platform':ios}"), "not a decimal"},
        {kForm, formBody("{'clientVersion':7, 'platform':7}"), "must be a quoted text"},
        {kForm, "requestData=" + std::string(70000, 'a'), "larger than"},
        {"text/plain", "hello", "must be a form", 415},
        {"application/json", R"({"clientVersion":7})", "must be a form", 415},
        {"multipart/form-data; boundary=x", "--x--", "not 'multipart/form-data'", 415},
        {kForm, "requestData=%FF", "not valid UTF-8", 400},
        {kForm, "requestData=%4", "not followed by two hex digits", 400},
        {kForm, formBody("{'clientVersion':7, 'platform':'" + std::string(65'336, 'x') + "'}"),
         "the field 'platform' is longer than"},
    };
    for (const Case& c : cases) {
        RequestHandler::Response r = server.raw("genUser.json", c.contentType, c.body);
        // The body is cut to 60 characters in failure output, as two of the cases run to tens of
        // thousands.
        EXPECT_EQ(r.status, c.status) << c.body.substr(0, 60);
        json reply = json::parse(r.body);
        EXPECT_EQ(reply["success"], false) << c.body.substr(0, 60);
        EXPECT_NE(reply["resultDesc"].get<std::string>().find(c.message), std::string::npos)
            << reply["resultDesc"];
        EXPECT_EQ(reply["resultView"], reply["resultDesc"]);
    }
    // None of them made a user.
    EXPECT_EQ(
        server.call("genUser.json", "{'clientVersion':7, 'platform':'ios'}")["user"]["userId"],
        10001);
}

// Every row of the tables a sign-in writes, as one text.
std::string signInRows(Database& db) {
    std::string rows;
    // COALESCE matters here: in SQL, joining anything to NULL gives NULL, and group_concat skips
    // NULLs, so a user without a third_uid would silently drop out of the snapshot.
    for (const char* query :
         {"SELECT group_concat(user_id || '/' || COALESCE(third_uid, '') || '/' || name || '/' ||"
          " gmt_modify, ';') FROM users",
          "SELECT group_concat(user_id || '/' || score_type || '/' || score_value, ';') FROM "
          "scores",
          "SELECT group_concat(user_id || '/' || token_digest, ';') FROM tokens"}) {
        Statement s = db.prepare(query);
        s.step();
        // group_concat over an empty table gives NULL, which becomes an empty line so that each
        // table keeps its own place in the text.
        rows += (s.columnIsNull(0) ? std::string() : s.columnText(0)) + "\n";
    }
    return rows;
}

TEST(RequestHandler, ASignInThatFailsHalfWayWritesNothing) {
    struct Case {
        std::string name, endpoint, data;
    };
    // The two WeChat texts leave off the closing brace on purpose: the access token is only known
    // once a server runs, and is appended below together with the brace.
    const Case cases[] = {
        {"a guest", "genUser.json", "{'clientVersion':7, 'platform':'ios'}"},
        {"a new WeChat user", "bindingUser.json", R"({"thirdUid":"oWx-new","thirdName":"新")"},
        {"a known WeChat user", "bindingUser.json", R"({"thirdUid":"oWx-1","thirdName":"改名")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Server server(dir);
        // A guest and a known WeChat user exist before the snapshot, so the comparison also shows
        // that rows already there are untouched. In the third case the failing sign-in would
        // rename that known user.
        server.newGuest();
        ASSERT_EQ(server.call("bindingUser.json", R"({"thirdUid":"oWx-1","thirdName":"原名",)"
                                                  R"("accessToken":")" +
                                                      server.proof("oWx-1") + "\"}")["success"],
                  true);
        const std::string before = signInRows(server.db());

        // The token is the last row a sign-in writes; this fails it as a full disk would.
        server.db().exec(
            "CREATE TRIGGER no_tokens BEFORE INSERT ON tokens"
            " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        // The uid is cut out of the data itself: {"thirdUid":" takes 13 characters, so the value
        // starts at index 13 and runs to the next quote. For oWx-new that quote is at 20, giving 7
        // characters. thirdUid must therefore stay the first member of these texts.
        const std::string data =
            c.endpoint == "bindingUser.json"
                ? c.data + R"(,"accessToken":")" +
                      server.proof(c.data.substr(13, c.data.find('"', 13) - 13)) + "\"}"
                : c.data;
        RequestHandler::Response failed = server.raw(c.endpoint, kForm, formBody(data));
        EXPECT_EQ(failed.status, 500);
        // The database's words are for the log: a client learns only that the server failed.
        EXPECT_EQ(failed.body.find("disk full"), std::string::npos) << failed.body;
        EXPECT_EQ(failed.body.find("SQL"), std::string::npos) << failed.body;
        EXPECT_NE(failed.body.find("the server failed"), std::string::npos) << failed.body;
        EXPECT_EQ(signInRows(server.db()), before);

        // Nothing is left open either: the same request goes through once the fault is gone.
        server.db().exec("DROP TRIGGER no_tokens");
        EXPECT_EQ(server.call(c.endpoint, data)["success"], true);
        // Shows that the snapshot does change when a sign-in succeeds, so the equality above was
        // not passing for want of anything to see.
        EXPECT_NE(signInRows(server.db()), before);
    }
}

TEST(Store, TransactionsNestAndAnInnerRollbackKeepsTheOuterWork) {
    TempDir dir;
    Database db((dir.path() / "pelora-server.db").string());
    Store store(db, testing::catalogue());
    const std::string now = "2026-01-01 00:00:00";
    {
        // A Transaction that goes out of scope without commit() is undone. The inner ones sit in
        // blocks of their own so that each ends before the next begins and before the outer one
        // commits.
        Store::Transaction outer(store);
        store.setConfig("KEPT", "1");
        {
            // Has no commit(), so UNDONE must disappear while KEPT, written earlier by the outer
            // transaction, stays.
            Store::Transaction inner(store);
            store.setConfig("UNDONE", "2");
        }
        {
            Store::Transaction inner(store);
            store.createUser({}, 5, now);
            inner.commit();
        }
        outer.commit();
    }
    EXPECT_EQ(store.configItems("MobileConfig", "KEPT").size(), 1u);
    EXPECT_TRUE(store.configItems("MobileConfig", "UNDONE").empty());
    {
        Store::Transaction outer(store);
        store.createUser({}, 5, now);  // committed inside, undone with the outer
    }
    // Two users were created, but the second belonged to an outer transaction that never
    // committed. The count of 1 is the user from the committed inner transaction of the first
    // block.
    Statement users = db.prepare("SELECT COUNT(*) FROM users");
    users.step();
    EXPECT_EQ(users.columnInt(0), 1);
}

TEST(RequestHandler, StateSurvivesARestart) {
    TempDir dir;
    Server server(dir, 55);
    std::string guest = server.newGuest();
    json bound = server.call("bindingUser.json", R"({"thirdUid":"oWx-9","thirdName":"阿九"})");
    // Differs from the 100 that a new folder starts with, so the check after the restart would
    // notice the defaults being written over an operator's edit.
    server.store().setConfig("NEW_BUILD_VERSION", "7");

    server.reopen();
    json scores = server.call("queryUserScore.json", "{'userToken':'" + guest + "'}");
    ASSERT_EQ(scores["success"], true);
    EXPECT_EQ(crystalOf(scores), 55);
    json again = server.call("bindingUser.json", R"({"thirdUid":"oWx-9","thirdName":"阿九"})");
    EXPECT_EQ(again["bindingUserModel"]["userId"], bound["bindingUserModel"]["userId"]);
    json config = server.call("getSystemConfig.json",
                              "{'configId':'NEW_BUILD_VERSION', 'configType':'MobileConfig'}");
    EXPECT_EQ(config["systemConfigs"][0]["configContent"], "7");
    EXPECT_EQ(
        server.call("queryDoll.json", "{'userToken':'" + guest + "'}")["dollItemModels"].size(),
        testing::catalogue().dolls().size());  // seeded once, not again on every start
}

TEST(Store, AFolderOfTheFirstSchemaKeepsItsDollsAndMayThenLeaveAGroupOut) {
    TempDir dir;
    std::string path = (dir.path() / "pelora-server.db").string();
    {
        // The dolls table as the first schema made it, with one doll an operator edited in.
        Database db(path);
        // biz_type is NOT NULL here, which is the restriction the upgrade has to lift. The machine
        // refers to doll 7, so the upgrade must also keep that link, and the checks below look for
        // both.
        db.exec(R"(
            CREATE TABLE dolls (
                doll_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
                img TEXT NOT NULL, img_detail TEXT NOT NULL, item_img TEXT NOT NULL,
                intro TEXT NOT NULL, tag TEXT NOT NULL, price INTEGER NOT NULL,
                take_cry INTEGER NOT NULL, weight INTEGER NOT NULL, biz_type INTEGER NOT NULL);
            CREATE TABLE tokens (
                token_digest TEXT PRIMARY KEY, user_id INTEGER NOT NULL,
                gmt_create TEXT NOT NULL);
            CREATE TABLE machines (
                machine_id INTEGER PRIMARY KEY AUTOINCREMENT,
                doll_id INTEGER NOT NULL REFERENCES dolls(doll_id),
                machine_status TEXT NOT NULL);
            INSERT INTO dolls VALUES (7, 'old', 'doll_bear', '360x420', '', '', '', 0, 9, 5, 3);
            INSERT INTO machines VALUES (2001, 7, 'WORK');
        )");
        // The stored version number is what tells the store which schema it has opened. The block
        // then closes this connection before the file is opened again.
        db.setUserVersion(1);
    }
    Database db(path);
    // Constructing the store does the upgrade, so the version is already current on the next line.
    Store store(db, testing::catalogue());
    EXPECT_EQ(db.userVersion(), Store::kSchemaVersion);
    std::vector<Store::Doll> dolls = store.dolls();
    ASSERT_EQ(dolls.size(), 1u);  // not seeded over
    EXPECT_EQ(dolls[0].name, "old");
    EXPECT_EQ(dolls[0].bizType, 3);
    ASSERT_EQ(dolls[0].machines.size(), 1u);
    EXPECT_EQ(dolls[0].machines[0].machineStatus, "WORK");
    EXPECT_EQ(store.promCode("PELORA2027")->coins, 30);  // an older folder gains the welfare code

    // Leaves biz_type out, which the first schema would have refused. It must read back as no
    // value rather than as 0 or some default group.
    db.exec(
        "INSERT INTO dolls (name, img, img_detail, item_img, intro, tag, price, take_cry,"
        " weight) VALUES ('new', 'doll_cat', '', '', '', '', 0, 1, 1)");
    dolls = store.dolls();
    ASSERT_EQ(dolls.size(), 2u);
    EXPECT_EQ(dolls[1].bizType, std::nullopt);
}

TEST(Store, KeepsOnlyDigestsOfTokensAndRefusesANewerSchema) {
    TempDir dir;
    std::string path = (dir.path() / "pelora-server.db").string();
    std::string token;
    {
        Database db(path);
        Store store(db, testing::catalogue());
        token = store.issueToken(store.createUser({}, 1, "2026-01-01 00:00:00").userId,
                                 "2026-01-01 00:00:00", std::time(nullptr));
        // Searches the digest column for the token as it was handed out. Had the store saved it
        // unhashed, this would count 1.
        Statement s = db.prepare("SELECT COUNT(*) FROM tokens WHERE token_digest = ?");
        s.bind(1, token);
        s.step();
        EXPECT_EQ(s.columnInt(0), 0);  // the token itself is nowhere in the file
        EXPECT_EQ(db.userVersion(), Store::kSchemaVersion);
        // Marks the file as written by a later schema. Opening the database still works; it is the
        // Store constructor that has to refuse it, before it can work on tables it does not know.
        db.setUserVersion(Store::kSchemaVersion + 1);
    }
    Database db(path);
    EXPECT_THROW(Store store(db, testing::catalogue()), std::runtime_error);
}

}  // namespace
}  // namespace pelora::server
