/*
 * Makes the room's decisions without touching a widget: server replies, the visited record, the
 * stored balance and native messages become button states, amounts, counts and texts. Incoming
 * text is first read as JSON, and fields are then looked up so that a missing one gives null
 * instead of an error. Messages pass through readRoomMessage once, and the later functions work on
 * its result. The random draws use the caller's generator and keep no state here.
 */
#include "src/app/views/DollMain/Room/RoomRules.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "platform/storage/JsonReader.h"
#include "src/app/views/DollMain/MainLayer/LobbyRules.h"
#include "src/app/views/DollMain/Result/ResultRules.h"

namespace pelora::room {

using nlohmann::json;

namespace {

// Lookups can be chained through a missing key, since a value that is not an object gives the
// shared null. The result refers into the argument, so it may be used only while that object
// lives.
const json& member(const json& object, const char* key) {
    static const json none;
    if (!object.is_object())
        return none;
    auto it = object.find(key);
    return it == object.end() ? none : *it;
}

std::string textOf(const json& value) {
    return lobby::displayText(value);
}

// The whole text has to be one number: "12" gives 12, while "12a", " 12", "+12", an empty text and
// a number too big for the type give 0. A result of 0 can therefore also mean unreadable.
long long wholeNumber(std::string_view text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end)
        return 0;
    return value;
}

}  // namespace

MachineState machineState(const json& reply) {
    const std::string status = textOf(member(member(reply, "dollMachine"), "machineStatus"));
    if (status == "WORK")
        return {StartButton::queue, false};
    if (status == "FREE")
        return {StartButton::start, false};
    if (status == "CHECK")
        return {std::nullopt, true};
    return {};
}

long long balanceOf(const std::string& stored) {
    return wholeNumber(stored);
}

// The server's figure wins when it is a whole number of at least 0, sent as a number or as digits.
// Otherwise the cost is taken from the stored balance: "50" and 20 give "30".
std::string balanceAfterStart(std::string_view reply, const std::string& stored, long long cost) {
    const json parsed = readJson(reply);
    const json& crystal = member(parsed, "crystal");
    if (crystal.is_number_integer() && crystal.get<long long>() >= 0)
        return std::to_string(crystal.get<long long>());
    if (crystal.is_string()) {
        const std::string text = crystal.get<std::string>();
        // Up to 18 digits fit a long long, so wholeNumber cannot overflow here. Leading zeros are
        // lost: "0050" becomes "50".
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
            text.size() < 19)
            return std::to_string(wholeNumber(text));
    }
    return std::to_string(balanceOf(stored) - cost);
}

long long costOf(const json& record) {
    const json& cost = member(record, "takeCry");
    if (cost.is_number_integer())
        return cost.get<long long>();
    // A fractional cost is rounded up, so 9.5 asks for 10.
    if (cost.is_number()) {
        // A cost past any balance is saturated rather than converted, which would be
        // undefined; it must never read as a free round.
        const double value = std::ceil(cost.get<double>());
        // The long long limit is about 9.22e18, so whatever lies between the two bounds converts.
        if (value >= 9.2e18)
            return std::numeric_limits<long long>::max();
        if (value <= -9.2e18)
            return std::numeric_limits<long long>::min();
        return static_cast<long long>(value);
    }
    if (cost.is_string())
        return wholeNumber(cost.get_ref<const std::string&>());
    return 0;
}

std::optional<RoomMessage> readRoomMessage(std::string_view text) {
    const json parsed = readJson(text);
    if (!parsed.is_object() || textOf(member(parsed, "action")) != "NOTIFICATION")
        return std::nullopt;
    RoomMessage message;
    message.type = textOf(member(parsed, "messageType"));
    message.nickName = textOf(member(parsed, "nickName"));
    message.senderUserId = textOf(member(parsed, "senderUserId"));
    const json& chat = member(parsed, "chatText");
    if (chat.is_string())
        message.chatText = chat.get<std::string>();
    // The payload may be an object or a text holding one, and both end as the same extra. The key
    // must keep this spelling.
    const json& extra = member(parsed, "exraJson");
    if (extra.is_object()) {
        message.extra = extra;
    } else if (extra.is_string()) {
        json inner = readJson(extra.get_ref<const std::string&>());
        if (inner.is_object())
            message.extra = std::move(inner);
    }
    return message;
}

PlayResult playResultOf(const RoomMessage& message) {
    if (textOf(member(message.extra, "playResult")) == "T")
        return {true, 0};
    // Whatever is not "T", a missing result included, counts as a miss.
    return {false, result::consolationFlag(member(message.extra, "saleQualify"))};
}

StartButton queueStateOf(const RoomMessage& message) {
    const json& queue = member(message.extra, "userIdQueue");
    // A missing queue, or one that is not an array, counts as empty and opens the start button.
    return queue.is_array() && !queue.empty() ? StartButton::queue : StartButton::start;
}

std::optional<std::string> bulletTextOf(const RoomMessage& message) {
    if (message.type == "PLAYER_JOIN_ROOM")
        return message.nickName + "进入房间";
    if (message.type == "PLAYER_LEAVE_ROOM")
        return message.nickName + "离开房间";
    if (message.type == "PLAYER_CATCH_RESULT") {
        const bool caught = textOf(member(message.extra, "playResult")) == "T";
        return message.nickName + (caught ? "抓到了娃娃，恭喜！" : "差一点就抓到了，真可惜!");
    }
    return std::nullopt;
}

bool showsChat(const RoomMessage& message, const std::string& ownUserId) {
    return message.senderUserId != ownUserId && message.chatText && !message.chatText->empty();
}

int countAfter(int count, int change) {
    // Added in the wider type so that the sum cannot overflow before it is limited: 0 and -1 give
    // 0.
    const long long next = static_cast<long long>(count) + change;
    return next < 0 ? 0 : next > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(next);
}

std::string peopleText(int count) {
    return std::to_string(count) + "人在房间";
}

int memberCountOf(const std::optional<std::string>& param) {
    if (!param)
        return 0;
    std::string_view text = *param;
    // The count may come quoted, as a single-quoted native text does.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
        text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    // "'12'" has lost its quotes by now and gives 12. Negative or unreadable text gives 0, and
    // 5000000 is held at 1000000.
    const long long value = wholeNumber(text);
    return value < 0 ? 0 : value > 1'000'000 ? 1'000'000 : static_cast<int>(value);
}

Color3B drawBulletColour(std::mt19937_64& random) {
    // Both ends can be drawn, hence the minus one; the colour list must not be empty.
    std::uniform_int_distribution<size_t> draw(0, kBulletColours.size() - 1);
    return kBulletColours[draw(random)];
}

int drawBulletY(float bandHeight, std::mt19937_64& random) {
    // A band 80.7 high gives 0 to 80, and one without height gives 0.
    const int top = bandHeight > 0 ? static_cast<int>(bandHeight) : 0;
    std::uniform_int_distribution<int> draw(0, top);
    return draw(random);
}

std::string chatLine(const std::string& name, const std::string& text) {
    return name + "：" + text;
}

json chatMessage(const std::string& text, const std::string& myName, const std::string& userId) {
    // These keys are the ones readRoomMessage reads, so a renamed key has to change in both
    // places.
    return {{"chatText", text},
            {"messageType", "PLAYER_CHAT"},
            {"nickName", myName},
            {"senderUserId", userId}};
}

}  // namespace pelora::room
