#include "src/app/views/DollMain/Capture/CaptureLayer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/render/Renderer.h"
#include "platform/render/Texture.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/Capture/CaptureRules.h"
#include "src/app/views/DollMain/DollMainScreens.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"

namespace pelora::test {
namespace {

using nlohmann::json;

// Binary mode keeps line-end translation from altering the picture's bytes. A file that cannot be
// opened gives an empty string, not an error, so callers check for content before they compare.
std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(CaptureRulesTest, AShareNamesThePlatformAndThePicturesFullPath) {
    // Both sides are compared as parsed JSON, so key order and spacing do not matter. The second
    // check uses the byte 0xFF, which cannot occur in UTF-8, and asks only that the request still
    // parses, not what stands in for that byte.
    EXPECT_EQ(json::parse(capture::shareParam("QQ", "/data/app/shareImage.png")),
              (json{{"platform", "QQ"}, {"shareImageName", "/data/app/shareImage.png"}}));
    // A folder whose name is not UTF-8 still makes a readable request.
    EXPECT_TRUE(json::accept(capture::shareParam("QQ", "/data/\xff/shareImage.png")));
}

// The panel as the invitation page opens it: made by type name, added above the page at
// drawing order 1000 and slid in from the right; pictures drawn off-screen, the writable
// folder a fresh one that does not exist yet.
struct CaptureData {
    TempFolder data;
};

// The temporary folder comes from a base class, not a member, because bases are constructed in the
// order listed: `data` has to exist before AppFixture receives a path inside it, and it is
// destroyed after AppFixture.
class CaptureLayerTest : public ::testing::Test, private CaptureData, protected AppFixture {
  protected:
    // The screens are registered here because `open` makes the panel by its type name. The user id
    // is stored before any panel exists, since the panel shows it as the code.
    CaptureLayerTest() : AppFixture(data / "writable", {}, Pictures::drawn) {
        context.setMainDataManager(MainDataManager::load(files));
        context.setUnusedTextureDropper([this] { ++drops; });
        registerDollMainScreens(context.screens());
        preferences->setString("userId", "10001");
        page = makeTapCountingScreen("invitationStandIn", &pageTaps);
        app.scene().addChild(page, 10);
    }
    // The panel joins the page before its slide starts, and no time passes in here, so a test's
    // first `advance` counts from the moment of opening.
    std::shared_ptr<CaptureLayer> open() {
        auto panel = std::dynamic_pointer_cast<CaptureLayer>(
            context.screens().make("CaptureLayer", context));
        EXPECT_TRUE(panel);
        page->addChild(panel, 1000);
        openLayerWithActionHorizontal(context, panel);
        return panel;
    }
    std::filesystem::path picture() const { return files.writablePath() / "shareImage.png"; }
    // The "SHARE_SNS" parameters sent, in order.
    std::vector<json> shares() const {
        std::vector<json> out;
        for (const auto& command : commandsNamed("SHARE_SNS"))
            out.push_back(json::parse(command.param));
        return out;
    }
    // What reached the native side, in order: "SHARE_SNS" commands and analytics events.
    std::vector<std::string> shareTrail() const {
        std::vector<std::string> out;
        // Commands and events are picked out of one common trace, because two separate lists would
        // lose which of them came first. Lines of other kinds are skipped.
        for (const auto& line : traces.lines) {
            if (line.kind == "analytics")
                out.push_back(line.fields["eventId"]);
            else if (line.kind == "native" &&
                     line.fields["param"].get<std::string>().find("SHARE_SNS") != std::string::npos)
                out.push_back("SHARE_SNS");
        }
        return out;
    }
    // Copies the picture out of the writable folder, where the next opening would write over it.
    // Overwriting the copy lets the tests run again in the same build folder.
    void keepForLooking(const std::string& name) {
        const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output" / "Capture";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(picture(), folder / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void shot(const std::string& name) { AppFixture::shot("Capture", name + ".png"); }

    std::shared_ptr<Panel> page;
    // A reference, not a copy, so that lines logged during the test show up in it.
    const std::vector<std::string>& log = logLines;
    // Counts taps that fell through the panel to the page beneath it.
    int pageTaps = 0;
    int drops = 0;
};

TEST_F(CaptureLayerTest, OpeningClearsTheCachesAndShowsTheCodeThenMarksThePanelShown) {
    auto panel = open();
    // No time has passed yet, so the caches are cleared by the opening itself, not by a timer.
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(seekWidgetByName<Text>(*panel, "mycode")->string(), "10001");
    const MainDataManager& theme = context.mainDataManager();
    for (const char* text : {"Text_1", "Text_1_0"})
        EXPECT_EQ(seekWidgetByName<Text>(*panel, text)->textColor(),
                  theme.colorFromViewInfo("contentTextColor", "CaptureLayer"))
            << text;
    EXPECT_EQ(seekWidgetByName<Text>(*panel, "Text_7")->textColor(),
              theme.colorFromViewInfo("buttonTextColor", "CaptureLayer"));

    // The key must be absent, not merely 0: nothing is written until the slide has ended, which
    // the steps below place between 0.2 and 0.32 s.
    EXPECT_FALSE(preferences->contains("isShowShareLayer"));
    app.advance(0.2);
    EXPECT_FALSE(preferences->contains("isShowShareLayer"));  // still sliding in
    app.advance(0.12);
    EXPECT_FLOAT_EQ(panel->position().x, 0);
    EXPECT_EQ(preferences->getInt("isShowShareLayer"), 1);
}

TEST_F(CaptureLayerTest, TheCardIsDrawnHalfASecondAfterOpeningAtItsSizeWithTheCode) {
    open();
    // The two steps stand on either side of the half second: no file at 0.45 s, a file at 0.55 s.
    app.advance(0.45);
    EXPECT_FALSE(std::filesystem::exists(picture()));
    app.advance(0.1);
    ASSERT_TRUE(std::filesystem::exists(picture())) << (log.empty() ? "" : log.back());
    keepForLooking("shareImage-10001.png");

    const std::string png = readBytes(picture());
    // A PNG starts with an 8-byte signature, then 4 bytes of length, 4 of chunk type, 4 of width
    // and 4 of height. That makes 24, so bytes 24 and 25 hold the bit depth and the colour type
    // read below.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png[24], 8);  // bits a channel
    EXPECT_EQ(png[25], 6);  // red, green, blue and alpha
    const auto card = Texture::load(picture().string(), "card");
    EXPECT_EQ(card->width(), 341);
    EXPECT_EQ(card->height(), 449);
    EXPECT_EQ(card->alphaAt(0, 0), 0);  // a rounded corner
    EXPECT_EQ(card->alphaAt(170, 224), 255);

    // Without a code the card differs where the code stands, and only about there.
    preferences->setString("userId", "");
    // The first card is already loaded into `card`, which matters because this second opening
    // writes to the same file.
    app.scene().removeAllChildren();
    page = makeTapCountingScreen("invitationStandIn", &pageTaps);
    app.scene().addChild(page);
    open();
    app.advance(0.6);
    const auto blank = Texture::load(picture().string(), "blank");
    int inCode = 0, elsewhere = 0;
    for (int y = 0; y < 449; ++y) {
        for (int x = 0; x < 341; ++x) {
            const Color4B a = card->pixelAt(x, y), b = blank->pixelAt(x, y);
            const bool differs = a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
            // mycode's line: the middle of Panel_share, 62 to 162 above the card's bottom.
            const bool codeLine = y > 449 - 140 && y < 449 - 64 && x > 60 && x < 280;
            (codeLine ? inCode : elsewhere) += differs ? 1 : 0;
        }
    }
    // The lower bound proves that the code really was drawn. The exact zero needs two drawings of
    // the same card to match pixel for pixel outside the strip.
    EXPECT_GT(inCode, 300);
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(CaptureLayerTest, EachOpeningWritesTheCardAgainUnderTheSameName) {
    auto first = open();
    // Long enough for both the picture and the end of the first second, in which the taps below
    // would be ignored.
    app.advance(1.1);
    const std::string before = readBytes(picture());
    app.tap("wechatButton");
    app.tap("exitPanel");
    app.advance(0.35);
    ASSERT_EQ(first->parent(), nullptr);

    preferences->setString("userId", "20002");
    open();
    app.advance(1.1);
    const std::string after = readBytes(picture());
    // A missing file would read as empty and so also differ from `before`; this check rules that
    // out.
    EXPECT_FALSE(after.empty());
    EXPECT_NE(after, before);
    keepForLooking("shareImage-20002.png");
    app.tap("wechatButton");
    const auto sent = shares();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["shareImageName"], picture().string());
    EXPECT_EQ(sent[1]["shareImageName"], sent[0]["shareImageName"]);
}

TEST_F(CaptureLayerTest, ACardThatCouldNotBeWrittenIsNotSharedAndThePlayerIsTold) {
    // The writable folder cannot be used: a file stands where it should be.
    std::filesystem::remove_all(files.writablePath());
    // Nothing can be created beneath a regular file, so writing the picture fails whatever the
    // user's permissions. The temporary stream closes at the end of the statement, before the next
    // line looks at the file.
    std::ofstream(files.writablePath()) << "not a folder";
    ASSERT_TRUE(std::filesystem::is_regular_file(files.writablePath()));
    open();
    app.advance(1.05);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("share card"), std::string::npos) << log.back();
    std::vector<std::string> toasts;
    for (const auto& line : traces.lines) {
        if (line.kind == "toast")
            toasts.push_back(line.fields["text"]);
    }
    // The failed write is only logged. The player hears of it on tapping a share button, once for
    // each tap.
    EXPECT_TRUE(toasts.empty());
    app.tap("wechatButton");
    app.tap("qqButton");
    EXPECT_TRUE(shares().empty()) << "nothing, rather than an older card or none";
    toasts.clear();
    for (const auto& line : traces.lines) {
        if (line.kind == "toast")
            toasts.push_back(line.fields["text"]);
    }
    EXPECT_EQ(toasts, (std::vector<std::string>{CaptureLayer::kNoPictureToast,
                                                CaptureLayer::kNoPictureToast}));
}

TEST_F(CaptureLayerTest, ATapInTheFirstSecondIsSwallowed) {
    open();
    app.advance(0.9);
    app.tap("wechatButton");
    app.tap("exitPanel");
    EXPECT_TRUE(shares().empty());
    EXPECT_EQ(pageTaps, 0);
    EXPECT_TRUE(native.effects().empty());
    // This brings the total to 1.01 s. The share that now works also shows that the earlier tap on
    // `exitPanel` did not close the panel.
    app.advance(0.11);
    app.tap("wechatButton");
    EXPECT_EQ(shares().size(), 1u);
}

TEST_F(CaptureLayerTest, EveryTapSharesOnceWithItsPlatformAndItsEventInItsPlace) {
    struct Case {
        const char* button;
        const char* platform;
        std::vector<std::string> trail;
    };
    // The trail fixes the order for each button: `wechatButton` sends its command before its
    // event, `friendButton` the other way round, and the last two have no event.
    const Case cases[] = {
        {"wechatButton", "WechatSession", {"SHARE_SNS", "ShareWechat"}},
        {"friendButton", "WechatTimeline", {"ShareMoment", "SHARE_SNS"}},
        {"qqButton", "QQ", {"SHARE_SNS"}},
        {"weiboButton", "Weibo", {"SHARE_SNS"}},
    };
    open();
    app.advance(1.05);
    ASSERT_TRUE(std::filesystem::exists(picture()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        traces.lines.clear();
        // Counted after the trace is cleared, so that the comparison below covers just this
        // button's two requests.
        const size_t before = shares().size();
        app.tap(c.button);
        app.tap(c.button);
        const auto sent = shares();
        ASSERT_EQ(sent.size(), before + 2);
        for (size_t i = before; i < sent.size(); ++i)
            EXPECT_EQ(sent[i],
                      (json{{"platform", c.platform}, {"shareImageName", picture().string()}}));
        std::vector<std::string> twice = c.trail;
        // Two taps must give the whole trail twice over, for example command, event, command,
        // event for `wechatButton`, so one tap is finished before the next starts.
        twice.insert(twice.end(), c.trail.begin(), c.trail.end());
        EXPECT_EQ(shareTrail(), twice);
    }
    EXPECT_EQ(native.effects().size(), 8u);  // a click for every tap
    shot("share-panel");
}

TEST_F(CaptureLayerTest, ClosingMarksThePanelHiddenAsItStartsToLeaveToTheRight) {
    auto panel = open();
    app.advance(1.05);
    ASSERT_EQ(preferences->getInt("isShowShareLayer"), 1);
    app.tap("exitPanel");
    EXPECT_EQ(preferences->getInt("isShowShareLayer"), 0);
    // A repeated close must neither stop the slide nor change the stored 0, as the checks below
    // confirm.
    panel->close();  // a second tap while it leaves
    app.advance(0.15);
    EXPECT_GT(panel->position().x, 0);
    EXPECT_FLOAT_EQ(panel->position().y, 0);
    app.advance(0.2);
    // The test's own pointer keeps the panel alive, so its parent can still be asked for after it
    // has left the page.
    EXPECT_EQ(panel->parent(), nullptr);
    EXPECT_EQ(preferences->getInt("isShowShareLayer"), 0);
}

TEST_F(CaptureLayerTest, APanelClosedBeforeItsPictureDrawsNothingAndMarksNothing) {
    auto panel = open();
    app.advance(0.2);
    // At 0.2 s both the end of the slide and the drawing are still to come. `panel` keeps the
    // object alive, so leaving the page, not destruction, has to stop them.
    page->removeChild(panel);
    app.advance(1.0);
    EXPECT_FALSE(std::filesystem::exists(picture()));
    EXPECT_FALSE(preferences->contains("isShowShareLayer"));
}

TEST(CaptureLayerPath, AWritableFolderGivenRelativeIsSharedAsAFullPath) {
    AppFixture fixture;
    FileUtils relative("test-data/capture-relative");
    // This FileUtils is separate from the fixture's, so the resource folders are added to it
    // before the panel is created.
    relative.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
    relative.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
    AppContext context{{*fixture.preferences, relative, fixture.native, fixture.app.director()}};
    auto panel = CaptureLayer::create(context);
    const std::filesystem::path path(panel->picturePath());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path, std::filesystem::absolute("test-data/capture-relative/shareImage.png"));
}

TEST(CaptureLayerWithoutPictures, ARunThatCannotDrawPicturesSaysSoAndSharesNothing) {
    AppFixture fixture;
    std::vector<std::string> log;
    fixture.context.diagnostics().setLogSink(
        [&log](std::string_view line) { log.emplace_back(line); });
    auto panel = CaptureLayer::create(fixture.context);
    fixture.app.scene().addChild(panel);
    // Past the first second, so the tap below is really handled; an ignored tap would also send no
    // command and prove nothing.
    fixture.app.advance(1.1);
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("share card"), std::string::npos);
    fixture.app.tap("qqButton");
    EXPECT_TRUE(fixture.native.commands().empty());
    // Empties the scene while `log`, which the sink writes to by reference, still exists; `log` is
    // destroyed before `fixture`.
    fixture.app.scene().removeAllChildren();
}

}  // namespace
}  // namespace pelora::test
