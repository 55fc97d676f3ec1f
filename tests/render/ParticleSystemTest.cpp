/*
 * Follows a particle effect from its plist text to its pixels. effectFile() builds the text; the
 * ParticleConfig tests hand it straight to the parser, while the fixture writes it to a temporary
 * search folder, creates a ParticleSystem from it and lets the tests put that into a headless
 * app's scene. The app's clock is stepped by hand, so births, deaths and redraws can be counted.
 * Rendered pictures cover what counts cannot show: that a seed repeats an effect and that the
 * confetti has many colours.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/render/ParticleSystem.h"
#include "platform/storage/FileUtils.h"
#include "tests/render/RenderTestSupport.h"
#include "tests/storage/TempFolder.h"
#include "tests/support/HeadlessApp.h"

namespace pelora {
namespace {

namespace fs = std::filesystem;

// Every key with a plain value; `replace` swaps one key's value element ("" drops the key).
std::string effectFile(const std::string& key = "", const std::string& value = "",
                       const std::string& extra = "") {
    // These values make the expected counts easy to work out: 10 births a second, no end (-1) and
    // a life of 50 s, longer than a test runs. lifeVariance is an integer among reals, so the
    // parser has to accept a whole number there too.
    const std::pair<std::string, std::string> entries[] = {
        {"textureFileName", "<string>colorbar.png</string>"},
        {"maxParticles", "<integer>50</integer>"},
        {"emissionRate", "<real>10</real>"},
        {"duration", "<real>-1</real>"},
        {"life", "<real>50</real>"},
        {"lifeVariance", "<integer>0</integer>"},
        {"startSize", "<real>20</real>"},
        {"startSizeVariance", "<real>0</real>"},
        {"endSize", "<real>10</real>"},
        {"endSizeVariance", "<real>0</real>"},
        {"startColorRed", "<real>1</real>"},
        {"startColorGreen", "<real>0.5</real>"},
        {"startColorBlue", "<real>0</real>"},
        {"startColorAlpha", "<real>1</real>"},
        {"startColorVarianceRed", "<real>0</real>"},
        {"startColorVarianceGreen", "<real>0</real>"},
        {"startColorVarianceBlue", "<real>0</real>"},
        {"startColorVarianceAlpha", "<real>0</real>"},
        {"endColorRed", "<real>0</real>"},
        {"endColorGreen", "<real>0</real>"},
        {"endColorBlue", "<real>1</real>"},
        {"endColorAlpha", "<real>0</real>"},
        {"endColorVarianceRed", "<real>0</real>"},
        {"endColorVarianceGreen", "<real>0</real>"},
        {"endColorVarianceBlue", "<real>0</real>"},
        {"endColorVarianceAlpha", "<real>0</real>"},
        {"speed", "<real>100</real>"},
        {"speedVariance", "<real>20</real>"},
        {"angle", "<real>90</real>"},
        {"angleVariance", "<real>30</real>"},
        {"gravityX", "<real>0</real>"},
        {"gravityY", "<real>-50</real>"},
        {"positionVarianceX", "<real>10</real>"},
        {"positionVarianceY", "<real>0</real>"},
        {"startSpin", "<real>0</real>"},
        {"startSpinVariance", "<real>0</real>"},
        {"endSpin", "<real>90</real>"},
        {"endSpinVariance", "<real>0</real>"},
        {"blendAdditive", "<false/>"},
    };
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [k, v] : entries) {
        if (k == key && value.empty())
            continue;
        s += "  <key>" + k + "</key>" + (k == key ? value : v) + "\n";
    }
    // extra goes inside the dict after the full set of keys, so naming a key that is already there
    // makes a duplicate instead of replacing it.
    s += extra + "</dict>\n</plist>\n";
    return s;
}

TEST(ParticleConfig, ReadsEveryKey) {
    const ParticleConfig c = ParticleConfig::parse(effectFile(), "fx.plist");
    EXPECT_EQ(c.textureFileName, "colorbar.png");
    EXPECT_EQ(c.maxParticles, 50);
    EXPECT_FLOAT_EQ(c.emissionRate, 10);
    EXPECT_FLOAT_EQ(c.duration, -1);
    EXPECT_FLOAT_EQ(c.startColor.g, 0.5f);
    EXPECT_FLOAT_EQ(c.endColor.b, 1);
    EXPECT_FLOAT_EQ(c.gravityY, -50);
    EXPECT_FLOAT_EQ(c.endSpin, 90);
    EXPECT_FALSE(c.blendAdditive);
    // The base file has the flag off, so it takes a second parse with the flag on to tell a value
    // that was read from a default.
    EXPECT_TRUE(
        ParticleConfig::parse(effectFile("blendAdditive", "<true/>"), "fx.plist").blendAdditive);
}

// A row pairs a text that must be refused with a word its message must hold. The rows cover
// missing, unknown, repeated and valueless keys, wrong element types, numbers out of range, and
// damage to the document as a whole. Ranges can have gaps: the base file's duration of -1 is
// accepted, -0.5 is not.
TEST(ParticleConfig, BadFilesAreErrorsNamingTheFileAndTheKey) {
    const struct {
        std::string text;
        const char* mentions;
    } cases[] = {
        {effectFile("", "", "  <key>emitterType</key><integer>0</integer>\n"), "emitterType"},
        {effectFile("life"), "life"},
        {effectFile("life", "<real>soon</real>"), "life"},
        {effectFile("life", "<real>-1</real>"), "life"},
        {effectFile("life", "<real>1e9</real>"), "life"},
        {effectFile("life", "<string>2</string>"), "life"},
        {effectFile("startColorRed", "<real>1.5</real>"), "startColorRed"},
        {effectFile("maxParticles", "<integer>0</integer>"), "maxParticles"},
        {effectFile("maxParticles", "<integer>1000000</integer>"), "maxParticles"},
        {effectFile("maxParticles", "<real>5.5</real>"), "maxParticles"},
        {effectFile("duration", "<real>-0.5</real>"), "duration"},
        {effectFile("blendAdditive", "<integer>1</integer>"), "blendAdditive"},
        {effectFile("textureFileName", "<string></string>"), "textureFileName"},
        {effectFile("angle", "<dict></dict>"), "angle"},
        {effectFile("", "", "  <key>life</key><real>2</real>\n"), "life"},
        {effectFile("", "", "  <key>orphan</key>\n"), "orphan"},
        {"<dict><key>life</key><real>1</real></dict>", "plist"},
        {effectFile() + "<plist/>", "after"},
        {effectFile().substr(0, 300), "line"},
        {std::string(70 * 1024, ' ') + effectFile(), "KiB"},
    };
    for (const auto& c : cases) {
        try {
            ParticleConfig::parse(c.text, "particle/fx.plist");
            ADD_FAILURE() << "accepted a file that should mention " << c.mentions;
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // Searching backwards from position 0 can match at the very start alone, so this is a
            // starts-with test.
            EXPECT_EQ(what.rfind("particle/fx.plist: ", 0), 0u) << what;
            EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
        }
    }
}

// Gives each test its own folder, file lookup and headless app. Member order matters: files is
// built from temp's path, so temp must be declared first, and as members are destroyed in reverse,
// the app is gone before the folder is.
class ParticleSystemTest : public ::testing::Test {
  protected:
    ParticleSystemTest() : files(temp / "data") {
        files.setSearchPaths({temp.path(), PELORA_BINARY_DIR "/res", PELORA_SOURCE_DIR "/res"});
        fs::create_directories(temp / "particle");
    }
    // Successive calls overwrite the same fx.plist, so a test that makes several systems relies on
    // create() having read the file before it returns. The ofstream is a temporary: it is flushed
    // and closed at the end of its own statement, before create() looks for the file. The fixed
    // seed keeps runs repeatable.
    std::shared_ptr<ParticleSystem> make(const std::string& text, uint32_t seed = 7) {
        std::ofstream(temp / "particle" / "fx.plist") << text;
        return ParticleSystem::create(files, "particle/fx.plist", seed);
    }

    test::TempFolder temp;
    FileUtils files;
    test::HeadlessApp app;
};

// At 10 births a second, 0.25 s gives 2 particles and 1 s gives 10. The half-second effect ends at
// 5 and the crowded one is held at 3. Two more seconds bring the endless one to 30, while the
// ended one keeps its 5, because with a life of 50 s nothing dies here.
TEST_F(ParticleSystemTest, EmitsAtItsRateUntilItsDurationIsUp) {
    auto forever = make(effectFile());
    auto halfSecond = make(effectFile("duration", "<real>0.5</real>"));
    auto crowded = make(effectFile("maxParticles", "<integer>3</integer>"));
    app.scene().addChild(forever);
    app.scene().addChild(halfSecond);
    app.scene().addChild(crowded);
    app.frame(0);  // they start moving with the frame after they joined
    app.advance(0.25);
    EXPECT_EQ(forever->particleCount(), 2u);
    app.advance(0.75);
    EXPECT_EQ(forever->particleCount(), 10u) << "sixty steps of a sixtieth are one second";
    EXPECT_EQ(halfSecond->particleCount(), 5u);
    EXPECT_FALSE(halfSecond->isEmitting());
    EXPECT_EQ(crowded->particleCount(), 3u) << "never more than maxParticles";
    app.advance(2);
    EXPECT_EQ(forever->particleCount(), 30u);
    EXPECT_EQ(halfSecond->particleCount(), 5u);
}

TEST_F(ParticleSystemTest, ParticlesDieAfterTheirLife) {
    auto system = make(effectFile("life", "<real>0.5</real>"));
    app.scene().addChild(system);
    app.frame(0);
    app.advance(1.0);
    // Born every 0.1 s and living 0.5 s: five alive at any time.
    EXPECT_EQ(system->particleCount(), 5u);
    // Stopping ends the births but lets living particles run out. The youngest was born at about
    // 1.0 s and dies at about 1.5 s, so some must be left 0.49 s after the stop and none at 0.51
    // s.
    system->stopSystem();
    app.advance(0.49);
    EXPECT_GT(system->particleCount(), 0u);
    app.advance(0.02);
    EXPECT_EQ(system->particleCount(), 0u);
    EXPECT_FALSE(system->isActive());
}

TEST_F(ParticleSystemTest, AFinishedEffectStopsAskingForFrames) {
    auto renderer = test::headless(750, 1334);
    renderer->attach(app.director());
    auto burst = make(effectFile("duration", "<real>0.2</real>"));
    burst->setPosition(375, 667);
    app.scene().addChild(burst);
    app.frame();
    const uint64_t before = app.director().framesDrawn();
    app.advance(0.5);
    // Half a second is 30 steps of a sixtieth, with one drawn frame for each. Births ended at 0.2
    // s, but the two particles live for 50 s, so frames are still wanted.
    EXPECT_EQ(app.director().framesDrawn(), before + 30) << "every frame while it moves";
    EXPECT_EQ(burst->particleCount(), 2u);
    EXPECT_TRUE(app.director().needsFrame());

    // Two particles of half a second each.
    std::string shortLived = effectFile("life", "<real>0.5</real>");
    // effectFile() swaps one key, so the second change is made on the finished text. Duration is
    // the one field holding -1, and 15 is the length of the element cut out; both assumptions must
    // follow any change to the base value.
    shortLived.replace(shortLived.find("<real>-1</real>"), 15, "<real>0.2</real>");
    auto shortBurst = make(shortLived);
    // Its particles would live on for 50 s and keep the screen moving, so the first burst must go
    // before a still screen can be seen.
    burst->removeFromParent();
    app.scene().addChild(shortBurst);
    // The last birth is at about 0.2 s and that particle dies at about 0.7 s, so 0.8 s outlasts
    // the whole effect.
    app.advance(0.8);
    EXPECT_FALSE(shortBurst->isActive());
    app.frame();
    const uint64_t drawn = app.director().framesDrawn();
    EXPECT_FALSE(app.director().needsFrame());
    app.advance(1.0);
    EXPECT_EQ(app.director().framesDrawn(), drawn) << "a still screen is not drawn again";

    // Started again, it runs again.
    shortBurst->resetSystem();
    app.advance(0.1);
    EXPECT_GT(app.director().framesDrawn(), drawn);
    EXPECT_TRUE(shortBurst->isActive());
}

// The effect as it stands, drawn alone onto a clear picture.
TexturePtr picture(Renderer& renderer, const NodePtr& node) {
    return renderer.renderToPicture({node.get()}, Size(750, 900));
}

TEST_F(ParticleSystemTest, OneSeedGivesOneEffect) {
    auto renderer = test::headless(750, 900);
    std::shared_ptr<ParticleSystem> systems[] = {make(effectFile(), 7), make(effectFile(), 7),
                                                 make(effectFile(), 8)};
    for (auto& s : systems) {
        s->setPosition(375, 300);
        app.scene().addChild(s);
    }
    app.frame(0);
    app.advance(1.5);
    auto a = picture(*renderer, systems[0]);
    auto b = picture(*renderer, systems[1]);
    auto c = picture(*renderer, systems[2]);
    int same = 0, differ = 0, lit = 0;
    // Every second row and column is compared, 375 x 450 = 168750 pixels. The formula for same
    // below gives that number because width and height are both even. lit keeps two blank pictures
    // from passing as equal, and differ would catch a system that ignored its seed.
    for (int y = 0; y < a->height(); y += 2) {
        for (int x = 0; x < a->width(); x += 2) {
            same += a->pixelAt(x, y) == b->pixelAt(x, y) ? 1 : 0;
            differ += a->pixelAt(x, y) == c->pixelAt(x, y) ? 0 : 1;
            lit += a->pixelAt(x, y).a > 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(same, (a->width() / 2) * (a->height() / 2));
    EXPECT_GT(lit, 100) << "particles were drawn";
    EXPECT_GT(differ, 50) << "another seed, another shower";
}

TEST_F(ParticleSystemTest, TheConfettiShowerThrowsColouredBarsAndFadesThemOut) {
    auto shower = ParticleSystem::create(files, "particle/colorbar.plist");
    EXPECT_FALSE(shower->config().blendAdditive);
    shower->setPosition(375, 300);
    app.scene().addChild(shower);
    app.frame(0);
    auto renderer = test::headless(750, 900, {74, 35, 90, 255});
    const fs::path shots = PELORA_BINARY_DIR "/test-shots/particle";
    fs::create_directories(shots);
    double at = 0;
    // The moments count from the start, so the clock moves by their differences: 0.3, 0.7 and 1.5
    // s.
    for (const double moment : {0.3, 1.0, 2.5}) {
        app.advance(moment - at);
        at = moment;
        auto shot = renderer->renderToPicture({shower.get()}, Size(750, 900));
        Renderer::savePng(
            *shot, (shots / ("colorbar-" + std::to_string(int(moment * 10)) + ".png")).string());
        // Many colours: the bars take their own.
        std::set<int> hues;
        for (int y = 0; y < shot->height(); y += 3) {
            for (int x = 0; x < shot->width(); x += 3) {
                const Color4B p = shot->pixelAt(x, y);
                // Nearly opaque pixels with a wide spread between their strongest and weakest
                // channel count; greys and faint edges do not. Each channel is cut into four
                // levels, so (255, 128, 0) becomes 3 * 16 + 2 * 4 + 0 = 56 of 64 possible buckets,
                // and similar shades tend to share one.
                if (p.a > 200 && std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60)
                    hues.insert((p.r / 64) * 16 + (p.g / 64) * 4 + p.b / 64);
            }
        }
        EXPECT_GE(hues.size(), 5u) << "at " << moment << " s";
    }
    EXPECT_GT(shower->particleCount(), 80u);
}

}  // namespace
}  // namespace pelora
