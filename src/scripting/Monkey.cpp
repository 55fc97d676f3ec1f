/*
 * Produces random input for the app, one event per call, as the commands a script would hold. Each
 * call seeds a fresh Draw from the monkey's seed and the event's index, gathers the widgets that
 * can be touched, picks a kind of event by weight and builds its commands. Helpers above the class
 * supply the texts, JSON messages and native calls, many of them malformed on purpose. The only
 * state carried between calls is the running index, but the widgets and the open text input in the
 * view also shape the outcome, so a seed repeats a run only while the app shows the same things.
 */
#include "src/scripting/Monkey.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/scene/Geometry.h"
#include "platform/scene/Node.h"
#include "src/scripting/NodeQuery.h"

namespace pelora {

namespace {

constexpr float kDesignWidth = 750;
constexpr float kDesignHeight = 1334;

// SplitMix64: small, fast, and the same numbers on every compiler and library, which the
// standard distributions do not promise.
class Draw {
  public:
    explicit Draw(uint64_t state) : state_(state) {}

    // The state only steps by a fixed odd constant, so it visits all 2^64 values before repeating;
    // the shifts and multiplications scramble the copy that is returned. The arithmetic relies on
    // unsigned wrap-around.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 to n - 1; the bias of the modulo is far below anything a monkey notices.
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
    // A double holds 53 significant bits, so the top 53 bits are kept and scaled by 2^-53. The
    // result runs from 0 up to but not including 1, which means chance(0) never succeeds and
    // chance(1) always does.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    double between(double low, double high) { return low + (high - low) * unit(); }
    bool chance(double p) { return unit() < p; }
    template <typename T, size_t N>
    const T& pick(const std::array<T, N>& items) {
        return items[below(N)];
    }

  private:
    uint64_t state_;
};

// Characters of the texts the monkey types: Chinese, quotes, backslashes, the characters
// of a form body and of an envelope, an emoji, HTML.
constexpr std::array<std::string_view, 20> kGlyphs = {"抓", "娃", "机", "你", "好", "a", "Z",
                                                      "0",  " ",  "\"", "'",  "\\", "&", "+",
                                                      "%",  "=",  "<",  ">",  "🎉",  "{"};

// The count is of glyphs, not bytes: "抓" adds 3 bytes and "a" adds 1, so 10000 glyphs make a text
// well over 10000 bytes.
std::string glyphs(Draw& draw, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += draw.pick(kGlyphs);
    return out;
}

std::string hostileText(Draw& draw) {
    static constexpr std::array<std::string_view, 8> kFixed = {
        "你好，娃娃机！",
        "他说\"抓到了\"，'真的'",
        "C:\\path\\to\\ \\n \\u0000 \\",
        "a&b+c%d=e&userToken=x%00",
        "",
        "<b>bold</b><script>alert(1)</script>",
        "'); DROP TABLE users; --",
        "%s%n%x{}[]"};
    // Of ten rolls, one gives a very long text, two give 1 to 40 glyphs and seven take a fixed
    // text, among them the empty one.
    switch (draw.below(10)) {
        case 0:
            return glyphs(draw, 10000);
        case 1:
        case 2:
            return glyphs(draw, 1 + draw.below(40));
        default:
            return std::string(draw.pick(kFixed));
    }
}

// Bytes that are not text at all: cut UTF-8, control characters, half a JSON document.
// Never a line break, which would end the command's line.
std::string garbage(Draw& draw) {
    static constexpr std::array<std::string_view, 8> kFixed = {
        "\xff\xfe\xfd", "\xe6\x8a",       "{\"success\":",      "[[[[[[[[",
        "null",         "\t\x01\x02\x7f", "{\"a\":1}{\"b\":2}", "1e999999"};
    // Three times in ten this is a single printable character, from '!' to 'z', repeated 1 to 200
    // times.
    if (draw.chance(0.3))
        return std::string(draw.below(200) + 1, static_cast<char>('!' + draw.below(90)));
    return std::string(draw.pick(kFixed));
}

// Nests the number 1 in 50 to 2049 arrays. The brackets balance, so the document is valid JSON and
// only its depth is unusual.
std::string deepJson(Draw& draw) {
    const size_t depth = 50 + draw.below(2000);
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

std::string dump(const nlohmann::json& value) {
    // An indent of -1 keeps the document on one line. Bytes that are not valid UTF-8, which
    // garbage can put into a message, are replaced; the library's default handler would throw on
    // them.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string someId(Draw& draw, const std::string& userId) {
    static constexpr std::array<std::string_view, 5> kOthers = {"20002", "", "-1",
                                                                "999999999999999999999", "abc"};
    // Half of the ids are the player's own, so that messages concerning the player come up often.
    // With no user id known, only the other ids are drawn.
    if (!userId.empty() && draw.chance(0.5))
        return userId;
    return std::string(draw.pick(kOthers));
}

std::string payResult(Draw& draw) {
    static constexpr std::array<std::string_view, 7> kResults = {R"({"success":"T"})",
                                                                 R"({"success":"F"})",
                                                                 R"({"success":true})",
                                                                 R"({"success":["T"]})",
                                                                 R"({})",
                                                                 "T",
                                                                 ""};
    // The list mixes a plain success and failure with a wrong type for the flag, a missing flag,
    // text that is not JSON and an empty text.
    return draw.chance(0.85) ? std::string(draw.pick(kResults)) : garbage(draw);
}

std::string profile(Draw& draw) {
    nlohmann::json p = {{"uid", "monkey-" + std::to_string(draw.below(5))},
                        {"expiration", "2031-01-01 00:00:00"},
                        {"name", hostileText(draw)},
                        {"iconurl", draw.chance(0.5) ? "http://127.0.0.1:9/none.png" : ""},
                        {"gender", draw.chance(0.5) ? "男" : "x"},
                        {"province", "上海"},
                        {"city", "上海"},
                        {"country", "中国"},
                        {"language", "zh_CN"}};
    // The uid is dropped first and may then be set to a number, so a profile that lost its uid can
    // still end up with 12345.
    if (draw.chance(0.2))
        p.erase("uid");
    if (draw.chance(0.1))
        p["uid"] = 12345;
    return dump(p);
}

std::string roomMessage(Draw& draw, const std::string& userId) {
    if (draw.chance(0.1))
        return garbage(draw);
    // Reached only by the nine in ten messages that were not garbage, so about 2.7 in 100 messages
    // are deep JSON.
    if (draw.chance(0.03))
        return deepJson(draw);
    static constexpr std::array<std::string_view, 8> kTypes = {
        "PLAY_RESULT",         "UPDATE_PLAY_QUEUE", "PLAYER_JOIN_ROOM", "PLAYER_LEAVE_ROOM",
        "PLAYER_CATCH_RESULT", "PLAYER_CHAT",       "PLAYER_CHAT",      "NO_SUCH_MESSAGE"};
    static constexpr std::array<std::string_view, 4> kResults = {"T", "F", "X", ""};
    nlohmann::json extra = nlohmann::json::object();
    extra["playResult"] = draw.pick(kResults);
    // The same field comes as a number or as a text, so a reader meets both types.
    if (draw.chance(0.5))
        extra["saleQualify"] = draw.chance(0.5) ? nlohmann::json(1) : nlohmann::json("2");
    if (draw.chance(0.6)) {
        nlohmann::json queue = nlohmann::json::array();
        // Queues 0 to 3 ids; the same id may appear more than once.
        for (size_t i = draw.below(4); i > 0; --i)
            queue.push_back(someId(draw, userId));
        // One time in ten the queue is a text where an array belongs.
        extra["userIdQueue"] = draw.chance(0.9) ? queue : nlohmann::json("x");
    }
    nlohmann::json message = {{"action", draw.chance(0.9) ? "NOTIFICATION" : "OTHER"},
                              {"messageType", draw.pick(kTypes)},
                              {"nickName", hostileText(draw)},
                              {"senderUserId", someId(draw, userId)},
                              {"chatText", hostileText(draw)}};
    // The extra part takes four forms with equal odds: a nested object, the same object written
    // out as a text, a scrap of garbage, or no field at all. The key's spelling is part of the
    // message and must match what its reader looks up.
    switch (draw.below(4)) {
        case 0:
            message["exraJson"] = extra;
            break;
        case 1:
            message["exraJson"] = dump(extra);
            break;
        case 2:
            // The cut counts bytes and may split a character; dump repairs that when the whole
            // message is written.
            message["exraJson"] = garbage(draw).substr(0, 20);
            break;
        default:
            break;
    }
    // nlohmann's default object keeps its keys sorted, so begin() is "action" and this is the
    // field that goes missing.
    if (draw.chance(0.1))
        message.erase(message.begin());
    return dump(message);
}

ScriptCommand command(ScriptCommand::Kind kind, int line = 0) {
    ScriptCommand c;
    c.kind = kind;
    c.line = line;
    return c;
}

ScriptCommand touch(ScriptCommand::TouchPhase phase, Vec2 at) {
    ScriptCommand c = command(ScriptCommand::Kind::Touch);
    c.phase = phase;
    c.x = at.x;
    c.y = at.y;
    return c;
}

ScriptCommand wait(double seconds) {
    ScriptCommand c = command(ScriptCommand::Kind::Wait);
    c.seconds = seconds;
    return c;
}

// hasParam keeps a call without a parameter apart from one with an empty text, since both leave
// c.text empty.
ScriptCommand native(std::string name, std::optional<std::string> param) {
    ScriptCommand c = command(ScriptCommand::Kind::Native);
    c.name = std::move(name);
    c.hasParam = param.has_value();
    c.text = param.value_or("");
    return c;
}

// A little beyond the screen's edges too: fingers slide off phones.
Vec2 randomPoint(Draw& draw) {
    return {static_cast<float>(draw.between(-20, kDesignWidth + 20)),
            static_cast<float>(draw.between(-20, kDesignHeight + 20))};
}

Vec2 centreOf(const Node& node) {
    const Rect box = node.worldBoundingBox();
    return {box.minX() + box.size.width / 2, box.minY() + box.size.height / 2};
}

// A tap on `target` as a script would write it: by name and number when it has a name a
// script line can carry, at its centre otherwise.
std::vector<ScriptCommand> tapOn(Node& scene, Node& target) {
    const std::string& name = target.name();
    if (!name.empty() && name.find_first_of(" \t#") == std::string::npos) {
        // The position is counted among touchable nodes of the same name in drawing order.
        // Whatever runs the command must count with the same filter and order, or the tap lands on
        // another node.
        const std::vector<Node*> same = nodesInDrawingOrder(scene, name, canTakeTouch);
        for (size_t i = 0; i < same.size(); ++i) {
            if (same[i] == &target) {
                ScriptCommand c = command(ScriptCommand::Kind::Tap);
                c.name = name;
                // Script numbers start at 1, so the third match, at i = 2, gets index 3.
                c.index = static_cast<int>(i + 1);
                return {c};
            }
        }
    }
    // Reached when the name is empty, holds a blank, tab or '#', or when the target is not among
    // the matches. The tap is then two commands instead of one, which Hold relies on to tell the
    // cases apart.
    const Vec2 at = centreOf(target);
    return {touch(ScriptCommand::TouchPhase::Down, at), touch(ScriptCommand::TouchPhase::Up, at)};
}

std::vector<ScriptCommand> someNative(Draw& draw, const std::string& userId) {
    static constexpr std::array<std::string_view, 6> kCounts = {
        "60", "-1", "0", "99999999999999999999", "abc", ""};
    // The 16 rolls act as weights: four go to room messages, one to each of cases 4 to 12, and the
    // remaining three to the names in the default branch.
    switch (draw.below(16)) {
        case 0:
        case 1:
        case 2:
        case 3:
            return {native("ON_CMD_MESSAGE_RECEIVED", roomMessage(draw, userId))};
        case 4:
            return {native(draw.chance(0.5) ? "ALIPAY_NEW_RESULT" : "WXPAY_NEW_RESULT",
                           payResult(draw))};
        case 5:
            return {native("IAP_PAY_NEW_FINISHED", payResult(draw))};
        case 6:
            return {native("AUTH_FINISHED", draw.chance(0.8) ? profile(draw) : garbage(draw))};
        case 7:
            return {native("CANCEL_AUTH_FINISHED", std::string("{}"))};
        case 8:
            return {native("UPDATE_KIVO_CRYSTAL_NUM", std::string(draw.pick(kCounts)))};
        case 9:
            return {native("INIT_ROOM_MEMBER_NUM", std::string(draw.pick(kCounts)))};
        case 10:
            return {native("REPORT_TO_KIVO", hostileText(draw))};
        case 11:
            return {native("CASH_ITEM_ON_TOUCH", std::string(draw.pick(kCounts)))};
        case 12:
            return {native("KIVO_SEND_TEXT_FINISHED", hostileText(draw))};
        default: {
            static constexpr std::array<std::string_view, 10> kBare = {"REFRESH_ROOM_CRYSTAL",
                                                                       "NEED_REFRESH_DETAIL_SCORE",
                                                                       "LACK_OF_MONEY",
                                                                       "INVITE_FRIEND",
                                                                       "OPEN_PROM_CODE",
                                                                       "PAY_SUCCESS",
                                                                       "PAY_FAIL",
                                                                       "PLAY_VIDEO_BEGIN",
                                                                       "RECEIVE_WX_APPID",
                                                                       "OPEN_ACTION_RECORD"};
            std::string name(draw.pick(kBare));
            // Half of these calls carry no parameter; the rest split evenly between odd text and
            // garbage.
            if (draw.chance(0.5))
                return {native(std::move(name), std::nullopt)};
            return {native(std::move(name), draw.chance(0.5) ? hostileText(draw) : garbage(draw))};
        }
    }
}

// Mostly short, now and then long enough for a round, a time-out or a carousel to turn.
double someWait(Draw& draw) {
    // The shares are 70, 25 and 5 in 100, which makes a wait of about one second on average.
    const double p = draw.unit();
    if (p < 0.7)
        return draw.between(0.05, 0.5);
    if (p < 0.95)
        return draw.between(0.5, 3);
    return draw.between(3, 12);
}

// Walks up the parents, so a node counts as inside itself; a null node is inside nothing.
bool inside(const Node* node, const Node* ancestor) {
    for (; node; node = node->parent()) {
        if (node == ancestor)
            return true;
    }
    return false;
}

// The widgets of the topmost screen and of everything drawn above it; all of them when the
// screen has none.
std::vector<Node*> foreground(const std::vector<Node*>& widgets, const Node* screen) {
    // Relies on the list being in drawing order: it keeps everything from the first widget of the
    // screen onwards. With a, s1, s2, b, where s1 and s2 belong to the screen, a is dropped and b,
    // drawn above, stays.
    auto first = std::find_if(widgets.begin(), widgets.end(),
                              [screen](const Node* w) { return inside(w, screen); });
    return first == widgets.end() ? widgets : std::vector<Node*>(first, widgets.end());
}

}  // namespace

Monkey::Monkey(uint64_t seed, int64_t events) : seed_(seed), events_(events) {}

std::vector<ScriptCommand> Monkey::nextEvent(const MonkeyView& view) {
    // The index moves on with each call, whatever the event turns out to be, so every event has
    // its own random numbers.
    const int64_t index = started_++;
    // Seeding the event's own generator from (seed, index) through one SplitMix step keeps
    // the events of neighbouring seeds and indexes unrelated.
    Draw draw(Draw(seed_ ^ (static_cast<uint64_t>(index) * 0xD1B54A32D192ED03ull)).next());
    // Without a scene the list is empty. The branches below read *view.scene only when they have a
    // widget to pick, so the list doubles as the null check.
    std::vector<Node*> widgets = view.scene ? touchableWidgets(*view.scene) : std::vector<Node*>{};
    // Now and then anything a finger could reach, however deep under the screen on top: a
    // touch that passes through a screen is a fault worth finding.
    if (view.screen && !draw.chance(0.15))
        widgets = foreground(widgets, view.screen);

    enum Kind { TapWidget, TapPoint, Drag, Hold, KeyPress, TypeText, Native, Wait };
    // A weight of 0 rules a kind out: no widget taps without widgets, no typing without an open
    // input. The total is 109 with both and 39 with neither, so it is never 0.
    const std::array<std::pair<Kind, int>, 8> weights = {{{TapWidget, widgets.empty() ? 0 : 45},
                                                          {TapPoint, 8},
                                                          {Drag, 8},
                                                          {Hold, 3},
                                                          {KeyPress, 5},
                                                          {TypeText, view.textInputOpen ? 25 : 0},
                                                          {Native, 9},
                                                          {Wait, 6}}};
    int total = 0;
    for (const auto& w : weights)
        total += w.second;
    int roll = static_cast<int>(draw.below(static_cast<size_t>(total)));
    Kind kind = Wait;
    for (const auto& w : weights) {
        // Each miss takes that kind's weight off the roll. With widgets present, a roll of 50
        // misses TapWidget, leaves 5, and 5 < 8 picks TapPoint. A weight of 0 can't match, because
        // the roll is never negative.
        if (roll < w.second) {
            kind = w.first;
            break;
        }
        roll -= w.second;
    }

    using Phase = ScriptCommand::TouchPhase;
    switch (kind) {
        case TapWidget:
            return tapOn(*view.scene, *widgets[draw.below(widgets.size())]);
        case TapPoint: {
            const Vec2 at = randomPoint(draw);
            return {touch(Phase::Down, at), touch(Phase::Up, at)};
        }
        case Drag: {
            Vec2 at = !widgets.empty() && draw.chance(0.5)
                          ? centreOf(*widgets[draw.below(widgets.size())])
                          : randomPoint(draw);
            std::vector<ScriptCommand> out{touch(Phase::Down, at)};
            // One step is drawn for the whole drag, so the finger moves in a straight line at an
            // even pace. It takes 2 to 9 moves of up to 120 on each axis and may run far off the
            // screen.
            const Vec2 step{static_cast<float>(draw.between(-120, 120)),
                            static_cast<float>(draw.between(-120, 120))};
            for (size_t i = 2 + draw.below(8); i > 0; --i) {
                at = {at.x + step.x, at.y + step.y};
                out.push_back(touch(Phase::Move, at));
            }
            // Lifts where the last move ended; each Down needs its Up, or the finger would still
            // be held when the next event begins.
            out.push_back(touch(Phase::Up, at));
            return out;
        }
        case Hold: {
            const double seconds = draw.between(0.2, 2.5);
            if (!widgets.empty() && draw.chance(0.7)) {
                std::vector<ScriptCommand> tap =
                    tapOn(*view.scene, *widgets[draw.below(widgets.size())]);
                // A single command is a tap by name, which becomes a press by changing its kind
                // and adding the time. The two-command form has no such field, so it is dropped
                // and the hold falls through to a random point.
                if (tap.size() == 1) {
                    tap[0].kind = ScriptCommand::Kind::Press;
                    tap[0].seconds = seconds;
                    return tap;
                }
            }
            const Vec2 at = randomPoint(draw);
            // The wait between the two touches is what makes this a hold.
            return {touch(Phase::Down, at), wait(seconds), touch(Phase::Up, at)};
        }
        case KeyPress: {
            static constexpr std::array<Key, 5> kKeys = {Key::Left, Key::Right, Key::Up, Key::Down,
                                                         Key::Space};
            ScriptCommand down = command(ScriptCommand::Kind::Key);
            down.key = draw.pick(kKeys);
            down.phase = Phase::Down;
            // Copied from the press so that the same key is released; drawing again could leave
            // the first one held down.
            ScriptCommand up = down;
            up.phase = Phase::Up;
            return {down, wait(draw.between(0, 0.8)), up};
        }
        case TypeText: {
            // Drawn only while a text input is open, since the weight is 0 otherwise.
            ScriptCommand c = command(ScriptCommand::Kind::Text);
            c.text = hostileText(draw);
            return {c};
        }
        case Native:
            return someNative(draw, view.userId);
        case Wait:
            break;
    }
    // Also where the Wait kind ends up, so each event holds at least one command.
    return {wait(someWait(draw))};
}

}  // namespace pelora
