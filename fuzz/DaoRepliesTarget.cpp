// Every endpoint's reply, as the server (or anything pretending to be it) may send it, whole
// or cut off, through the request layer's outcome rules and its completions, then through
// the readers the screens apply to that endpoint's reply.
//
// What the request layer must make of a reply is worked out here from the reply contract
// alone, in its own words:
// - no complete reply, or a status outside 200 to 206: failure, the toast "网络出错啦~",
//   and the receiver hears "network error";
// - a complete reply with an empty body: failure, "网络无应答", "network no response";
// - a JSON object whose `success` is true: success, no toast, the receiver hears the reply
//   unchanged;
// - any other JSON object: failure with the toast its `resultDesc` gives (the network
//   error's when it gives none), and the receiver hears the reply;
// - anything else cannot be judged and takes the network-error path ("网络出错啦~",
//   "network error"); so does a document nested past the depth every outside reader
//   refuses.
// A failure's toast comes before the receiver hears of it; a receiver hears once, and
// only through a method it has.

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fuzz/ByteReader.h"
#include "fuzz/FuzzTargets.h"
#include "fuzz/JsonNesting.h"
#include "fuzz/PendingHttpClient.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Preferences.h"
#include "src/app/views/DollMain/MainLayer/LobbyRules.h"
#include "src/app/views/DollMain/MainScene/SignInRules.h"
#include "src/app/views/DollMain/Room/RoomRules.h"
#include "src/app/views/DollManager/PayManager/PayManagerRules.h"
#include "src/app/views/DollUser/ActionRecord/ActionRecordRules.h"
#include "src/app/views/DollUser/DepositRecord/DepositRecordRules.h"
#include "src/app/views/DollUser/PayAnother/PayAnotherRules.h"
#include "src/app/views/DollUser/Post/PostRules.h"
#include "tests/app/dao/Daos.h"

namespace pelora::fuzz {

namespace {

using nlohmann::json;

// What the receivers and the toast heard during one request.
struct Heard {
    int calls = 0;
    int failureToasts = 0;
    int otherToasts = 0;
    bool toastBeforeCall = true;
    std::string toast;
    // The text of the latest call, which daoReplies later passes to the endpoint's reader.
    std::string text;
};

using test::Daos;

// Every method of every receiver reports into `heard`.
template <class Receiver, class... Methods>
std::shared_ptr<Receiver> listening(Heard& heard, Methods... methods) {
    auto receiver = std::make_shared<Receiver>();
    // The lambda holds a reference to heard, so the Heard must outlive every call the receiver can
    // still get. Copies of this one lambda go into each listed method; methods not listed do not
    // report.
    auto report = [&heard](const std::string& text) {
        ++heard.calls;
        heard.text = text;
    };
    (((*receiver).*methods = report), ...);
    return receiver;
}

// Goes through the lobby's steps on whatever the reply holds: find the list, sort it, then work
// out group, card, cost and machine for each item. Results are dropped, since only getting through
// without a crash matters here.
void readLobby(const std::string& reply) {
    const json parsed = readJson(reply);
    // The contains test must come first: on a const json, operator[] with a missing key is
    // undefined. The pointer refers into parsed, which therefore has to stay alive until the items
    // are copied.
    const json* models = parsed.is_object() && parsed.contains("dollItemModels")
                             ? &parsed["dollItemModels"]
                             : nullptr;
    if (!models || !models->is_array()) {
        return;
    }
    // A copy, because parsed is const and sorting reorders the items.
    std::vector<json> items(models->begin(), models->end());
    lobby::sortDollItems(items);
    // A fixed seed, started anew for each reply, makes the same input pick the same machines on
    // every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (const json& item : items) {
        lobby::groupOf(item);
        lobby::cardGeometry(item);
        lobby::costText(item);
        // Items can be any JSON value, such as a number or null, so the object test guards the
        // lookup of machineModels.
        if (item.is_object() && item.contains("machineModels")) {
            lobby::pickMachine(item["machineModels"], "FREE", random);
        }
    }
}

void readRecords(const std::string& reply) {
    const RecordsPageReply page = readRecordsPage(reply, "dollActions");
    // A catalogue with the single key 1, fixed here so that the outcome depends on the reply
    // alone.
    const std::map<int64_t, CatalogueDoll> dolls = {{1, {"doll_bear", "蜂蜜小熊", nullptr}}};
    buildRecordPage(page.list, dolls);
    // Runs on every text that reaches this reader, failures included, because daoReplies does not
    // ask for a success before reading.
    refusalText(reply);
}

void readDeposits(const std::string& reply) {
    const RecordsPageReply page = readRecordsPage(reply, "scoreDetails");
    for (const json& record : page.list) {
        depositRow(record);
    }
    // The same reply is also read whole as a purchase detail, the reader that queryNewDetail.json
    // uses too.
    pay::buyedFromDetail(readJson(reply));
    refusalText(reply);
}

struct Endpoint {
    const char* name;
    // Sends the request; false when the envelope was refused (it never should be here).
    std::function<bool(Daos&, Heard&)> send;
    // What the screens read from a reply of this endpoint.
    std::function<void(const std::string&)> read;
    // Whether a failure reaches the receiver (it has a failure method, or a fallback).
    bool failureHeard;
    // Whether a failure hands the receiver the last scores it had (none here: the
    // defaults) instead of the failure text.
    bool failureFallsBack = false;
};

// Keeps each receiver alive after attach returns, whether or not the DAO holds a share of it. A
// shared_ptr<void> still destroys the object as its real type, so one list can hold receivers of
// every DAO. daoReplies empties it after each input.
std::vector<std::shared_ptr<void>> receivers;

template <class Receiver, class... Methods>
void attach(auto& dao, Heard& heard, Methods... methods) {
    auto receiver = listening<Receiver>(heard, methods...);
    dao.setCallback(receiver);
    receivers.push_back(receiver);
}

const std::vector<Endpoint>& endpoints() {
    using U = UserDao::Receiver;
    using O = OtherDao::Receiver;
    using D = DollDao::Receiver;
    using S = ShopDao::Receiver;
    static const std::vector<Endpoint> table = {
        {"getSystemConfig.json",
         [](Daos& d, Heard& h) {
             attach<ConfigDao::Receiver>(d.config, h, &ConfigDao::Receiver::getSystemConfigFinish,
                                         &ConfigDao::Receiver::getSystemConfigFailed);
             return d.config.getSystemConfig("MobileConfig", "");
         },
         [](const std::string&) {}, true},
        {"genUser.json",
         [](Daos& d, Heard& h) {
             attach<U>(d.user, h, &U::genUserFinish, &U::genUserFailed);
             return d.user.genUser();
         },
         [](const std::string& r) { guestUserFromReply(r); }, true},
        {"bindingUser.json",
         [](Daos& d, Heard& h) {
             attach<U>(d.user, h, &U::updateBindingUserFinish, &U::updateBindingUserFailed);
             return d.user.updateBindingUser({{"uid", "wx-1"}, {"name", "小桃"}});
         },
         [](const std::string& r) { bindingReplyOf(r); }, true},
        {"hxImOAuth.json",
         [](Daos& d, Heard& h) {
             attach<U>(d.user, h, &U::registerHXFinish, &U::registerHXFailed);
             return d.user.registerHX();
         },
         [](const std::string&) {}, true},
        {"queryUserScore.json",
         [](Daos& d, Heard& h) {
             attach<U>(d.user, h, &U::queryUserScoresFinish, &U::queryUserScoresFailed);
             return d.user.queryUserScores();
         },
         [](const std::string& r) { crystalFromScores(r); }, true, true},
        {"queryDoll.json",
         [](Daos& d, Heard& h) {
             attach<ItemDao::Receiver>(d.item, h, &ItemDao::Receiver::queryDollFinish);
             return d.item.queryDoll();
         },
         readLobby, false},
        {"queryMachine.json",
         [](Daos& d, Heard& h) {
             attach<D>(d.doll, h, &D::queryMachineFinish);
             return d.doll.queryMachine("2001");
         },
         [](const std::string& r) { room::machineState(readJson(r)); }, false},
        {"startGame.json",
         [](Daos& d, Heard& h) {
             attach<D>(d.doll, h, &D::startGameFinish, &D::startGameFail);
             return d.doll.startGame("2001");
         },
         [](const std::string&) {}, true},
        {"dollCommand.json",
         [](Daos& d, Heard& h) {
             attach<D>(d.doll, h, &D::dollCommandFinish);
             return d.doll.dollCommand("CATCH", "2001");
         },
         [](const std::string&) {}, false},
        {"leftGameQueue.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::leftGameQueueFinish, &O::leftGameQueueFail);
             return d.other.leftGameQueue(2001);
         },
         [](const std::string&) {}, true},
        {"addAccusation.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::addAccusationFinish, &O::addAccusationFailed);
             return d.other.addAccusation("没抓到", BareNumber(7), "ACTION", "", 0, 1);
         },
         [](const std::string&) {}, true},
        {"queryDollAction.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::queryRecordsFinish, &O::queryRecordsFail);
             return d.other.actionRecordQuery(1, "", "");
         },
         readRecords, true},
        {"queryScoreDetail.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::queryRecordsFinish, &O::queryRecordsFail);
             return d.other.depositRecordQuery(1);
         },
         readDeposits, true},
        {"changeDiscountCode.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::changeDiscountCodeFinish, &O::changeDiscountCodeFail);
             return d.other.changeDiscountCode("ABC");
         },
         [](const std::string&) {}, true},
        {"changePromCode.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::changePromCodeCodeFinish, &O::changePromCodeCodeFail);
             return d.other.changePromCodeCode("ABC");
         },
         [](const std::string&) {}, true},
        {"dollPayOther.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::createDollPayOtherFinish, &O::createDollPayOtherFail);
             return d.other.createDollPayOther("帮帮我");
         },
         [](const std::string& r) { payanother::payOrderOf(r); }, true},
        {"sendDoll.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::sendDollFinish, &O::sendDollFail);
             return d.other.sendDoll("小桃", 13800000000, "上海", 0, {BareNumber(1)});
         },
         [](const std::string&) {}, true},
        {"querySendInfo.json",
         [](Daos& d, Heard& h) {
             attach<O>(d.other, h, &O::querySendInfoFinish);
             return d.other.querySendInfo("1");
         },
         [](const std::string& r) { post::sendInfoText(readJson(r), 1514764800); }, false},
        {"queryAlipayOrderInfo.json",
         [](Daos& d, Heard& h) {
             attach<S>(d.shop, h, &S::queryAlipayOrderInfoFinish, &S::queryAlipayOrderInfoFailed);
             return d.shop.queryAlipayOrderInfo("6", "1", "ALICRYSTAL");
         },
         [](const std::string&) {}, true},
        {"queryWepayOrderInfo.json",
         [](Daos& d, Heard& h) {
             attach<S>(d.shop, h, &S::queryWepayOrderInfoFinish, &S::queryWepayOrderInfoFailed);
             return d.shop.queryWepayOrderInfo("6", "1", "WECRYSTAL");
         },
         [](const std::string&) {}, true},
        {"queryNewDetail.json",
         [](Daos& d, Heard& h) {
             attach<S>(d.shop, h, &S::queryNewDetailFinish, &S::queryNewDetailFailed);
             return d.shop.queryNewDetail();
         },
         [](const std::string& r) { pay::buyedFromDetail(readJson(r)); }, true},
    };
    return table;
}

// 200 fills four of the twelve places, so that many inputs get past the status test and exercise
// the body. 199, 206 and 207 sit on either side of the limits isSuccess applies.
constexpr long kStatuses[] = {200, 200, 200, 200, 201, 204, 206, 207, 302, 404, 500, 199};

struct Expected {
    bool success = false;
    std::string toast;  // the one "FAILURE" toast; none on success
    std::string text;   // what the receiver hears
};

Expected fromContract(bool completed, long status, const std::string& body) {
    const Expected networkError{false, "网络出错啦~", "network error"};
    if (!completed || status < 200 || status > 206) {
        return networkError;
    }
    if (body.empty()) {
        return {false, "网络无应答", "network no response"};
    }
    if (jsonNesting(body) > kMaxJsonDepth) {
        return networkError;
    }
    const json reply = json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) {
        return networkError;
    }
    const auto success = reply.find("success");
    if (success != reply.end() && success->is_boolean() && success->get<bool>()) {
        return {true, "", body};
    }
    const auto description = reply.find("resultDesc");
    if (description != reply.end() && description->is_string() &&
        !description->get_ref<const std::string&>().empty()) {
        return {false, description->get<std::string>(), body};
    }
    return {false, networkError.toast, body};
}

}  // namespace

void daoReplies(std::span<const uint8_t> input) {
    ByteReader in(input);
    const Endpoint& endpoint = endpoints()[in.byte() % endpoints().size()];
    // The status byte's top bit cuts the reply off: the connection ended before it was
    // whole, whatever status and body had come.
    const uint8_t statusByte = in.byte();
    const bool completed = (statusByte & 0x80) == 0;
    const long status = kStatuses[(statusByte & 0x7F) % std::size(kStatuses)];
    const std::string body(in.rest());

    std::unique_ptr<Preferences> prefs = Preferences::inMemory();
    prefs->setString("userToken", "t-1");
    prefs->setString("userId", "10001");
    PendingHttpClient http;
    Heard heard;
    DaoEnvironment environment{
        *prefs,
        http,
        [](std::string_view name) { return "http://fuzz/" + std::string(name); },
        [&heard](const std::string& text, const std::string& type) {
            if (type == "FAILURE") {
                ++heard.failureToasts;
                heard.toast = text;
            } else {
                ++heard.otherToasts;
            }
            heard.toastBeforeCall = heard.toastBeforeCall && heard.calls == 0;
        },
        [] {
            return ClientInfo{"50", "desktop"};
        },
        [] { return false; },
        [] {
            return WechatPayIds{"wx0123", "1900"};
        },
        {},
        {}};
    {
        Daos daos(environment);
        if (!endpoint.send(daos, heard)) {
            fuzzFailure(std::string("the request to ") + endpoint.name + " was not sent");
        }
        if (http.pending().size() != 1) {
            fuzzFailure(std::string("one call to ") + endpoint.name + " made " +
                        std::to_string(http.pending().size()) + " requests");
        }
        http.answerAll(status, body, completed);
    }
    receivers.clear();

    const Expected expected = fromContract(completed, status, body);
    const std::string what = std::string(endpoint.name) + (completed ? " " : " cut off ") +
                             std::to_string(status) + ": ";
    if (heard.otherToasts != 0) {
        fuzzFailure(what + "the request layer showed a toast that is not a failure");
    }
    if (expected.success && heard.failureToasts != 0) {
        fuzzFailure(what + "a success showed a failure toast");
    }
    if (!expected.success && heard.failureToasts != 1) {
        fuzzFailure(what + "a failure showed " + std::to_string(heard.failureToasts) +
                    " failure toasts");
    }
    if (!expected.success && heard.failureToasts == 1 && heard.toast != expected.toast) {
        fuzzFailure(what + "the failure toast says \"" + heard.toast + "\", not \"" +
                    expected.toast + "\"");
    }
    const int calls = expected.success || endpoint.failureHeard ? 1 : 0;
    if (heard.calls != calls) {
        fuzzFailure(what + "the receiver heard of one reply " + std::to_string(heard.calls) +
                    " times, not " + std::to_string(calls));
    }
    if (!expected.success && heard.calls > 0 && !heard.toastBeforeCall) {
        fuzzFailure(what + "the receiver heard of a failure before its toast");
    }
    if (heard.calls == 1 && !expected.success && endpoint.failureFallsBack) {
        const json fallback = json::parse(heard.text, nullptr, false);
        if (!fallback.is_object() || !fallback.contains("resultList")) {
            fuzzFailure(what + "the fallback the receiver heard is no scores reply: " +
                        heard.text.substr(0, 80));
        }
    } else if (heard.calls == 1 && heard.text != expected.text) {
        fuzzFailure(what + "the receiver heard \"" + heard.text.substr(0, 80) + "\", not \"" +
                    expected.text.substr(0, 80) + "\"");
    }
    // The screens read what reached them.
    if (heard.calls == 1) {
        endpoint.read(heard.text);
    }
}

}  // namespace pelora::fuzz
