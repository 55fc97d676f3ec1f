// The desktop's sheets filled with the longest content they are given: every shown text
// stays inside the widget it is placed on, clear of its sides, and off the other texts and
// the buttons and pictures beside it. Shots of each in test-output/DesktopSheets/long-*.png.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/NativeEntries.h"
#include "native/desktop/DesktopNativeBridge.h"
#include "native/desktop/LoginSheet.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora {
namespace {

using nlohmann::json;

// Takes the bridge's calls into the app and discards them; string lookups give an empty text. The
// tests look at what the sheets display, so no answer is needed.
class QuietEntries : public NativeEntries {
  public:
    void deliverNativeNotification(std::string_view, const std::optional<std::string>&) override {}
    void postMessage(std::string_view, const std::optional<std::string>&) override {}
    std::string getStringByTypeAndKey(std::string_view, std::string_view) override { return {}; }
};

// `count` characters of `pattern`, over and over.
std::string repeated(const std::string& pattern, size_t count) {
    std::string out;
    size_t at = 0;
    for (size_t n = 0; n < count; ++n) {
        size_t end = at + 1;
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so `end` moves on to the start of
        // the next one and a Chinese character is copied whole.
        while (end < pattern.size() && (static_cast<unsigned char>(pattern[end]) & 0xC0) == 0x80) {
            ++end;
        }
        out += pattern.substr(at, end - at);
        // Starts over when the pattern is used up: `abc` with a count of 5 gives `abcab`.
        at = end < pattern.size() ? end : 0;
    }
    return out;
}
const std::string kWideName = "桃花朵朵开心抓娃娃的小可爱大赢家";  // a nickname at 16

constexpr float kSideRoom = 8;  // design units between a text and its box's sides
constexpr float kEndRoom = 2;   // above and below: a line's box already carries its leading
// Works in the layout's favour in both checks: a text may stick out by this much, and two boxes
// may overlap by this much, before it is reported.
constexpr float kSlack = 0.5f;  // rounding of glyph metrics

// A node faded to zero opacity counts as hidden even when its visible flag is set, so sheets that
// are fading in need time before they are checked.
bool shown(Node& node) {
    return node.isVisibleInTree() && node.displayedOpacity() > 0;
}

// Both axes must overlap by more than the slack. With `a` ending at 10 and `b` starting at 9.6 the
// boxes pass as clear, since 9.6 + 0.5 is not below 10.
bool overlaps(const Rect& a, const Rect& b) {
    return a.minX() + kSlack < b.maxX() && b.minX() + kSlack < a.maxX() &&
           a.minY() + kSlack < b.maxY() && b.minY() + kSlack < a.maxY();
}

std::string describe(const Text& text, const Rect& box) {
    std::ostringstream out;
    out << text.name() << " \"" << const_cast<Text&>(text).string() << "\" [" << box.minX() << ", "
        << box.minY() << " .. " << box.maxX() << ", " << box.maxY() << "]";
    return out.str();
}

// The part of a text a clipping panel above it lets show.
Rect visiblePart(const Text& text) {
    Rect box = text.worldBoundingBox();
    // Climbs to the root and cuts the box by every clipping panel on the way, so nested panels
    // narrow it further.
    for (const Node* at = text.parent(); at; at = at->parent()) {
        const auto* panel = dynamic_cast<const Panel*>(at);
        if (panel && panel->isClippingEnabled()) {
            const Rect clip = at->worldBoundingBox();
            const float minX = std::max(box.minX(), clip.minX());
            const float minY = std::max(box.minY(), clip.minY());
            const float maxX = std::min(box.maxX(), clip.maxX());
            const float maxY = std::min(box.maxY(), clip.maxY());
            // A text scrolled right out of its panel would get a negative extent: a box from 0 to
            // 10 under a clip from 20 to 30 gives 20 and 10. The size is held at zero instead.
            box = Rect(minX, minY, std::max(0.0f, maxX - minX), std::max(0.0f, maxY - minY));
        }
    }
    return box;
}

// The search starts at the parent, so a node is not its own ancestor.
bool isAncestor(const Node& maybe, const Node& of) {
    for (const Node* at = of.parent(); at; at = at->parent()) {
        if (at == &maybe) {
            return true;
        }
    }
    return false;
}

// Every way the shown texts under `root` break the rules above, one line each. A text under
// a clipping panel scrolls in it (typed lines move up out of the field), so only its width
// is held to the panel.
std::vector<std::string> misfits(Node& root) {
    std::vector<Text*> texts;
    std::vector<Node*> solids;  // buttons and pictures a text must not run into
    // Collects everything before comparing, because a text must also be held against solids that
    // come later in the tree. A hidden node is skipped with all that lies below it. The lambda
    // calls itself, hence the `std::function`.
    std::function<void(Node&)> walk = [&](Node& node) {
        for (const NodePtr& child : node.children()) {
            if (!shown(*child)) {
                continue;
            }
            if (auto* text = dynamic_cast<Text*>(child.get())) {
                if (!text->string().empty()) {
                    texts.push_back(text);
                }
            } else if (dynamic_cast<Button*>(child.get()) ||
                       dynamic_cast<ImageView*>(child.get())) {
                solids.push_back(child.get());
            }
            // Goes on below buttons and pictures as well, so a button's label is collected as a
            // text of its own.
            walk(*child);
        }
    };
    walk(root);

    std::vector<std::string> out;
    for (Text* text : texts) {
        const Rect box = text->worldBoundingBox();
        bool scrolls = false;
        // Looks at all ancestors, since the clipping panel need not be the text's direct parent.
        for (Node* at = text->parent(); at; at = at->parent()) {
            auto* panel = dynamic_cast<Panel*>(at);
            scrolls = scrolls || (panel && panel->isClippingEnabled());
        }
        // Judges the text against its nearest ancestor that has a size. Groups without width or
        // height are passed over, and the `break` at the end stops the climb after the first real
        // area.
        for (Node* at = text->parent(); at; at = at->parent()) {
            const Rect area = at->worldBoundingBox();
            if (area.size.width <= 0 || area.size.height <= 0) {
                continue;
            }
            // A panel asks for no side room, other widgets for 8 units. In an area from 100 to 300
            // that is not a panel, a text may therefore reach from 107.5 to 292.5, slack included.
            const float side = dynamic_cast<Panel*>(at) ? 0 : kSideRoom;
            const bool xInside = box.minX() >= area.minX() + side - kSlack &&
                                 box.maxX() <= area.maxX() - side + kSlack;
            const bool yInside = scrolls || (box.minY() >= area.minY() + kEndRoom - kSlack &&
                                             box.maxY() <= area.maxY() - kEndRoom + kSlack);
            if (!xInside || !yInside) {
                std::ostringstream where;
                where << at->name() << " [" << area.minX() << ", " << area.minY() << " .. "
                      << area.maxX() << ", " << area.maxY() << "]";
                out.push_back(describe(*text, box) + " is not well inside " + where.str());
            }
            break;
        }
        for (Node* solid : solids) {
            // A label lies on its own button by design, so pairs in which one node contains the
            // other are left out. Just the visible part of the text counts, or lines scrolled out
            // of a field would seem to hit what lies above it.
            if (!isAncestor(*solid, *text) && !isAncestor(*text, *solid) &&
                overlaps(visiblePart(*text), solid->worldBoundingBox())) {
                out.push_back(describe(*text, box) + " runs into " + solid->name());
            }
        }
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        // Starting after `i` reports each pair once and keeps a text from being compared with
        // itself.
        for (size_t j = i + 1; j < texts.size(); ++j) {
            const Rect a = visiblePart(*texts[i]);
            const Rect b = visiblePart(*texts[j]);
            if (overlaps(a, b)) {
                out.push_back(describe(*texts[i], a) + " runs into " + describe(*texts[j], b));
            }
        }
    }
    return out;
}

// Joins a real bridge to a headless app and a scripted HTTP client. A test opens a sheet with
// `send`, works it through taps by node name, and ends each state with `check`, which takes the
// shot and runs `misfits` over the sheet's tree.
class SheetLookTest : public ::testing::Test {
  protected:
    SheetLookTest() {
        DesktopNativeConfig config;
        config.serverUrl = "http://127.0.0.1:9/dollServer";
        config.pictureUrl = "http://127.0.0.1:9/pictures";
        config.dataFolder = data.path();
        // Both the bridge and the HTTP client hand work back through the director, which is why
        // actions in the tests are followed by a frame or more before their effect is checked.
        config.post = [this](std::function<void()> task) { app.director().post(std::move(task)); };
        config.http = &http;
        config.director = &app.director();
        // A fixed time keeps whatever is derived from the clock the same on each run.
        config.clock = [] { return std::time_t{1766440000}; };
        // Reports that no browser was started, which brings up the status text that the share
        // sheet test needs.
        config.openBrowser = [](const std::string&) { return false; };
        bridge = std::make_unique<DesktopNativeBridge>(std::move(config));
        bridge->attachEntries(&entries);
        app.frame();
    }

    void send(std::string_view command, std::string_view param) {
        // Packs the command in the same envelope the app uses, then runs a frame so the sheet can
        // appear.
        bridge->invorkNativeService("NATIVE_NOTIFICATION", makeNativeCommand(command, param));
        app.frame();
    }

    // Shoots the screen and checks the sheet whose root is `rootName`.
    void check(const std::string& rootName, const std::string& shot) {
        app.frame();
        auto renderer = Renderer::createHeadless({750, 1334});
        const auto folder =
            std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "DesktopSheets";
        std::filesystem::create_directories(folder);
        // The shot is saved before the checks, so a failing layout leaves a picture to look at.
        renderer->drawFrame(app.scene());
        renderer->saveFrame((folder / (shot + ".png")).string());
        Node* root = app.findVisible(rootName);
        // A fatal failure leaves just this method: the calling test goes on with its next step.
        ASSERT_NE(root, nullptr) << rootName;
        for (const std::string& misfit : misfits(*root)) {
            // Non-fatal on purpose, so one run lists every misfit of the sheet.
            ADD_FAILURE() << shot << ": " << misfit;
        }
    }

    // The order of these members matters. They are destroyed from last to first, so the bridge
    // goes while the entries, the HTTP client and the app it points to still exist, and the client
    // can call on `app` because that is declared earlier.
    test::HeadlessApp app;
    test::TempFolder data;
    test::ScriptedHttpClient http{
        [this](std::function<void()> task) { app.director().post(std::move(task)); }};
    QuietEntries entries;
    std::unique_ptr<DesktopNativeBridge> bridge;
};

TEST_F(SheetLookTest, TheLoginSheetAndTheTextInputWithTheLongestName) {
    send("BEGIN_AUTH", "{'platform':'WechatSession'}");
    app.tap("authNameField");
    app.frame();
    ASSERT_TRUE(bridge->isTextInputOpen());
    // Gives the name without typing it; the tap above has opened the text input, and the answer
    // carries the name back to the login sheet.
    ASSERT_TRUE(bridge->answerTextInput(kWideName));
    app.frame();
    check("authSheetRoot", "long-login-sheet");

    // Typing goes on past the field's lines: the count and the buttons stay clear.
    json request = {{"textLimitCount", 100},
                    {"titleText", repeated("说点什么吧，主播和大家都能看到哦", 30)}};
    send("SHOW_KIVO_TEXT_VIEW", request.dump());
    ASSERT_TRUE(bridge->isTextInputOpen());
    SDL_Event typed{};
    typed.type = SDL_TEXTINPUT;
    // 25 events of four characters make exactly the limit of 100. An SDL text event has a small
    // fixed buffer, so a long text has to arrive in pieces like these.
    for (int i = 0; i < 25; ++i) {
        SDL_strlcpy(typed.text.text, "冲呀抓到", sizeof typed.text.text);
        bridge->handleEvent(typed);
    }
    check("textInputRoot", "long-text-input");
}

TEST_F(SheetLookTest, ThePaySheetsWithTheLongestOrderAndReason) {
    struct Kit {
        const char* command;
        const char* shot;
    };
    for (const Kit kit : {Kit{"PAY_BY_ALIPAY", "long-pay-sheet-alipay"},
                          Kit{"PAY_BY_WX", "long-pay-sheet-wechat"}}) {
        SCOPED_TRACE(kit.command);
        const json order = {{"orderId", "PO20251222000123456789ABCDEFGHJKMNPQRSTUVW"},
                            {"price", "99999.99"},
                            {"subject", repeated("超大号粉红色蜂蜜小熊抱枕公仔限定", 60)}};
        send(kit.command, order.dump());
        check("paySheetRoot", std::string(kit.shot));

        // The longest reason the sandbox can give takes the note's place.
        app.tap("paySheetPay");
        // The tap must have sent exactly one request, or the refusal below would answer none or
        // the wrong one.
        ASSERT_EQ(http.pendingCount(), 1u);
        http.respondNext(200, json({{"success", false},
                                    {"resultDesc", repeated("订单已经超过支付时间请重新下单", 60)}})
                                  .dump());
        app.frame();
        check("paySheetRoot", std::string(kit.shot) + "-refused");
        // The next round opens a sheet with the same root name, so this one gets two seconds to go
        // away before `findVisible` looks for that name again.
        app.tap("paySheetCancel");
        app.advance(2);
    }
}

TEST_F(SheetLookTest, TheShareSheetWithTheLongestLinkAndPicture) {
    send("SHARE_SNS", json({{"platform", "WechatTimeline"},
                            {"shareTitle", repeated("Pelora 抓娃娃，一起来玩吧", 60)},
                            {"shareContent", repeated("帮帮我，让我把娃娃带回家！", 120)},
                            {"shareUrl", "http://127.0.0.1:8090/online_zww_api/payOther?userId=" +
                                             repeated("1a2b3c4d5e6fWMQG", 300)}})
                          .dump());
    check("shareSheetRoot", "long-share-sheet-link");
    app.tap("shareSheetOpen");  // the browser does not start: the status says so
    app.frame();
    check("shareSheetRoot", "long-share-sheet-link-status");
    app.tap("shareSheetClose");

    // A folder name of 180 characters makes the picture's path the long content, while staying
    // under the 255 bytes that common file systems allow for one name.
    const auto folder = data / repeated("pelora-share-pictures-", 180);
    std::filesystem::create_directories(folder);
    const auto picture = folder / "shareImage.png";
    // The sheet is given a real picture from the build folder, so its preview takes up room beside
    // the long path.
    std::filesystem::copy_file(
        std::filesystem::path(PELORA_BINARY_DIR) / "res/DesktopOverlay/ShareCard.png", picture);
    send("SHARE_SNS",
         json({{"platform", "WechatSession"}, {"shareImageName", picture.string()}}).dump());
    check("shareSheetRoot", "long-share-sheet-picture");
    app.tap("shareSheetClose");
}

TEST_F(SheetLookTest, TheReportSheetAndTheReplayWithTheLongestName) {
    send("REPORT_QUESTION", "''");
    check("reportSheetRoot", "long-report-sheet");
    app.tap("reportCancel");
    app.advance(0.5);

    json replay = json::parse(R"({
        "actionId": 5, "isSuccess": "FAIL", "step": 0.05,
        "start": {"x": 0.1, "y": 0.1},
        "prizes": [{"x": 0.3, "y": 0.3}, {"x": 0.5, "y": 0.5}, {"x": 0.7, "y": 0.7}],
        "commands": [[2500, "RIGHT", 0.15, 0.1]],
        "drop": {"t": 4000, "by": "PLAYER", "x": 0.15, "y": 0.1},
        "dropTime": 3000, "dropDown": 1200, "dropGrab": 300,
        "won": false, "guaranteed": false, "prize": -1})");
    // The name is set after parsing, so the replay uses the same constant as the login sheet.
    replay["dollName"] = kWideName;
    send("PLAY_REPLAY", replay.dump());
    app.advance(9);  // to its end: the longest clock
    check("replaySheetRoot", "long-replay-sheet");
}

TEST_F(SheetLookTest, TheLoadingViewFromTheFirstPercentToTheLast) {
    // Sent straight to the bridge and not through `send`: the loading view has services of its
    // own, outside the command envelope.
    bridge->invorkNativeService("SHOW_LOADING_VIEW", "");
    app.frame();
    for (const int percent : {1, 50, 100}) {
        bridge->invorkNativeService("UPDATE_LOADING_VIEW", json({{"percent", percent}}).dump());
        check("loadingViewRoot", "long-loading-" + std::to_string(percent));
        // The filled part never reaches past the track's inside, at any figure.
        const Rect track = app.require("loadingBar").worldBoundingBox();
        const Rect cap = app.require("loadingBarCap").worldBoundingBox();
        // Strict comparisons without the slack of the text checks: the cap may not even touch the
        // track's ends, at 1 percent on the left or at 100 on the right.
        EXPECT_GT(cap.minX(), track.minX()) << percent;
        EXPECT_LT(cap.maxX(), track.maxX()) << percent;
    }
}

}  // namespace
}  // namespace pelora
