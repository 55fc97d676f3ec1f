// Every registered screen, filled with the longest texts it can show, keeps each text
// inside its box.
//
// The rules, for every Text that is shown (visible in the tree, not fully transparent, not
// empty), with its box taken as the rectangle its layout gives it on screen:
// - it lies inside the window, except along the direction a scroll view above it scrolls
//   (lines scrolled out of view) and while something above it moves (a bullet comment
//   flying across the video);
// - it lies inside the widget it is placed on (the nearest ancestor with a size): a name
//   on a bar, a count on a badge, a line in a row;
// - it is not cut: it lies inside every clipping panel above it, except along the
//   scrolling direction of a scroll or list view, whose content is meant to scroll into
//   view (a vertical list's rows must still fit its width);
// - it does not run into a sibling text.
// A text never shortens itself, so nothing is exempt: a text the code shortens must be
// short enough once shortened.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "src/AppScreens.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// The longest values the app takes in: a WeChat nickname at its 16 characters, balances
// and counts of seven digits, a chat line at its 100-character limit.
const std::string kLongName = "桃花朵朵开心抓娃娃的小可爱大赢家";
const std::string kLongDoll = "超大号粉红色蜂蜜小熊抱枕公仔限定";
const std::string kManyCoins = "9999999";
// Repeats the pattern until the line has the wanted number of characters, not bytes.
std::string chatLineOf(size_t characters) {
    std::string out;
    const std::string pattern = "冲呀抓到了好开心";
    // The pattern has 8 characters of 3 UTF-8 bytes each, which is where the 8 and the 3 come
    // from. For i = 9 the offset is (9 % 8) * 3 = 3, the second character. A pattern of another
    // length or byte width needs both numbers changed, or characters are cut apart.
    for (size_t i = 0; i < characters; ++i)
        out += pattern.substr((i % 8) * 3, 3);
    return out;
}

constexpr float kSlack = 1;  // design units: rounding of glyph metrics

// Each edge may stick out by kSlack: in an area ending at 100, a box ending at 101 passes and one
// ending at 101.5 does not. An axis whose check is off always passes.
bool inside(const Rect& inner, const Rect& outer, bool checkX = true, bool checkY = true) {
    const bool x =
        !checkX || (inner.minX() >= outer.minX() - kSlack && inner.maxX() <= outer.maxX() + kSlack);
    const bool y =
        !checkY || (inner.minY() >= outer.minY() - kSlack && inner.maxY() <= outer.maxY() + kSlack);
    return x && y;
}

std::string describe(const Rect& r) {
    std::ostringstream out;
    out << "[" << r.minX() << ", " << r.minY() << " .. " << r.maxX() << ", " << r.maxY() << "]";
    return out.str();
}

// Joins names from the topmost named ancestor down to the node, for failure messages. The climb
// stops at the first unnamed ancestor, so the path may begin below the root.
std::string pathOf(const Node& node) {
    std::string path = node.name().empty() ? "?" : node.name();
    for (Node* at = node.parent(); at && !at->name().empty(); at = at->parent())
        path = at->name() + "/" + path;
    return path;
}

// The cast drops const only so that string() can be called.
bool shown(const Text& text) {
    return text.isVisibleInTree() && text.displayedOpacity() > 0 &&
           !const_cast<Text&>(text).string().empty();
}

// Every way a shown text breaks the rules above, one line each.
std::vector<std::string> misfits(Node& root) {
    std::vector<std::string> out;
    const Rect window{0, 0, Director::kDesignSize.width, Director::kDesignSize.height};
    // Visits the tree depth first. Each call gathers the shown Text children of one node, descends
    // into all children, then checks the gathered texts, so deeper misfits are listed first. The
    // root passed in is never checked as a text itself. A std::function is used because the lambda
    // has to call itself.
    std::function<void(Node&)> walk = [&](Node& node) {
        std::vector<Text*> texts;
        for (const NodePtr& child : node.children()) {
            if (auto* text = dynamic_cast<Text*>(child.get()); text && shown(*text))
                texts.push_back(text);
            // Hidden children are walked too; shown() rejects the texts below them.
            walk(*child);
        }
        for (Text* text : texts) {
            const Rect box = text->worldBoundingBox();
            const std::string what =
                pathOf(*text) + " \"" + text->string() + "\" " + describe(box) + ": ";
            // The climb starts at the text itself, so an action on the text or on any ancestor
            // counts as flying. That lifts the window rule only; the placement, clipping and
            // sibling rules still apply.
            bool scrollsX = false, scrollsY = false, flying = false;
            for (Node* at = text; at; at = at->parent()) {
                flying = flying || at->numberOfRunningActions() > 0;
                if (auto* scroll = dynamic_cast<ScrollView*>(at)) {
                    using D = ScrollView::Direction;
                    // A direction that is neither Vertical nor Horizontal sets both flags, which
                    // lifts the window rule on both axes.
                    scrollsX = scrollsX || scroll->direction() != D::Vertical;
                    scrollsY = scrollsY || scroll->direction() != D::Horizontal;
                }
            }
            if (!flying && !inside(box, window, !scrollsX, !scrollsY))
                out.push_back(what + "leaves the window");
            // Only the nearest ancestor with a positive width and height counts as the one the
            // text is placed on. Nodes without a size, used for grouping, are passed over, and
            // ancestors further up matter only if they clip.
            bool placed = false;
            for (Node* at = text->parent(); at; at = at->parent()) {
                const Rect area = at->worldBoundingBox();
                if (!placed && area.size.width > 0 && area.size.height > 0) {
                    placed = true;
                    if (!inside(box, area))
                        out.push_back(what + "leaves " + pathOf(*at) + " " + describe(area));
                }
                if (auto* scroll = dynamic_cast<ScrollView*>(at)) {
                    using D = ScrollView::Direction;
                    // Only the axis that does not scroll is checked. In a vertical list spanning x
                    // 0 to 600, a text reaching x 620 is reported, while one below the list's
                    // lower edge is not. A view scrolling both ways is checked on neither axis.
                    const D d = scroll->direction();
                    if (!inside(box, area, d == D::Vertical, d == D::Horizontal))
                        out.push_back(what + "is cut by " + pathOf(*at) + " " + describe(area));
                } else if (auto* panel = dynamic_cast<Panel*>(at);
                           panel && panel->isClippingEnabled() && !inside(box, area)) {
                    // A scroll view never gets here even if it is also a clipping Panel, because
                    // the branch above takes it first. Otherwise its scrolled-out rows would be
                    // reported.
                    out.push_back(what + "is cut by " + pathOf(*at) + " " + describe(area));
                }
            }
        }
        // Starting j after i compares each pair once. The texts all share one parent, so texts
        // under different parents are not compared here.
        for (size_t i = 0; i < texts.size(); ++i) {
            for (size_t j = i + 1; j < texts.size(); ++j) {
                Rect a = texts[i]->worldBoundingBox(), b = texts[j]->worldBoundingBox();
                // Boxes must overlap by more than kSlack on both axes. With one text ending at x
                // 100, a neighbour starting at 99 is accepted and one starting at 98.5 is not,
                // provided they also overlap in height.
                const bool overlap = a.minX() + kSlack < b.maxX() && b.minX() + kSlack < a.maxX() &&
                                     a.minY() + kSlack < b.maxY() && b.minY() + kSlack < a.maxY();
                if (overlap)
                    out.push_back(pathOf(*texts[i]) + " \"" + texts[i]->string() + "\" runs into " +
                                  pathOf(*texts[j]) + " \"" + texts[j]->string() + "\"");
            }
        }
    };
    walk(root);
    return out;
}

// A signed-in app with every screen registered, the packaged layouts, pictures and
// catalogue, scripted replies and the longest values in the preferences.
class TextFitApp {
  public:
    // Runs once all members exist. The search paths are added before MainDataManager::load() reads
    // through files, and the screens are registered before a case asks for one by name.
    TextFitApp() {
        files.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.setDaoEnvironment(makeAppDaoEnvironment(context));
        context.setMainDataManager(MainDataManager::load(files));
        registerAppScreens(context.screens());
        preferences->setString("userId", "10001");
        preferences->setString("userToken", "t-1");
        preferences->setString("WechatName", kLongName);
        preferences->setString("crystal", kManyCoins);
        native.setReply("LOAD_DATA_SERVICE", R"({"clientVersion":50,"platform":"desktop"})");
        preferences->setString("NEW_BUILD_VERSION", "100");
        host = Scene::create();
        app.director().replaceScene(host);
        // An empty, hidden node serves as the session's main layer, so the screens have one
        // without the real lobby adding texts to the scan.
        lobby = Node::create();
        lobby->setName("mainLayer");
        lobby->setPosition(0, 1334);
        lobby->setVisible(false);
        host->addChild(lobby, 1);
        context.session().setMainLayer(lobby);
        app.frame();
    }
    // Swaps in an empty scene and runs a frame while the context and the other members are still
    // alive, since members are destroyed only after this body ends.
    ~TextFitApp() {
        app.director().replaceScene(Scene::create());
        app.frame();
    }

    // Answers every unanswered request to `endpoint` and lets the replies arrive.
    void reply(const std::string& endpoint, const std::string& body) {
        // The size is read again on each pass, so a request added while a reply is being handled
        // is still reached.
        for (size_t i = 0; i < http.requests().size(); ++i) {
            const auto& request = http.request(i);
            // The added slash makes the whole last path segment match, not just its ending. If no
            // request matches, nothing is answered and nothing fails, so call this after the
            // screen has sent its request.
            if (!request.answered && request.url.ends_with("/" + endpoint))
                http.respond(i, 200, body);
        }
        app.frame();
    }
    // Puts a screen up in the way its type needs: a Scene replaces the host, anything else is
    // added to the host with a higher order than the lobby's.
    void show(const NodePtr& screen) {
        // On a null screen the assertion records a failure and leaves show() only; the case that
        // called it carries on.
        ASSERT_TRUE(screen);
        if (auto scene = std::dynamic_pointer_cast<Scene>(screen))
            app.director().replaceScene(scene);
        else
            host->addChild(screen, 10);
        // Gives opening motion time to end, because a text under a running action is excused from
        // the window rule.
        app.advance(1);
    }
    void deliver(const std::string& notification, const std::string& payload) {
        context.notifications().deliverNativeNotification(notification, payload);
        app.frame();
    }

    // Saves a picture of the current scene under the build folder for a person to look at. It does
    // not affect the verdict.
    void shot(const std::string& name) {
        auto renderer = Renderer::createHeadless({750, 1334});
        const auto dir = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "TextFit";
        std::filesystem::create_directories(dir);
        renderer->drawFrame(app.scene());
        renderer->saveFrame((dir / (name + ".png")).string());
    }

    // Declaration order matters from here on: context takes references to the members above it, so
    // it must be built after them and destroyed before them. The host and lobby come last and are
    // therefore released before the context.
    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files{std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / "text-fit"};
    RecordingNativeBridge native;
    // Tasks are posted to the director instead of run on the spot, which is why reply() runs a
    // frame after responding.
    ScriptedHttpClient http{[this](std::function<void()> task) { app.director().post(task); }};
    AppContext context{{*preferences, files, native, app.director(), &http}};
    ScenePtr host;
    NodePtr lobby;
};

// Builds the payload of a room message. Keys in more are merged last, so they replace a default of
// the same name; more must be a JSON object, or update() throws.
std::string roomMessage(const std::string& type, json more) {
    json m = {{"action", "NOTIFICATION"},
              {"messageType", type},
              {"nickName", kLongName},
              {"senderUserId", "20002"}};
    m.update(more);
    return m.dump();
}

// One screen to check. The name also becomes the picture's file name and part of the test's name,
// so it must be unique and hold only letters, digits and underscores.
struct Case {
    const char* name;
    std::function<void(TextFitApp&)> fill;
};

// The record roomLayer is opened with. Its status is FREE, while the queryMachine.json reply sent
// later in that case says WORK.
const json kRoomRecord = {{"name", kLongDoll},
                          {"img", "doll_bear"},
                          {"takeCry", 9999},
                          {"machStatus", "FREE"},
                          {"machineModel", {{"machineId", 2001}, {"machineStatus", "FREE"}}},
                          {"crystalNum", 9999}};

// Each entry opens its screen first and only then feeds it replies or notifications. The list is
// written by hand, so a newly registered screen is covered once it has an entry here.
const Case kCases[] = {
    {"UserLayer", [](TextFitApp& t) { t.show(t.context.screens().make("UserLayer", t.context)); }},
    {"ActionRecordLayer",
     [](TextFitApp& t) {
         t.show(t.context.screens().make("ActionRecordLayer", t.context));
         json records = json::array();
         const char* states[] = {"HOLDING", "SENT", "EXCHANGED", "APPEAL"};
         // The bound must match the length of states. Even indexes are successes, so HOLDING and
         // EXCHANGED come with SUCCESS, SENT and APPEAL with FAIL.
         for (int i = 0; i < 4; ++i)
             records.push_back({{"id", 999999990 + i},
                                {"itemId", 7},
                                {"isSuccess", i % 2 ? "FAIL" : "SUCCESS"},
                                {"itemStatus", states[i]},
                                {"time", "2024-12-31 23:59:59"}});
         t.reply(
             "queryDollAction.json",
             json{{"success", true}, {"hasNextPage", true}, {"userDollActions", records}}.dump());
     }},
    {"DepositRecordLayer",
     [](TextFitApp& t) {
         t.show(t.context.screens().make("DepositRecordLayer", t.context));
         json details = json::array();
         // One row per event type, each with a minus sign and seven digits.
         for (const char* kind : {"DEPOSIT", "GAME", "LUCKY_DRAW", "POSTAGE"})
             details.push_back({{"awardValue", "-9999999"},
                                {"gmtCreate", "2024-12-31 23:59:59"},
                                {"eventType", kind}});
         t.reply("queryScoreDetail.json",
                 json{{"success", true}, {"hasNextPage", true}, {"scoreDetails", details}}.dump());
     }},
    {"NormalAlertLayer",
     [](TextFitApp& t) {
         t.show(
             t.context.screens().makeDialog("NormalAlertLayer", t.context, chatLineOf(60), [] {}));
     }},
    {"SendDollLayer",
     [](TextFitApp& t) {
         t.show(t.context.screens().makeForRecord(
             "SendDollLayer", t.context,
             {{"shipText", kLongDoll + "等99个娃娃"}, {"actionIdList", {101, 102, 103}}}));
         // The posted text does not say which row it is for, so each row is tapped before its text
         // is sent, and a frame runs before the next tap.
         for (const char* row : {"userNameRow", "phoneRow", "addRow"}) {
             t.app.tap(row);
             t.app.advance(0.6);
             const std::string text = std::string(row) == "phoneRow" ? "13800138000"
                                      : std::string(row) == "addRow" ? chatLineOf(60)
                                                                     : kLongName;
             t.context.notifications().postObserver("KIVO_SEND_TEXT",
                                                    json{{"textContent", text}}.dump());
             t.app.frame();
         }
     }},
    {"PostLayer",
     [](TextFitApp& t) {
         t.show(t.context.screens().makeForRecord("PostLayer", t.context, {{"id", 999999999}}));
     }},
    {"AppealConfirm",
     [](TextFitApp& t) {
         t.show(t.context.screens().makeForRecord("AppealConfirm", t.context, {{"id", 999999999}}));
     }},
    {"LackMoneyLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("LackMoneyLayer", t.context)); }},
    {"PayAnotherLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("PayAnotherLayer", t.context)); }},
    {"PromCodeLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("PromCodeLayer", t.context)); }},
    {"InvFriendLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("InvFriendLayer", t.context)); }},
    {"SettingLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("SettingLayer", t.context)); }},
    {"chargeLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("chargeLayer", t.context)); }},
    {"CaptureLayer",
     [](TextFitApp& t) { t.show(t.context.screens().make("CaptureLayer", t.context)); }},
    {"roomLayer",
     [](TextFitApp& t) {
         // The room must be open before the replies, as reply() answers only requests already
         // made.
         t.show(t.context.screens().makeForRecord("roomLayer", t.context, kRoomRecord));
         t.reply("queryMachine.json", R"({"success":true,"dollMachine":{"machineStatus":"WORK"}})");
         t.reply("queryWinGauge.json", json{{"success", true},
                                            {"winGauge", {{"losses", 99}, {"guaranteeAt", 99}}},
                                            {"todayWins", 9999},
                                            {"todayRounds", 9999}}
                                           .dump());
         t.deliver("INIT_ROOM_MEMBER_NUM", "9999999");
         // Six messages at the 100-character limit put several long lines on the screen at once.
         for (int i = 0; i < 6; ++i)
             t.deliver("ON_CMD_MESSAGE_RECEIVED",
                       roomMessage("PLAYER_CHAT", {{"chatText", chatLineOf(100)}}));
         t.app.advance(0.5);
     }},
    {"MainScene", [](TextFitApp& t) { t.show(t.context.screens().make("MainScene", t.context)); }},
};

// The app is a base of the fixture, so each case gets a fresh one, with no preferences, requests
// or screens left over from the case before.
class TextFitTest : public ::testing::TestWithParam<Case>, protected TextFitApp {};

TEST_P(TextFitTest, EveryShownTextFitsItsBoxWithTheLongestContent) {
    GetParam().fill(*this);
    // Taken before the checks, so the picture is there to compare with the reported boxes when the
    // test fails.
    shot(GetParam().name);
    // Scans the director's current scene and not host, because a screen that is itself a Scene has
    // replaced the host.
    const std::vector<std::string> found = misfits(app.scene());
    // All misfits go into one message, so a single run shows everything to correct on that screen.
    std::string all;
    for (const std::string& line : found)
        all += "\n  " + line;
    EXPECT_TRUE(found.empty()) << GetParam().name << ":" << all;
}

INSTANTIATE_TEST_SUITE_P(EveryScreen, TextFitTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pelora::test
