/*
 * Checks skeleton animation from its text formats through to drawn pixels. The reader tests feed
 * the JSON and atlas parsers one mistake at a time and look at the error text. The pose tests play
 * a small inline skeleton in a headless app: setAnimation picks a clip, advance moves its clock,
 * and the bones are compared with values worked out by hand. The last test draws the finger
 * resources and measures how far the picture moves. The inline skeleton serves both groups, so an
 * edit to it can break the replacements the error cases are built from.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/render/SkeletonAnimation.h"
#include "platform/storage/FileUtils.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// An arm turning a quarter round over a second, sliding 10 after a stepped hold, with a
// tip that grows.
const char* const kSkeleton = R"({
  "bones": [
    {"name": "root"},
    {"name": "arm", "parent": "root", "length": 50, "x": 10},
    {"name": "tip", "parent": "arm", "y": 50, "rotation": 90, "scaleX": 2}
  ],
  "slots": [{"name": "dot", "bone": "tip", "region": "dot", "x": 1}],
  "animations": {
    "wave": {"bones": {
      "arm": {"rotate": [{"time": 0, "angle": 0}, {"time": 1, "angle": 90}],
              "translate": [{"time": 0, "x": 0, "y": 0, "curve": "stepped"},
                            {"time": 0.5, "x": 10, "y": 0}]},
      "tip": {"scale": [{"time": 0, "x": 1, "y": 1}, {"time": 1, "x": 2, "y": 3}]}
    }},
    "rest": {}
  }
})";

// The first line names the page picture; each region line then gives a name, x, y, width and
// height. The blank line in between is skipped.
const char* const kAtlas = "page.png\n\ndot 0 0 8 8\n";

// Hands over a ready texture instead of loading the atlas's page, so "page.png" need not exist
// here. The last argument is the name that later error messages start with.
std::shared_ptr<SkeletonAnimation> fixture() {
    return SkeletonAnimation::create(
        SkeletonData::parse(kSkeleton, "test.json"), SkeletonAtlas::parse(kAtlas, "test.atlas"),
        TextureCache::shared().texture("finger/finger.png"), "test.json");
}

// Changes the first match only. If the wanted text is gone, the EXPECT reports it and replace then
// throws std::out_of_range for a position of npos, so a case cannot run on an unchanged skeleton.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Each case makes one edit to a valid skeleton, so the error can only come from that edit.
// Misspelt keys count as errors too: "lenght" has to be reported, not ignored. Key times must
// strictly increase, which is why a second key at time 0 is refused, and 1e300 is valid JSON but
// more than a float can hold.
TEST(SkeletonReaders, BadSkeletonsAreErrorsNamingTheFileAndThePlace) {
    const std::string s = kSkeleton;
    const struct {
        std::string text;
        const char* mentions;
    } cases[] = {
        {"{", "not JSON"},
        {replaced(s, "\"slots\"", "\"slot\""), "\"slot\""},
        {replaced(s, "\"length\": 50", "\"lenght\": 50"), "lenght"},
        {replaced(s, "\"parent\": \"arm\"", "\"parent\": \"hand\""), "tip"},
        {replaced(s, "{\"name\": \"root\"},", "{\"name\": \"root\"}, {\"name\": \"loose\"},"),
         "loose"},
        {replaced(s, "{\"name\": \"root\"},",
                  "{\"name\": \"root\"}, {\"name\": \"root\", "
                  "\"parent\": \"root\"},"),
         "twice"},
        {replaced(s, "\"x\": 10}", "\"x\": \"10\"}"), "\"x\""},
        {replaced(s, "\"x\": 10}", "\"x\": 1e300}"), "range"},
        {replaced(s, "\"bone\": \"tip\"", "\"bone\": \"toe\""), "toe"},
        {replaced(s, "\"region\": \"dot\", ", ""), "region"},
        {replaced(s, "{\"time\": 1, \"angle\": 90}", "{\"time\": 0, \"angle\": 90}"), "increase"},
        {replaced(s, "\"curve\": \"stepped\"", "\"curve\": \"bezier\""), "curve"},
        {replaced(s, "\"tip\": {\"scale\"", "\"toe\": {\"scale\""), "toe"},
        {replaced(s, "\"rotate\": [{\"time\": 0, \"angle\": 0},", "\"rotate\": [{\"angle\": 0},"),
         "time"},
        {replaced(s, "\"rotate\": [", "\"spin\": ["), "spin"},
        {replaced(s, "\"rotate\": [{\"time\": 0, \"angle\": 0}, {\"time\": 1, \"angle\": 90}]",
                  "\"rotate\": []"),
         "rotate"},
    };
    // Only std::runtime_error is caught. Any other exception type leaves the loop and fails the
    // test, so the parser has to turn its inner errors into this one.
    for (const auto& c : cases) {
        try {
            SkeletonData::parse(c.text, "finger/test.json");
            ADD_FAILURE() << "accepted a skeleton that should mention " << c.mentions;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // rfind with position 0 can only match at the very start, so this asks whether the
            // message begins with the file name.
            EXPECT_EQ(what.rfind("finger/test.json: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
        }
    }
}

TEST(SkeletonReaders, BadAtlasesAreErrorsNamingTheFileAndTheLine) {
    const struct {
        std::string text;
        const char* mentions;
    } cases[] = {
        {"", "page"},
        {"page.png extra\n", "line 1"},
        {"page.png\ndot 0 0 8\n", "line 2"},
        {"page.png\ndot 0 0 8 eight\n", "eight"},
        {"page.png\ndot -1 0 8 8\n", "-1"},
        {"page.png\ndot 0 0 0 8\n", "empty"},
        {"page.png\ndot 0 0 8 8\n\ndot 1 1 2 2\n", "line 4"},
    };
    for (const auto& c : cases) {
        try {
            SkeletonAtlas::parse(c.text, "finger/test.atlas");
            ADD_FAILURE() << "accepted an atlas that should mention " << c.mentions;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("finger/test.atlas: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
        }
    }
    // Windows line ends and spaces around a line are dropped. The four numbers are x, y, width,
    // height, so "1 2 3 4" gives origin.y 2 and height 4.
    const SkeletonAtlas atlas = SkeletonAtlas::parse("page.png\r\n  dot 1 2 3 4  \r\n", "a.atlas");
    EXPECT_EQ(atlas.page, "page.png");
    EXPECT_EQ(atlas.regions.at("dot").origin.y, 2);
    EXPECT_EQ(atlas.regions.at("dot").size.height, 4);
}

// Covers the errors that show only when skeleton, atlas and picture are put together. A slot whose
// region is absent is reported against the skeleton file; a region that does not fit, a lost page
// or a missing atlas is reported against the atlas.
TEST(SkeletonReaders, ASlotNeedsItsRegionAndARegionItsPage) {
    test::TempFolder temp;
    FileUtils files(temp / "data");
    // The temp folder is searched first and supplies the skeleton and atlases written below.
    // finger.png is not written there, so it comes from the resource folders.
    files.setSearchPaths({temp.path(), PELORA_BINARY_DIR "/res", PELORA_SOURCE_DIR "/res"});
    // An ofstream does not create missing folders, so this has to come before the writes.
    fs::create_directories(temp / "finger");
    auto write = [&](const std::string& name, const std::string& text) {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before create reads it.
        std::ofstream(temp / name) << text;
    };
    write("finger/s.json", kSkeleton);
    write("finger/other.atlas", "finger.png\nblob 0 0 8 8\n");
    write("finger/big.atlas", "finger.png\ndot 0 0 8 800\n");
    write("finger/lost.atlas", "nowhere.png\ndot 0 0 8 8\n");
    const std::pair<const char*, const char*> cases[] = {
        {"finger/other.atlas", "finger/s.json: slot \"dot\""},
        {"finger/big.atlas", "finger/big.atlas: region \"dot\""},
        {"finger/lost.atlas", "finger/lost.atlas: its page picture"},
        {"finger/none.atlas", "finger/none.atlas: no such file"},
    };
    for (const auto& [atlas, message] : cases) {
        try {
            SkeletonAnimation::create(files, "finger/s.json", atlas);
            ADD_FAILURE() << atlas << " was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
}

// Compares a bone's own pose, relative to its parent, in the order x, y, rotation, scaleX, scaleY.
// The tip therefore keeps {0, 50, 90} while the arm turns under it.
void expectPose(const SkeletonAnimation::BonePose& p, SkeletonAnimation::BonePose want,
                const char* when) {
    EXPECT_NEAR(p.x, want.x, 1e-3) << when;
    EXPECT_NEAR(p.y, want.y, 1e-3) << when;
    EXPECT_NEAR(p.rotation, want.rotation, 1e-3) << when;
    EXPECT_NEAR(p.scaleX, want.scaleX, 1e-3) << when;
    EXPECT_NEAR(p.scaleY, want.scaleY, 1e-3) << when;
}

TEST(SkeletonAnimation, PosesAtKeysBetweenThemAndAcrossTheLoop) {
    test::HeadlessApp app;
    auto skeleton = fixture();
    app.scene().addChild(skeleton);
    expectPose(skeleton->bonePose("arm"), {10, 0, 0, 1, 1}, "setup");
    expectPose(skeleton->bonePose("tip"), {0, 50, 90, 2, 1}, "setup");

    skeleton->setAnimation("wave", true);
    // Read before any frame has run, so the starting pose must not depend on a first update.
    expectPose(skeleton->bonePose("arm"), {10, 0, 0, 1, 1}, "t = 0");
    app.frame(0);
    app.advance(0.25);
    // Between keys: turned a quarter of the way; the stepped slide still holds.
    expectPose(skeleton->bonePose("arm"), {10, 0, 22.5f, 1, 1}, "t = 0.25");
    // Scale keys multiply the setup scale, while slides and turns are added to it. A quarter of
    // the way the keys give 1.25 and 1.5, and the setup scale of 2 and 1 makes that 2.5 and 1.5.
    expectPose(skeleton->bonePose("tip"), {0, 50, 90, 2 * 1.25f, 1.5f}, "t = 0.25");
    app.advance(0.25);
    // A key counts from its exact time on: the slide's 10 joins the setup x of 10 at 0.5 s, not a
    // frame later.
    expectPose(skeleton->bonePose("arm"), {20, 0, 45, 1, 1}, "t = 0.5, a key");
    app.advance(0.25);
    expectPose(skeleton->bonePose("arm"), {20, 0, 67.5f, 1, 1}, "after the last slide key");

    // The tip hangs off the arm: turned by it, 50 along its (turned) y.
    const Affine tip = skeleton->boneTransform("tip");
    // A positive angle turns clockwise with y up, so the offset (0, 50) becomes (50 sin r, 50 cos
    // r). At 67.5 degrees that is about (46.2, 19.1), added to the arm's x of 20.
    const float r = 67.5f * 3.14159265f / 180;
    EXPECT_NEAR(tip.tx, 20 + 50 * std::sin(r), 1e-3);
    EXPECT_NEAR(tip.ty, 50 * std::cos(r), 1e-3);

    app.advance(0.5);  // 1.25 s: a quarter into the second loop
    EXPECT_NEAR(skeleton->animationTime(), 0.25, 1e-6);
    expectPose(skeleton->bonePose("arm"), {10, 0, 22.5f, 1, 1}, "t = 1.25, looped");
    EXPECT_TRUE(skeleton->isPlaying());
}

// The failed call must leave the running clip as it was, so the name is checked after the throw.
TEST(SkeletonAnimation, AnUnknownAnimationIsAClearErrorAndChangesNothing) {
    auto skeleton = fixture();
    skeleton->setAnimation("wave", true);
    try {
        skeleton->setAnimation("point", true);
        ADD_FAILURE() << "no such animation";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "test.json: no animation \"point\"");
    }
    EXPECT_EQ(skeleton->animationName(), "wave");
    EXPECT_THROW(skeleton->bonePose("toe"), std::invalid_argument);
}

TEST(SkeletonAnimation, PlayedOnceItStopsOnItsLastPoseAndStopsAskingForFrames) {
    test::HeadlessApp app;
    auto renderer = test::headless(200, 200);
    renderer->attach(app.director());
    auto skeleton = fixture();
    app.scene().addChild(skeleton);
    skeleton->setAnimation("wave", false);
    // Runs half a second past the one-second clip; without looping the clock has to stop at the
    // last key instead of wrapping to 0.5.
    app.advance(1.5);
    expectPose(skeleton->bonePose("arm"), {20, 0, 90, 1, 1}, "the end");
    EXPECT_FALSE(skeleton->isPlaying());
    // One more frame lets the final pose be drawn before the count is taken. After that, a second
    // of frames with nothing moving must draw none.
    app.frame();
    const uint64_t drawn = app.director().framesDrawn();
    app.advance(1);
    EXPECT_EQ(app.director().framesDrawn(), drawn);
    // An animation without keys stands still from the start.
    skeleton->setAnimation("rest", true);
    EXPECT_FALSE(skeleton->isPlaying());
}

// Where the drawn figure's lowest opaque row is, in design y.
int lowestRow(const Texture& picture) {
    // Picture rows run from the top down, so the scan starts at the last row and flips the result:
    // in a picture 130 high, row 100 gives 29. A picture with nothing opaque gives -1.
    for (int y = picture.height() - 1; y >= 0; --y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelAt(x, y).a > 128)
                return picture.height() - 1 - y;
        }
    }
    return -1;
}

TEST(SkeletonAnimation, TheFingerGuideTapsDownAndUp) {
    test::TempFolder temp;
    FileUtils files(temp / "data");
    files.setSearchPaths({PELORA_BINARY_DIR "/res", PELORA_SOURCE_DIR "/res"});
    test::HeadlessApp app;
    auto finger = SkeletonAnimation::create(files, "finger/finger.json", "finger/finger.atlas");
    // As the camera button wears it: small and upside down, pointing at the button.
    finger->setScaleX(0.4f);
    finger->setScaleY(-0.4f);
    finger->setPosition(60, 110);
    auto big = SkeletonAnimation::create(files, "finger/finger.json", "finger/finger.atlas");
    big->setPosition(220, 20);
    app.scene().addChild(finger);
    app.scene().addChild(big);
    finger->setAnimation("point", true);
    big->setAnimation("point", true);
    // The scene only moves the clips' clocks. The pictures come from a separate renderer that is
    // not attached to the director.
    app.frame(0);

    auto renderer = test::headless(360, 260, {255, 248, 236, 255});
    const fs::path shots = PELORA_BINARY_DIR "/test-shots/finger";
    fs::create_directories(shots);
    int tips[3] = {};
    double at = 0;
    const double moments[] = {0, 0.36, 0.8 + 0.15};
    for (int i = 0; i < 3; ++i) {
        // The moments are absolute but advance takes a step, so the steps are 0, 0.36 and 0.59
        // seconds.
        app.advance(moments[i] - at);
        at = moments[i];
        auto shot = renderer->renderToPicture({finger.get()}, Size(120, 130));
        // Measured on a picture of the small finger alone, because the big one would hide its
        // lowest row. The picture with both is only saved for looking at.
        tips[i] = lowestRow(*shot);
        auto both = renderer->renderToPicture({finger.get(), big.get()}, Size(360, 260));
        Renderer::savePng(*both, (shots / ("point-" + std::to_string(i) + ".png")).string());
    }
    // An empty picture gives -1, and the differences below would mean nothing, so the test stops
    // here.
    ASSERT_GE(tips[0], 0) << "the hand was drawn";
    // 26 units down at the press, two fifths of that at the guide's scale of 0.4.
    EXPECT_NEAR(tips[0] - tips[1], 26 * 0.4, 2) << "pressed down";
    EXPECT_GT(tips[2], tips[1]) << "and lifted again in the next loop";
}

}  // namespace
}  // namespace pelora
