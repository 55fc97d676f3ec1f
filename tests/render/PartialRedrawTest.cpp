/*
 * Checks that redrawing only the changed parts of a frame gives the same picture as drawing it
 * whole, and that the changed parts are found correctly. The first test applies a chain of changes
 * to one scene and compares the output of two renderers after each. The second counts redrawn
 * pixels to see when a whole frame is forced. The last needs no renderer: it hands frameDamage two
 * hand-made lists of draw records and compares the areas it marks.
 */
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/render/FrameDamage.h"
#include "platform/render/Label.h"
#include "platform/render/Renderer.h"
#include "platform/render/Sprite.h"
#include "platform/render/StencilClipNode.h"
#include "platform/render/TextureCache.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "tests/render/RenderTestSupport.h"

namespace pelora {
namespace {

using test::ClipNode;
using test::ColorNode;
using PixelRect = Painter::PixelRect;

// The worst difference of any channel of any pixel between two pictures of one size.
int worstDifference(const Texture& a, const Texture& b, int* atX, int* atY) {
    // The scan follows the size of the first picture and reads the second at the same places, so
    // both must be equally large. The position is written only when a larger difference turns up:
    // equal pictures leave it as the caller set it, and among equal differences the first one
    // found stays.
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const Color4B p = a.pixelAt(x, y), q = b.pixelAt(x, y);
            const int d = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                                    std::abs(p.a - q.a)});
            if (d > worst) {
                worst = d;
                *atX = x;
                *atY = y;
            }
        }
    }
    return worst;
}

// The two kinds of renderer differ in the partial flag alone, so size or clear colour cannot
// explain a difference between their pictures.
std::unique_ptr<Renderer> windowSized(bool partial) {
    // The window's own geometry: the design at half size, so nearly every picture is scaled.
    Renderer::Options options;
    options.width = 375;
    options.height = 667;
    options.clearColor = {255, 246, 233, 255};
    auto renderer = Renderer::createHeadless(options);
    renderer->setPartialRedraw(partial);
    return renderer;
}

// One scene drawn after every change by two renderers: one redrawing only what changed over
// its last frame, one drawing every frame whole. Their pictures must agree.
TEST(PartialRedraw, EveryKindOfChangeLeavesThePixelsOfAFullRedraw) {
    Director director(Size(375, 667));
    auto scene = Scene::create();
    director.runWithScene(scene);

    auto background = Sprite::create("DesktopVideo/Background.png");
    background->setAnchorPoint({0, 0});
    scene->addChild(background);
    auto sprite = Sprite::create("HudLayer/SuccessIcon.png");
    sprite->setPosition(300, 700);
    sprite->setScale(1.37f);  // an odd scale: the scaled copy lands on fractions of a pixel
    scene->addChild(sprite);
    auto label = Label::create("抓娃娃", 28);
    label->setPosition(200, 1000);
    scene->addChild(label);
    auto node = ColorNode::create(Rect(80, 300, 120, 90), {40, 120, 220});
    // Partly transparent on purpose of the check: painting it again over its own old pixels,
    // without first restoring what lies beneath, would change the blended colour.
    node->setOpacity(180);
    scene->addChild(node);
    // Made here but left out of the scene until the step that adds it; the later steps move and
    // then remove this same node.
    auto child = ColorNode::create(Rect(10, 10, 30, 30), {250, 200, 0});
    // A list's clip cutting scaled pictures, as the chat and the lobby's lists do.
    auto list = ClipNode::create(Rect(400, 200, 260, 300));
    scene->addChild(list);
    std::vector<std::shared_ptr<Sprite>> rows;
    for (int i = 0; i < 4; ++i) {
        auto row = Sprite::create("Image/PhotoLoading.png");
        row->setAnchorPoint({0, 0});
        row->setScale(0.83f);
        // Rows run from (-20.5, -60.25) to (18.5, 224.75), so the first begins outside the list's
        // corner and the fractions keep scaled edges off whole pixels.
        row->setPosition(-20.5f + 13 * i, -60.25f + 95 * i);
        list->addChild(row);
        rows.push_back(row);
    }
    auto clip = StencilClipNode::create(Sprite::create("HudLayer/FailIcon.png"));
    clip->setPosition(600, 1100);
    auto avatar = ColorNode::create(Rect(-60, -60, 120, 120), {200, 60, 90});
    clip->addChild(avatar);
    scene->addChild(clip);

    auto partial = windowSized(true);
    auto whole = windowSized(false);
    const long long allPixels = 375LL * 667;
    int partialFrames = 0;
    // Takes the scene by reference, so a step that assigns another scene changes what is drawn
    // from then on. The clock moves once, before both drawings, so that the two renderers see the
    // same state.
    auto compare = [&](const std::string& what) {
        director.tick(1.0 / 60);
        partial->drawFrame(*scene);
        const TexturePtr a = partial->readFrame();
        whole->drawFrame(*scene);
        const TexturePtr b = whole->readFrame();
        int x = 0, y = 0;
        const int worst = worstDifference(*a, *b, &x, &y);
        // Allows two levels of difference per channel for rounding; more than that counts as a
        // wrong picture.
        EXPECT_LE(worst, 2) << what << ": differs at (" << x << ", " << y << ")";
        // A frame that redraws nothing counts as partial too.
        if (partial->pixelsRedrawn() < allPixels) {
            ++partialFrames;
        }
        // Both pictures are kept for looking at after a failure. The names are fixed, so a later
        // failing step overwrites them and the files show the last one.
        if (worst > 2) {
            const auto folder = std::filesystem::path(PELORA_BINARY_DIR) / "test-output";
            std::filesystem::create_directories(folder);
            Renderer::savePng(*a, (folder / "partial-redraw-partial.png").string());
            Renderer::savePng(*b, (folder / "partial-redraw-whole.png").string());
        }
    };
    // The first frame gives the partial renderer a picture to build on; the second, with the scene
    // untouched, must then cost no pixels at all.
    compare("the first frame");
    compare("nothing changed");
    EXPECT_EQ(partial->pixelsRedrawn(), 0) << "a frame with no change redraws nothing";

    struct Change {
        const char* what;
        std::function<void()> apply;
    };
    // The steps run in this order on the same nodes and nothing is reset between them, so each
    // starts from the state the last one left. The child must be added before it is changed or
    // removed, and the new scene comes last because the old nodes are no longer drawn after it.
    const Change changes[] = {
        {"position", [&] { node->setPosition(95.3f, 310.6f); }},
        {"scale", [&] { sprite->setScale(1.61f); }},
        {"vertical scale", [&] { sprite->setScaleY(0.77f); }},
        {"rotation", [&] { sprite->setRotation(30); }},
        {"rotation back", [&] { sprite->setRotation(0); }},
        {"anchor",
         [&] {
             node->setAnchorPoint({0.2f, 0.3f});
         }},
        {"content size",
         [&] {
             node->setContentSize({40, 50});
         }},
        {"colour",
         [&] {
             node->setColor({1, 200, 3});
         }},
        {"opacity", [&] { node->setOpacity(100); }},
        {"visibility", [&] { label->setVisible(false); }},
        {"visibility back", [&] { label->setVisible(true); }},
        {"z-order", [&] { node->setLocalZOrder(-1); }},
        {"z-order back", [&] { node->setLocalZOrder(4); }},
        {"a child added", [&] { node->addChild(child); }},
        {"a child's change", [&] { child->setPositionX(17); }},
        {"a child removed", [&] { child->removeFromParent(); }},
        {"a clipped list scrolled",
         [&] {
             for (const auto& row : rows) {
                 row->setPositionY(row->positionY() + 7.5f);
             }
         }},
        {"a row out of the clip", [&] { rows[0]->setPositionX(-400); }},
        {"another picture", [&] { sprite->setTexture("HudLayer/FailIcon.png"); }},
        {"a frame",
         [&] { sprite->setFrame(TextureCache::shared().frame("Image/PhotoLoading.png")); }},
        {"flipped across", [&] { sprite->setFlippedX(true); }},
        {"flipped up", [&] { sprite->setFlippedY(true); }},
        {"no picture", [&] { sprite->clearTexture(); }},
        {"text", [&] { label->setString("抓娃娃 1/次"); }},
        {"font size", [&] { label->setFontSize(34); }},
        {"wrap width", [&] { label->setWrapWidth(60); }},
        {"alignment", [&] { label->setAlignment(TextAlignment::Right); }},
        {"text colour",
         [&] {
             label->setTextColor({200, 0, 0});
         }},
        {"inside a stencil", [&] { avatar->setPositionX(-40); }},
        {"a stencil", [&] { clip->setStencil(Sprite::create("HudLayer/SuccessIcon.png")); }},
        {"the background moved", [&] { background->setPositionX(3); }},
        {"a new scene",
         [&] {
             auto next = Scene::create();
             // At half scale 750 by 1334 design units fill the 375 by 667 output, so nothing of
             // the old scene may remain visible.
             next->addChild(ColorNode::create(Rect(0, 0, 750, 1334), {9, 9, 9}));
             director.replaceScene(next);
             // Without this the comparison would go on drawing the old scene, whatever the
             // director now runs.
             scene = next;
         }},
    };
    for (const Change& c : changes) {
        c.apply();
        compare(c.what);
    }
    // Most changes touched a small part: those frames really were partial.
    EXPECT_GT(partialFrames, 20);
}

TEST(PartialRedraw, AnInvalidatedOutputIsDrawnWholeAndSoIsEveryFrameWithPartialRedrawOff) {
    Director director(Size(375, 667));
    auto scene = Scene::create();
    director.runWithScene(scene);
    scene->addChild(ColorNode::create(Rect(10, 10, 20, 20), {1, 2, 3}));
    auto renderer = windowSized(true);
    ASSERT_TRUE(renderer->partialRedraw());
    renderer->drawFrame(*scene);
    // Nothing changed since the first frame, so this one redraws 0 pixels. That makes the full
    // count after the invalidation its doing alone, as the scene stays the same to the end of the
    // test.
    renderer->drawFrame(*scene);
    EXPECT_EQ(renderer->pixelsRedrawn(), 0);
    renderer->invalidate();
    renderer->drawFrame(*scene);
    EXPECT_EQ(renderer->pixelsRedrawn(), 375LL * 667);
    renderer->setPartialRedraw(false);
    renderer->drawFrame(*scene);
    EXPECT_EQ(renderer->pixelsRedrawn(), 375LL * 667);
}

// --- Which parts changed -------------------------------------------------------------------

Painter::DrawRecord fill(int x, int y, int w, int h, uint8_t shade = 10) {
    Painter::DrawRecord r;
    r.kind = Painter::DrawRecord::Kind::fill;
    r.dest = Rect(static_cast<float>(x), static_cast<float>(y), static_cast<float>(w),
                  static_cast<float>(h));
    r.color = {shade, shade, shade, 255};
    r.clip = {0, 0, 1000, 1000};
    // The bounds reach one pixel past the square on each side: a 10 by 10 square at (300, 300)
    // gets {299, 299, 12, 12}, which is the form of the areas expected below.
    r.bounds = {x - 1, y - 1, w + 2, h + 2};
    return r;
}

TEST(FrameDamageTest, OnlyWhatCameWentMovedOrChangedOrderIsMarked) {
    const Size output(1000, 1000);
    // The first record covers the whole output and the three squares lie far apart, so each marked
    // area can be traced to one square.
    const std::vector<Painter::DrawRecord> base = {fill(0, 0, 1000, 1000), fill(100, 100, 10, 10),
                                                   fill(300, 300, 10, 10), fill(500, 500, 10, 10)};
    struct Case {
        const char* what;
        std::vector<Painter::DrawRecord> after;
        std::vector<PixelRect> marked;
    };
    // Areas are compared by index, so the table fixes their order as well: for a moved square the
    // new place comes before the old. After a swap one area is enough, here that of the square at
    // 300, since redrawing it settles the order of the two.
    const Case cases[] = {
        {"nothing", base, {}},
        {"moved",
         {base[0], base[1], fill(320, 300, 10, 10), base[3]},
         {{319, 299, 12, 12}, {299, 299, 12, 12}}},
        {"recoloured",
         {base[0], base[1], fill(300, 300, 10, 10, 99), base[3]},
         {{299, 299, 12, 12}}},
        {"came",
         {base[0], base[1], fill(700, 700, 10, 10), base[2], base[3]},
         {{699, 699, 12, 12}}},
        {"went", {base[0], base[1], base[3]}, {{299, 299, 12, 12}}},
        {"swapped", {base[0], base[1], base[3], base[2]}, {{299, 299, 12, 12}}},
    };
    for (const Case& c : cases) {
        std::vector<Painter::DrawRecord> after = c.after;
        std::vector<Painter::DrawRecord> before = base;
        // Digests as the painter makes them are not needed: equal records compare equal.
        const FrameDamage damage = frameDamage(before, after, output);
        EXPECT_FALSE(damage.whole) << c.what;
        // Ends the test when the counts differ, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(damage.areas.size(), c.marked.size()) << c.what;
        for (size_t i = 0; i < c.marked.size(); ++i) {
            const PixelRect& got = damage.areas[i];
            const PixelRect& want = c.marked[i];
            EXPECT_TRUE(got.x == want.x && got.y == want.y && got.w == want.w && got.h == want.h)
                << c.what << ": " << got.x << "," << got.y << " " << got.w << "x" << got.h;
        }
    }
    // The background itself changing is all of it.
    std::vector<Painter::DrawRecord> after = base;
    // Only the shade differs, but this record spans the full 1000 by 1000 output, so the result is
    // flagged as whole.
    after[0] = fill(0, 0, 1000, 1000, 77);
    EXPECT_TRUE(frameDamage(base, after, output).whole);
}

}  // namespace
}  // namespace pelora
