/*
 * Renders small node trees off-screen and checks the resulting pixels, PNG files and cached
 * textures. Pictures are saved with savePng and read back with Texture::load, so the tests see
 * what a reader of the file would see. Rows of a picture count from the top while the design
 * counts from the bottom, so designPixel converts where a check is written in design coordinates.
 * The cache tests share a fixture that rebuilds its folders for each test, and the golden test
 * compares a frame with a stored picture or, when an environment variable asks for it, rewrites
 * that picture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/render/Label.h"
#include "platform/render/Sprite.h"
#include "platform/render/StencilClipNode.h"
#include "platform/render/TextureCache.h"
#include "tests/render/RenderTestSupport.h"

namespace pelora::test {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes that run at the same time apart. Within one process the same
// name gives the same folder, and an existing folder is reused with its contents, so callers use
// distinct names and remove the folder themselves.
fs::path scratchDir(const std::string& name) {
    fs::path dir =
        fs::temp_directory_path() / ("pelora-render-" + name + "-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
}

// A file that can't be opened gives an empty vector instead of an error, so check the size before
// indexing.
std::vector<unsigned char> readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Needs at + 3 to lie inside the vector. The upper bytes are widened to uint32_t before the shift
// because an int shifted left by 24 could run into the sign bit. A width of 341 is stored as 0, 0,
// 1, 85 and comes back as 256 + 85.
uint32_t bigEndian32(const std::vector<unsigned char>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

TEST(Picture, RenderToPictureWritesAnRgbaPngOfTheAskedSize) {
    auto renderer = headless();
    // The card copy sits at the origin; a half-transparent badge shows straight alpha.
    auto card = ColorNode::create({0, 0, 341, 449}, {255, 246, 233});
    card->addChild(ColorNode::create({0, 0, 20, 10}, {255, 0, 0}));
    // Ends exactly at the picture's far corner: 300 + 41 = 341 and 400 + 49 = 449.
    auto badge = ColorNode::create({300, 400, 41, 49}, {200, 100, 50});
    badge->setOpacity(128);
    // Its parent sits far away: only the node's own position counts in a picture.
    auto elsewhere = Node::create();
    elsewhere->setPosition(5000, 5000);
    elsewhere->addChild(badge);

    auto background = ColorNode::create({0, 0, 341, 449}, {0, 0, 0});
    background->setVisible(false);  // the picture starts transparent, not black
    // The list holds plain pointers, so the shared pointers above must stay in scope through the
    // call.
    auto picture = renderer->renderToPicture({background.get(), badge.get()}, Size(341, 449));
    EXPECT_EQ(picture->pixelAt(10, 10).a, 0) << "nothing drawn there: must stay transparent";
    // Row 28 from the top, inside the badge. Premultiplied colour would read about (100, 50, 25)
    // here, far outside the tolerance of 3.
    const Color4B straight = designPixel(*picture, 320, 420);
    EXPECT_TRUE(near(straight, {200, 100, 50, 128}, 3)) << describe(straight);

    picture = renderer->renderToPicture({card.get(), badge.get()}, Size(341, 449));
    const fs::path file = scratchDir("share") / "shareImage.png";
    Renderer::savePng(*picture, file.string());

    const auto bytes = readBytes(file);
    // The PNG signature (8 bytes) and the whole IHDR chunk (4 length, 4 type, 13 data, 4 checksum)
    // make 33 bytes. The assertion stops the test before the fixed offsets below could read past
    // the end of a short file.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "IHDR");
    EXPECT_EQ(bigEndian32(bytes, 16), 341u);
    EXPECT_EQ(bigEndian32(bytes, 20), 449u);
    EXPECT_EQ(bytes[24], 8) << "8 bits a channel";
    EXPECT_EQ(bytes[25], 6) << "colour type 6 is RGBA";

    auto reloaded = Texture::load(file.string(), "shareImage.png");
    EXPECT_TRUE(near(designPixel(*reloaded, 5, 5), {255, 0, 0, 255}))
        << "the bottom-left corner of the design is the picture's bottom-left";
    EXPECT_TRUE(near(designPixel(*reloaded, 100, 200), {255, 246, 233, 255}));
    fs::remove_all(file.parent_path());

    // Drawing a picture must leave the frame's own view alone.
    auto root = Node::create();
    // Lies in the top right corner of the 750 x 1334 design, well outside 341 x 449, so a view
    // left at the picture's size would lose it.
    root->addChild(ColorNode::create({740, 1324, 10, 10}, {0, 255, 0}));
    renderer->drawFrame(*root);
    EXPECT_TRUE(near(designPixel(*renderer->readFrame(), 745, 1329), {0, 255, 0, 255}));
}

// Two folders hold a picture of the same name and the second folder has one more. The widths 3, 5
// and 7 tell which file a lookup really loaded. GoogleTest builds a new fixture object for each
// test, so the cache starts empty every time.
class Cache : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = scratchDir("cache");
        fs::create_directories(dir / "update" / "HudLayer");
        fs::create_directories(dir / "packaged" / "HudLayer");
        writePicture(dir / "update" / "HudLayer" / "Icon.png", 3);
        writePicture(dir / "packaged" / "HudLayer" / "Icon.png", 5);
        writePicture(dir / "packaged" / "HudLayer" / "Other.png", 7);
        // The order of this list is the search order, update before packaged.
        cache.setResolver(
            TextureCache::folderResolver({(dir / "update").string(), (dir / "packaged").string()}));
    }
    // Runs even when an assertion ended the test early, so the folder doesn't stay behind.
    void TearDown() override { fs::remove_all(dir); }

    // Draws no nodes, because only the size of the file matters to the tests. The size must be
    // above zero, as renderToPicture rejects an empty picture.
    static void writePicture(const fs::path& file, int size) {
        auto renderer = headless(size, size);
        Renderer::savePng(*renderer->renderToPicture({}, Size(size, size)), file.string());
    }

    fs::path dir;
    TextureCache cache;
};

TEST_F(Cache, FirstFolderWinsAndEachPictureLoadsOnce) {
    auto icon = cache.texture("HudLayer/Icon.png");
    EXPECT_EQ(icon->width(), 3) << "the update folder comes before the packaged one";
    // Compares pointers, so a second load with equal pixels would still fail.
    EXPECT_EQ(cache.texture("HudLayer/Icon.png"), icon);
    EXPECT_EQ(cache.texture("HudLayer/Other.png")->width(), 7);
}

TEST_F(Cache, MissingOrEscapingNamesAreClearErrors) {
    // Joined to the update folder, the second name leads to a file that exists, so it can only
    // fail if the cache refuses to climb out of its folders.
    for (const char* name : {"HudLayer/Nope.png", "../packaged/HudLayer/Icon.png", ""}) {
        try {
            // A missing picture is reported in two ways: texture throws with the name in its
            // message, while findTexture returns null.
            cache.texture(name);
            ADD_FAILURE() << name << " was found";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
        }
        EXPECT_EQ(cache.findTexture(name), nullptr);
    }
    // Failed lookups must leave no entry behind.
    EXPECT_EQ(cache.textureCount(), 0u);
}

TEST_F(Cache, RemoveUnusedDropsOnlyWhatNoNodeShows) {
    auto shown = Sprite::create();
    // Asking for a frame loads its texture too, which is why both counts reach 2 below.
    shown->setFrame(cache.frame("HudLayer/Icon.png"));
    cache.frame("HudLayer/Other.png");  // loaded, then nothing keeps it
    ASSERT_EQ(cache.textureCount(), 2u);
    ASSERT_EQ(cache.frameCount(), 2u);

    // The result counts textures only: one frame goes along with the dropped texture and isn't
    // added.
    EXPECT_EQ(cache.removeUnusedTextures(), 1u);
    EXPECT_TRUE(cache.isCached("HudLayer/Icon.png"));
    EXPECT_FALSE(cache.isCached("HudLayer/Other.png"));
    EXPECT_EQ(cache.frameCount(), 1u);

    // The sprite was the last user of the icon, so the next sweep can take it.
    shown->clearTexture();
    EXPECT_EQ(cache.removeUnusedTextures(), 1u);
    EXPECT_EQ(cache.textureCount(), 0u);
    EXPECT_EQ(cache.frameCount(), 0u);
}

TEST(Picture, GeneratedPicturesAreFoundInThePackagedFolders) {
    // No resolver is set, so the lookup goes through the cache's default one.
    TextureCache cache;
    for (const char* name :
         {"HudLayer/SuccessIcon.png", "HudLayer/FailIcon.png", "HudLayer/MessageIcon.png",
          "HudLayer/LoadingIcon.png", "Image/PhotoLoading.png"}) {
        auto picture = cache.findTexture(name);
        ASSERT_NE(picture, nullptr) << name;
        EXPECT_GT(picture->width(), 0);
    }
}

// The fixture scene: a cream card with a title, a clipped strip of icons, a rotated
// faded icon and a round-stencilled photo, drawn at the window's half size.
NodePtr fixtureScene() {
    // Opaque and as large as the design, so the clear colour can't show through.
    auto root = ColorNode::create({0, 0, 750, 1334}, {255, 246, 233});
    auto card = ColorNode::create({75, 700, 600, 500}, {255, 255, 255});
    root->addChild(card);
    auto title = Label::create("抓娃娃啦！欢迎来到 Pelora 娃娃机", 40, 520);
    title->setColor({75, 44, 94});
    title->setPosition(40, 340);
    card->addChild(title);

    // Positions nest: (40, 40) in the card, which starts at (75, 700), is (115, 740) in the
    // design.
    auto strip = ClipNode::create({40, 40, 400, 120});
    card->addChild(strip);
    strip->addChild(ColorNode::create({0, 0, 400, 120}, {255, 111, 145}));
    const char* icons[] = {"HudLayer/SuccessIcon.png", "HudLayer/FailIcon.png",
                           "HudLayer/MessageIcon.png", "HudLayer/LoadingIcon.png",
                           "HudLayer/SuccessIcon.png"};
    // The positions run 60, 170, 280, 390 and 500 in a strip 400 wide, so the last icons sit near
    // or beyond its right edge, where the clip matters.
    for (int i = 0; i < 5; ++i) {
        auto icon = Sprite::create(icons[i]);
        icon->setPosition(60.0f + 110.0f * i, 60);
        strip->addChild(icon);
    }

    auto tilted = Sprite::create("HudLayer/MessageIcon.png");
    tilted->setPosition(560, 100);
    tilted->setRotation(30);
    tilted->setScale(1.5f);
    tilted->setOpacity(160);
    card->addChild(tilted);

    // The default avatar cut round by the avatar stencil, beside the photo placeholder.
    auto avatar = StencilClipNode::create(Sprite::create("DollRoom/case_head.png"));
    // The stencil is a node apart from the clipped children, so it and the picture inside are
    // scaled separately by the same 1.5.
    avatar->stencil()->setScale(1.5f);
    avatar->setPosition(250, 450);
    auto bunny = Sprite::create("doll_img/touxiang.png");
    bunny->setScale(1.5f);
    avatar->addChild(bunny);
    auto placeholder = Sprite::create("Image/PhotoLoading.png");
    placeholder->setPosition(500, 450);
    root->addChild(placeholder);
    root->addChild(avatar);
    return root;
}

TEST(Picture, FixtureSceneMatchesTheExpectedPicture) {
    Renderer::Options options;  // the 375 x 667 window, off-screen
    auto renderer = Renderer::createHeadless(options);
    auto scene = fixtureScene();
    renderer->drawFrame(*scene);
    auto frame = renderer->readFrame();

    const fs::path golden = fs::path(PELORA_SOURCE_DIR) / "tests/render/golden/fixture.png";
    const fs::path actual = fs::path(PELORA_BINARY_DIR) / "tests/render/fixture-actual.png";
    fs::create_directories(actual.parent_path());
    // Saved before any check, so a failed run leaves a picture to compare with the golden one.
    Renderer::savePng(*frame, actual.string());
    // Setting the variable to any value is enough. The test then reports itself as skipped, since
    // a picture compared with itself proves nothing.
    if (std::getenv("PELORA_UPDATE_GOLDEN") != nullptr) {
        Renderer::savePng(*frame, golden.string());
        GTEST_SKIP() << "wrote " << golden;
    }
    ASSERT_TRUE(fs::exists(golden))
        << "no expected picture; run with PELORA_UPDATE_GOLDEN=1 to write " << golden;
    auto expected = Texture::load(golden.string(), "fixture.png");
    // The loops below use the frame's size to index both pictures, so a mismatch must stop the
    // test here.
    ASSERT_EQ(expected->width(), frame->width());
    ASSERT_EQ(expected->height(), frame->height());

    // Every pixel within a rounding's worth of the expected one. Anti-aliased edges may move
    // by a shade between library versions, so a pixel on an edge of the expected picture
    // (one whose neighbour differs from it clearly) may be further off, but only a few of
    // them and never by a shape's worth.
    constexpr int kTolerance = 3;
    constexpr int kEdgeTolerance = 24;
    // 375 * 667 / 500 comes to 500 pixels, about 0.2 percent of the frame.
    const int edgeAllowance = frame->width() * frame->height() / 500;
    // Looks only at the expected picture, so a wrongly drawn shape can't excuse itself by making
    // its own edge. A neighbour counts when some channel differs by more than 48. White beside
    // pink (255, 111, 145) is an edge, but white beside cream (255, 246, 233) differs by 22 at
    // most and isn't. Neighbours outside the picture are skipped.
    auto onEdge = [&](int x, int y) {
        const Color4B here = expected->pixelAt(x, y);
        for (auto [dx, dy] : {std::pair{-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < frame->width() && ny < frame->height() &&
                !near(expected->pixelAt(nx, ny), here, 2 * kEdgeTolerance))
                return true;
        }
        return false;
    };
    // The bounds start inside out, so the first differing pixel sets all four.
    int differing = 0, edgeShades = 0, minX = frame->width(), minY = frame->height(), maxX = -1,
        maxY = -1;
    int firstX = 0, firstY = 0;
    for (int y = 0; y < frame->height(); ++y) {
        for (int x = 0; x < frame->width(); ++x) {
            const Color4B got = frame->pixelAt(x, y), want = expected->pixelAt(x, y);
            if (near(got, want, kTolerance))
                continue;
            // Both conditions are needed: 10 off on a flat area counts as differing, and so does
            // 30 off on an edge.
            if (near(got, want, kEdgeTolerance) && onEdge(x, y)) {
                ++edgeShades;
                continue;
            }
            if (differing++ == 0) {
                firstX = x;
                firstY = y;
            }
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
    }
    EXPECT_LE(edgeShades, edgeAllowance)
        << edgeShades << " edge pixels differ by more than " << kTolerance << "; compare " << actual
        << " with " << golden;
    EXPECT_EQ(differing, 0) << differing << " pixels differ by more than " << kTolerance
                            << " (off an edge) or " << kEdgeTolerance << ", within x " << minX
                            << ".." << maxX << ", y " << minY << ".." << maxY
                            << " (from the top); the first, at (" << firstX << ", " << firstY
                            << "), should be " << describe(expected->pixelAt(firstX, firstY))
                            << " but is " << describe(frame->pixelAt(firstX, firstY))
                            << ". Compare " << actual << " with " << golden;
}

}  // namespace
}  // namespace pelora::test

namespace pelora::test {
namespace {

TEST(Picture, ScaledPicturesHaveNoDarkFringe) {
    // A red square in a clear (black, alpha 0) border, as SVG exports come out.
    auto maker = headless(8, 8);
    // Leaves a clear border two pixels wide on each side for the scaling to blend with.
    auto square = ColorNode::create({2, 2, 4, 4}, {255, 0, 0});
    const fs::path file = scratchDir("fringe") / "square.png";
    Renderer::savePng(*maker->renderToPicture({square.get()}, Size(8, 8)), file.string());

    auto sprite = Sprite::create(Texture::load(file.string(), "square.png"));
    sprite->setAnchorPoint({0, 0});
    // 8 * 12.5 fills the 100 pixel frame from its corner, with the square between 25 and 75.
    sprite->setScale(12.5f);
    auto renderer = headless(100, 100, {255, 255, 255, 255});
    renderer->drawFrame(*sprite);
    auto frame = renderer->readFrame();
    // Red over white keeps full red everywhere; any black mixed in at the edge lowers it.
    int darkest = 255;
    for (int y = 0; y < frame->height(); ++y) {
        for (int x = 0; x < frame->width(); ++x) {
            darkest = std::min<int>(darkest, frame->pixelAt(x, y).r);
        }
    }
    // An edge pixel halfway between red and clear black would be (127, 0, 0) at half alpha, which
    // over white gives a red of about 191.
    EXPECT_GE(darkest, 250);
    // An all-white frame would pass the check above, so this one proves the sprite was drawn.
    EXPECT_TRUE(near(frame->pixelAt(50, 50), {255, 0, 0, 255})) << "the square itself";
    fs::remove_all(file.parent_path());
}

}  // namespace
}  // namespace pelora::test
