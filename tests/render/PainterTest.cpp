/*
 * Draws small node trees with a headless renderer and checks the result as draw-call counts, as
 * recorded draws or as pixels read back. Two coordinate systems meet here: nodes and designPixel()
 * have y going up from the bottom, while picture rows, draw records and pixelAt() have y going
 * down from the top. makePicture() supplies white pictures whose alpha follows a function, so a
 * test knows exactly where a sprite or stencil is opaque. A frame must be drawn before its pixels
 * or count are read, and the draw-call count covers the last frame alone.
 */
#include <gtest/gtest.h>

#include "platform/render/Label.h"
#include "platform/render/Painter.h"
#include "platform/render/Sprite.h"
#include "platform/render/StencilClipNode.h"
#include "platform/render/Texture.h"
#include "tests/render/RenderTestSupport.h"

#include <SDL.h>

namespace pelora::test {
namespace {

constexpr Color3B kRed{255, 0, 0};
constexpr Color3B kGreen{0, 255, 0};
constexpr Color3B kBlue{0, 0, 255};

// A picture made in memory: `alpha(x, y)` per pixel (y from the top), white.
template <typename AlphaFn>
TexturePtr makePicture(int w, int h, AlphaFn alpha) {
    // RGBA32 is SDL's name for the byte order R, G, B, A on any machine, which is what lets the
    // loop write the channels byte by byte.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < h; ++y) {
        // Rows are stepped by pitch, in bytes, because a surface row may be longer than w * 4.
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < w; ++x) {
            row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
            row[x * 4 + 3] = alpha(x, y);
        }
    }
    return std::make_shared<Texture>(s, "test picture");
}

// One coloured rectangle for a 200 x 100 output: its frame in design units (y up), its rotation in
// degrees, and the number of draws it should cost.
struct CullCase {
    const char* what;
    Rect frame;
    float rotation;
    int drawCalls;
};

class Culling : public ::testing::TestWithParam<CullCase> {};

// The root is a plain Node that draws nothing itself, so the count belongs to the one ColorNode.
TEST_P(Culling, OnlyWhatCanBeSeenCostsADrawCall) {
    const CullCase& c = GetParam();
    auto renderer = headless(200, 100);
    auto root = Node::create();
    auto node = ColorNode::create(c.frame, kRed);
    node->setRotation(c.rotation);
    root->addChild(node);
    renderer->drawFrame(*root);
    EXPECT_EQ(renderer->painter().drawCalls(), c.drawCalls) << c.what;
}

// The misses lie close to the edges: x 201 starts one unit past the right edge, and y 100 only
// touches the top one. An empty width costs no draw even inside the output. A position of 1e12
// does not fit in an int, so it has to be rejected before any conversion to whole pixels. Test
// names use the index because GoogleTest allows no spaces in them, as the descriptions have.
INSTANTIATE_TEST_SUITE_P(
    Render, Culling,
    ::testing::Values(CullCase{"inside", {10, 10, 20, 20}, 0, 1},
                      CullCase{"right of the output", {201, 10, 20, 20}, 0, 0},
                      CullCase{"below the output", {10, -40, 20, 20}, 0, 0},
                      CullCase{"above the output", {10, 100, 20, 20}, 0, 0},
                      CullCase{"straddling the left edge", {-10, 10, 20, 20}, 0, 1},
                      // Rotated 45 degrees about its bottom-left corner, a square just left
                      // of the output swings its corner into view.
                      CullCase{"rotated into view", {-12, 40, 20, 20}, 45, 1},
                      CullCase{"empty", {10, 10, 0, 20}, 0, 0},
                      CullCase{"flung far away", {1e12f, -1e12f, 20, 20}, 0, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Render, ClippedPanelSkipsChildrenOutsideItsRectangle) {
    auto renderer = headless(400, 400);
    auto root = Node::create();
    auto panel = ClipNode::create({0, 0, 100, 100});
    root->addChild(panel);
    panel->addChild(ColorNode::create({10, 10, 20, 20}, kRed));     // inside the panel
    panel->addChild(ColorNode::create({150, 10, 20, 20}, kGreen));  // on screen, outside it
    auto offscreen = ClipNode::create({500, 0, 100, 100});
    root->addChild(offscreen);
    offscreen->addChild(ColorNode::create({-450, 10, 20, 20}, kBlue));  // on screen, clipped

    // Only the red square is drawn. The green one starts at x 150, past the panel's right edge at
    // 100. The blue one would land at 500 - 450 = 50, on the output, but its panel starts at 500,
    // beyond the 400-wide output, so nothing of it can show.
    renderer->drawFrame(*root);
    EXPECT_EQ(renderer->painter().drawCalls(), 1);
    auto frame = renderer->readFrame();
    EXPECT_TRUE(near(designPixel(*frame, 20, 20), {255, 0, 0, 255}));
    EXPECT_TRUE(near(designPixel(*frame, 160, 20), {0, 0, 0, 255}));
    EXPECT_TRUE(near(designPixel(*frame, 60, 20), {0, 0, 0, 255}));
}

TEST(Render, ClipCutsAPartlyVisibleChild) {
    auto renderer = headless(200, 200);
    auto root = Node::create();
    auto panel = ClipNode::create({50, 50, 50, 50});
    root->addChild(panel);
    // In output terms the child covers 30 to 90 on both axes, and the panel leaves 50 to 90 of it.
    // The probes at 45 lie inside the child, so black there comes from the clip and not from an
    // absence of content.
    panel->addChild(ColorNode::create({-20, -20, 60, 60}, kRed));
    renderer->drawFrame(*root);
    auto frame = renderer->readFrame();
    EXPECT_TRUE(near(designPixel(*frame, 55, 55), {255, 0, 0, 255}));
    EXPECT_TRUE(near(designPixel(*frame, 45, 55), {0, 0, 0, 255})) << "left of the panel";
    EXPECT_TRUE(near(designPixel(*frame, 55, 45), {0, 0, 0, 255})) << "below the panel";
}

TEST(Render, NegativeZDrawsUnderTheParentAndOpacityCascades) {
    auto renderer = headless(200, 200);
    auto root = Node::create();
    auto parent = ColorNode::create({0, 0, 100, 100}, kRed);
    root->addChild(parent);
    parent->addChild(ColorNode::create({0, 0, 50, 50}, kGreen), -1);  // hidden by the parent
    parent->addChild(ColorNode::create({50, 50, 50, 50}, kBlue), 1);  // over it

    auto faded = ColorNode::create({120, 0, 60, 60}, kRed);
    faded->setOpacity(128);
    root->addChild(faded);
    faded->addChild(ColorNode::create({0, 0, 30, 30}, {255, 255, 255}));  // 255 of 128

    auto hidden = ColorNode::create({120, 120, 60, 60}, kGreen);
    hidden->setVisible(false);
    // This child is visible in its own right, so its absence shows that hiding a node skips the
    // whole subtree.
    hidden->addChild(ColorNode::create({0, 0, 30, 30}, kBlue));
    root->addChild(hidden);

    renderer->drawFrame(*root);
    auto frame = renderer->readFrame();
    EXPECT_TRUE(near(designPixel(*frame, 25, 25), {255, 0, 0, 255}))
        << describe(designPixel(*frame, 25, 25));
    EXPECT_TRUE(near(designPixel(*frame, 75, 75), {0, 0, 255, 255}));
    // The child at full opacity under a half-transparent parent shows at half: white
    // over (half red over black) comes out (192, 128, 128) rather than white.
    const Color4B child = designPixel(*frame, 130, 10);
    EXPECT_TRUE(near(child, {192, 128, 128, 255}, 4)) << describe(child);
    EXPECT_TRUE(near(designPixel(*frame, 150, 150), {0, 0, 0, 255})) << "invisible subtree";
    // The red parent, its green and blue children, the faded square and its white child. The green
    // one is completely covered yet still counts, because culling looks at bounds and not at what
    // lies on top; the hidden pair costs nothing.
    EXPECT_EQ(renderer->painter().drawCalls(), 5);
}

// What reaches the output, draw for draw, in output pixels (y down from the top of a
// 200 x 200 output); what a stencil draws into its layers is left out, its finished cut in.
TEST(Render, RecordingKeepsEveryDrawThatReachesTheOutput) {
    using Kind = Painter::DrawRecord::Kind;
    auto renderer = headless(200, 200);
    auto root = Node::create();
    root->addChild(ColorNode::create({10, 10, 20, 20}, kRed));
    auto sprite = Sprite::create(makePicture(10, 10, [](int, int) -> uint8_t { return 255; }));
    sprite->setAnchorPoint({0, 0});
    sprite->setPosition(50, 20);
    sprite->setColor(kGreen);
    sprite->setOpacity(128);
    root->addChild(sprite);
    auto clip = ClipNode::create({100, 100, 50, 50});
    // Reaches 10 units past the clip's left edge, so the record can show whether a clipped draw
    // keeps its full rectangle.
    clip->addChild(ColorNode::create({-10, 0, 30, 10}, kBlue));
    root->addChild(clip);
    auto turned = ColorNode::create({60, 100, 20, 20}, kRed);
    turned->setRotation(30);
    root->addChild(turned);
    auto stencil = Sprite::create(makePicture(20, 20, [](int, int) -> uint8_t { return 255; }));
    // The sprite is centred on this point, so the 20 x 20 stencil covers (0, 0) to (20, 20) of the
    // cut node, exactly the area of its content.
    stencil->setPosition(10, 10);
    auto cut = StencilClipNode::create(stencil);
    cut->setPosition(150, 150);
    cut->addChild(ColorNode::create({0, 0, 20, 20}, kBlue));
    root->addChild(cut);

    std::vector<Painter::DrawRecord> records;
    renderer->painter().setRecording(&records);
    renderer->drawFrame(*root);
    // The painter writes through a pointer to the local vector, so recording is switched off
    // before the vector is examined.
    renderer->painter().setRecording(nullptr);

    ASSERT_EQ(records.size(), 5u);
    const Painter::PixelRect whole{0, 0, 200, 200};
    struct Expected {
        Kind kind;
        Rect dest;
        Color4B color;
        Painter::PixelRect clip;
    };
    // Design y is turned over: the first square spans 10 to 30 from the bottom, so its top is at
    // 200 - 30 = 170. The clipped child keeps its uncut rectangle, x 100 - 10 = 90 and width 30,
    // and the cutting is left to the clip, whose top is at 200 - 150 = 50. The stencilled content
    // arrives as a single white copy, its blue already in the finished picture.
    const Expected expected[] = {
        {Kind::fill, {10, 170, 20, 20}, {255, 0, 0, 255}, whole},
        {Kind::copy, {50, 170, 10, 10}, {0, 255, 0, 128}, whole},
        {Kind::fill, {90, 90, 30, 10}, {0, 0, 255, 255}, {100, 50, 50, 50}},
        {Kind::triangles, {}, {255, 0, 0, 255}, whole},
        {Kind::copy, {150, 30, 20, 20}, {255, 255, 255, 255}, whole},
    };
    for (size_t i = 0; i < records.size(); ++i) {
        const Painter::DrawRecord& r = records[i];
        const Expected& e = expected[i];
        SCOPED_TRACE("draw " + std::to_string(i));
        EXPECT_EQ(r.kind, e.kind);
        // A rotated square has no upright rectangle to compare; its corners are checked further
        // down.
        if (e.kind != Kind::triangles) {
            EXPECT_EQ(r.dest, e.dest);
        }
        EXPECT_EQ(r.color, e.color);
        EXPECT_EQ(r.clip.x, e.clip.x);
        EXPECT_EQ(r.clip.y, e.clip.y);
        EXPECT_EQ(r.clip.w, e.clip.w);
        EXPECT_EQ(r.clip.h, e.clip.h);
    }
    EXPECT_EQ(records[0].texture, nullptr);
    EXPECT_NE(records[1].texture, nullptr);
    EXPECT_EQ(records[1].source.w, 10);
    EXPECT_EQ(records[1].source.h, 10);
    // The turned square's corner at its origin.
    EXPECT_NEAR(records[3].corners[3].x, 60, 0.01);
    EXPECT_NEAR(records[3].corners[3].y, 100, 0.01);
    if (!renderer->painter().masksOnGpu()) {
        // The CPU cut is a picture of its own, held by the record.
        ASSERT_TRUE(records[4].keep);
        EXPECT_EQ(records[4].keep->width(), 20);
    }

    // Stopped, the next frame adds nothing.
    renderer->drawFrame(*root);
    EXPECT_EQ(records.size(), 5u);
}

TEST(Render, StencilShowsContentOnlyWhereTheStencilHasAnyOpacity) {
    auto renderer = headless(200, 200);
    auto root = Node::create();
    // Left half of the stencil opaque, a column of alpha 1 in the right half, rest clear.
    auto stencilPicture = makePicture(
        100, 100, [](int x, int) -> uint8_t { return x < 50 ? 255 : (x == 80 ? 1 : 0); });
    auto stencil = Sprite::create(stencilPicture);
    stencil->setPosition(50, 50);  // centred: covers (0, 0)..(100, 100) of the clip node
    auto clip = StencilClipNode::create(stencil);
    clip->setPosition(50, 50);
    root->addChild(clip);
    // With the clip node at (50, 50) this covers 0 to 200 on both axes, the whole output, so a
    // black probe can only be the stencil's doing.
    clip->addChild(ColorNode::create({-50, -50, 200, 200}, kRed));  // wider than the stencil

    renderer->drawFrame(*root);
    auto frame = renderer->readFrame();
    struct Probe {
        int x, y;
        Color4B expected;
        const char* what;
    };
    // Probe positions are stencil positions plus 50. Column 49, the last opaque one, is at x 99,
    // and the top row at y 149. The column with alpha 1 is at 50 + 80 = 130, and shows the content
    // at full strength: the stencil's alpha decides whether content shows, not how strongly.
    const Probe probes[] = {
        {60, 60, {255, 0, 0, 255}, "under the opaque half"},
        {99, 149, {255, 0, 0, 255}, "last opaque column, top row"},
        {120, 100, {0, 0, 0, 255}, "under the clear half"},
        {130, 60, {255, 0, 0, 255}, "under the faint column (alpha 1)"},
        {40, 100, {0, 0, 0, 255}, "content outside the stencil"},
        {60, 160, {0, 0, 0, 255}, "content above the stencil"},
    };
    for (const Probe& p : probes) {
        const Color4B got = designPixel(*frame, p.x, p.y);
        EXPECT_TRUE(near(got, p.expected)) << p.what << ": " << describe(got);
    }
}

TEST(Render, StencilContentKeepsItsOpacity) {
    auto renderer = headless(100, 100, {0, 0, 255, 255});
    auto root = Node::create();
    auto stencil = Sprite::create(makePicture(50, 50, [](int, int) -> uint8_t { return 255; }));
    stencil->setAnchorPoint({0, 0});
    auto clip = StencilClipNode::create(stencil);
    root->addChild(clip);
    auto content = ColorNode::create({0, 0, 50, 50}, kRed);
    content->setOpacity(128);
    clip->addChild(content);
    renderer->drawFrame(*root);
    const Color4B got = designPixel(*renderer->readFrame(), 10, 10);
    // Red at 128/255 over the blue background gives red 128 and blue 255 * 127/255 = 127. The
    // opaque stencil cuts the content without making it solid.
    EXPECT_TRUE(near(got, {128, 0, 127, 255}, 4)) << describe(got);
}

TEST(Render, TextureOutlivesTheRendererThatFirstDrewIt) {
    auto picture = makePicture(10, 10, [](int, int) -> uint8_t { return 255; });
    auto sprite = Sprite::create(picture);
    sprite->setPosition(10, 10);
    for (int round = 0; round < 2; ++round) {
        // The renderer dies at the end of each round while the texture lives on in the sprite. The
        // second round therefore fails if the texture still relies on anything that belonged to
        // the first renderer.
        auto renderer = headless(20, 20);
        renderer->drawFrame(*sprite);
        EXPECT_TRUE(near(designPixel(*renderer->readFrame(), 10, 10), {255, 255, 255, 255}))
            << "round " << round;
    }
}

TEST(Render, SpriteDrawsItsPictureUprightAndTinted) {
    // Top half red, bottom half clear: the picture's top row must land at the top.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 4, 4, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 4; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < 4; ++x) {
            // The same value fills all four channels, so the lower rows are transparent and the
            // upper ones white, ready to take the tint.
            const uint8_t v = y < 2 ? 255 : 0;
            row[x * 4 + 0] = v;
            row[x * 4 + 1] = v;
            row[x * 4 + 2] = v;
            row[x * 4 + 3] = v;
        }
    }
    auto sprite = Sprite::create(std::make_shared<Texture>(s, "halves"));
    // Scales the 4 x 4 picture to 40 x 40, which fills the output once centred on (20, 20).
    // Picture rows 0 and 1 then cover design y 20 to 40, so the probe at 35 must be green and the
    // one at 5 must be background.
    sprite->setScale(10);
    sprite->setPosition(20, 20);
    sprite->setColor({0, 255, 0});
    auto renderer = headless(40, 40);
    renderer->drawFrame(*sprite);
    auto frame = renderer->readFrame();
    // The content size is that of the picture; the scale of 10 does not enter into it.
    EXPECT_EQ(sprite->contentSize(), Size(4, 4));
    EXPECT_TRUE(near(designPixel(*frame, 20, 35), {0, 255, 0, 255}))
        << describe(designPixel(*frame, 20, 35));
    EXPECT_TRUE(near(designPixel(*frame, 20, 5), {0, 0, 0, 255}));
}

TEST(Render, WindowSizedOutputFollowsTheResolutionPolicy) {
    // 375 x 667 is taller than 1.34, so the design height fills it at half scale.
    Renderer::Options options;
    // The default options give a 375 x 667 output. Its ratio is 667 / 375 = 1.78, and the scale is
    // 667 / 1334 = 0.5.
    auto renderer = Renderer::createHeadless(options);
    auto root = Node::create();
    root->addChild(ColorNode::create({700, 1284, 50, 50}, kRed));  // the design's top-right
    renderer->drawFrame(*root);
    auto frame = renderer->readFrame();
    EXPECT_EQ(frame->width(), 375);
    EXPECT_EQ(frame->height(), 667);
    // Pixel (362, 12) is inside the red square: at half scale the square fills the 25 x 25 pixels
    // in the top-right corner, x 350 to 375 and y 0 to 25.
    EXPECT_TRUE(near(frame->pixelAt(362, 12), {255, 0, 0, 255}))
        << describe(frame->pixelAt(362, 12));
    const Vec2 design = renderer->pixelToDesign({362, 12});
    // Undoes the scale and the flip: 362 / 0.5 = 724 and (667 - 12) / 0.5 = 1310. Half a pixel is
    // one design unit, so the tolerance admits either a pixel's corner or its centre.
    EXPECT_NEAR(design.x, 724, 1);
    EXPECT_NEAR(design.y, 1310, 1);
}

}  // namespace
}  // namespace pelora::test

namespace pelora::test {
namespace {

// Templates (a row, a card) are cloned once per item, so a clone must draw exactly like
// its original and then live its own life.
TEST(Render, ClonesDrawLikeTheirOriginalAndStayIndependent) {
    auto original = Node::create();
    auto picture = makePicture(20, 20, [](int x, int) -> uint8_t { return x < 10 ? 255 : 0; });
    auto sprite = Sprite::create(picture);
    sprite->setPosition(20, 20);
    sprite->setColor(kGreen);
    original->addChild(sprite);
    auto label = Label::create("娃娃", 20);
    label->setPosition(40, 10);
    original->addChild(label);
    // A second sprite with the same picture: the texture is shared, while the stencil is a node of
    // its own.
    auto clip = StencilClipNode::create(Sprite::create(picture));
    clip->setPosition(90, 20);
    clip->addChild(ColorNode::create({-10, -10, 20, 20}, kRed));
    original->addChild(clip);

    NodePtr copy = original->clone();
    auto renderer = headless(120, 40);
    renderer->drawFrame(*original);
    auto before = renderer->readFrame();
    // Both trees go through the same renderer, one after the other, so a pixel that differs must
    // come from the clone and not from the output's set-up.
    renderer->drawFrame(*copy);
    auto cloned = renderer->readFrame();
    int differing = 0;
    for (int y = 0; y < before->height(); ++y) {
        for (int x = 0; x < before->width(); ++x) {
            differing += near(before->pixelAt(x, y), cloned->pixelAt(x, y)) ? 0 : 1;
        }
    }
    EXPECT_EQ(differing, 0);
    // The sprite, the label; the stencilled content, the stencil, and their result.
    EXPECT_EQ(renderer->painter().drawCalls(), 5);

    // Children come back in the order they were added: sprite, label, clip. The cast also shows
    // that the clone kept the child's real type and is not a plain Node.
    auto copiedLabel = std::dynamic_pointer_cast<Label>(copy->children()[1]);
    ASSERT_NE(copiedLabel, nullptr);
    // Changed only after the pictures have been compared; a text shared between the two labels
    // would show up in the original.
    copiedLabel->setString("抓到了娃娃");
    EXPECT_EQ(label->string(), "娃娃");
    auto copiedClip = std::dynamic_pointer_cast<StencilClipNode>(copy->children()[2]);
    ASSERT_NE(copiedClip, nullptr);
    EXPECT_NE(copiedClip->stencil(), clip->stencil()) << "the stencil must be copied too";
}

}  // namespace
}  // namespace pelora::test

namespace pelora::test {
namespace {

TEST(Render, NestedStencilsShowOnlyWhereBothAreOpaque) {
    auto renderer = headless(100, 100);
    auto leftHalf = Sprite::create(
        makePicture(100, 100, [](int x, int) -> uint8_t { return x < 50 ? 255 : 0; }));
    // The picture's y counts from the top, so its opaque rows y < 50 cover design y 50 to 100.
    auto topHalf = Sprite::create(
        makePicture(100, 100, [](int, int y) -> uint8_t { return y < 50 ? 255 : 0; }));
    leftHalf->setAnchorPoint({0, 0});
    topHalf->setAnchorPoint({0, 0});
    auto outer = StencilClipNode::create(leftHalf);
    auto inner = StencilClipNode::create(topHalf);
    // Blue fills the outer clip beneath the inner one, so places where only the inner stencil cuts
    // show blue, not background. That tells the effects of the two stencils apart.
    outer->addChild(ColorNode::create({0, 0, 100, 100}, kBlue));  // under the inner clip
    outer->addChild(inner);
    inner->addChild(ColorNode::create({0, 0, 100, 100}, kRed));

    renderer->drawFrame(*outer);
    auto frame = renderer->readFrame();
    struct Probe {
        int x, y;
        Color4B expected;
        const char* what;
    };
    // One probe in the middle of each quarter. Red at the top right would mean that the inner clip
    // had replaced the outer one instead of adding to it.
    const Probe probes[] = {
        {25, 75, {255, 0, 0, 255}, "top left: both stencils"},
        {25, 25, {0, 0, 255, 255}, "bottom left: the outer stencil only"},
        {75, 75, {0, 0, 0, 255}, "top right: the inner stencil only"},
        {75, 25, {0, 0, 0, 255}, "bottom right: neither"},
    };
    for (const Probe& p : probes) {
        const Color4B got = designPixel(*frame, p.x, p.y);
        EXPECT_TRUE(near(got, p.expected)) << p.what << ": " << describe(got);
    }
}

}  // namespace
}  // namespace pelora::test
