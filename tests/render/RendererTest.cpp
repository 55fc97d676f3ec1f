/*
 * Drives renderers, headless and with windows, and checks them through the pixels they read back,
 * the counters they keep and the frames a director asks for. Tests that open a window first choose
 * an SDL video driver through ScopedEnv, then create the window and skip themselves if that
 * throws. The environment guard is declared before the window, so the window is destroyed while
 * the driver setting still stands. Frames are read back after drawFrame and before present,
 * because SDL doesn't promise the back buffer's contents after presenting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/render/EventPump.h"
#include "platform/render/Label.h"
#include "platform/render/Renderer.h"
#include "platform/render/Sprite.h"
#include "platform/render/StencilClipNode.h"
#include "platform/render/TextureCache.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "tests/render/RenderTestSupport.h"

#include <SDL.h>

namespace pelora::test {
namespace {

TEST(Renderer, DirectorDrawsThroughTheAttachedRendererUntilItIsGone) {
    Director director;
    auto scene = Scene::create();
    director.runWithScene(scene);
    scene->addChild(ColorNode::create({0, 0, 100, 100}, {255, 0, 0}));

    auto renderer = headless(375, 667);
    renderer->attach(director);
    EXPECT_EQ(director.frameSize(), Size(375, 667)) << "the director learns the output size";
    director.tick(1.0 / 60);
    // Only the coloured node costs a draw call; the scene around it adds none.
    EXPECT_EQ(renderer->painter().drawCalls(), 1);
    EXPECT_TRUE(near(renderer->readFrame()->pixelAt(10, 660), {255, 0, 0, 255}));

    // The director still holds the hook that attach installed, now with no renderer behind it.
    renderer.reset();
    director.tick(1.0 / 60);  // the hook outlives the renderer and must do nothing
}

TEST(Renderer, EachChangeOfAPictureOrTextDrawsOneFrame) {
    Director director;
    auto scene = Scene::create();
    director.runWithScene(scene);
    int frames = 0;
    // Counts the director's requests to draw, so no real renderer is needed.
    director.setRenderer([&](Scene&) { ++frames; });
    auto sprite = Sprite::create("HudLayer/SuccessIcon.png");
    auto label = Label::create("抓娃娃", 24);
    auto clip = StencilClipNode::create();
    scene->addChild(sprite);
    scene->addChild(label);
    scene->addChild(clip);
    // Uses up the frame owed for adding the nodes, which would otherwise be counted against the
    // first change.
    director.tick(1.0 / 60);

    // One step of the table: apply runs once, and frames is the number of draws expected over the
    // ten ticks that follow.
    struct Change {
        const char* what;
        std::function<void()> apply;
        int frames;
    };
    // The order matters, as each step starts from the state the one before it left. The steps that
    // expect 0 repeat the value just set, so moving or removing a neighbour changes their meaning.
    const Change changes[] = {
        {"another picture", [&] { sprite->setTexture("HudLayer/FailIcon.png"); }, 1},
        {"the same picture again", [&] { sprite->setTexture("HudLayer/FailIcon.png"); }, 0},
        {"a frame",
         [&] { sprite->setFrame(TextureCache::shared().frame("Image/PhotoLoading.png")); }, 1},
        {"flipped across", [&] { sprite->setFlippedX(true); }, 1},
        {"flipped up", [&] { sprite->setFlippedY(true); }, 1},
        {"flipped as it was", [&] { sprite->setFlippedY(true); }, 0},
        {"no picture", [&] { sprite->clearTexture(); }, 1},
        {"text", [&] { label->setString("抓娃娃 1/次"); }, 1},
        {"the same text", [&] { label->setString("抓娃娃 1/次"); }, 0},
        {"font size", [&] { label->setFontSize(30); }, 1},
        {"wrap width", [&] { label->setWrapWidth(40); }, 1},
        {"alignment", [&] { label->setAlignment(TextAlignment::Right); }, 1},
        {"text colour",
         [&] {
             label->setTextColor({200, 0, 0});
         },
         1},
        {"a stencil", [&] { clip->setStencil(Sprite::create("HudLayer/FailIcon.png")); }, 1},
    };
    for (const Change& c : changes) {
        frames = 0;
        c.apply();
        // Ten ticks tell a single redraw from a change that keeps the scene dirty and would draw
        // on each tick.
        for (int i = 0; i < 10; ++i) {
            director.tick(1.0 / 60);
        }
        EXPECT_EQ(frames, c.frames) << c.what;
    }
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    // Keeps only the pointer to the name, so pass a string that outlives the object, such as a
    // literal. The old value is copied before setenv runs, because the pointer from getenv may not
    // survive the change.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value, 1);
    }
    // A variable that was set but empty is put back as empty, and one that didn't exist is removed
    // again.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    // No value means the variable wasn't set at all.
    std::optional<std::string> old_;
};

// SDL's dummy video driver has windows too, so the window path runs without a display.
// (The offscreen driver would load the GL driver, whose allocations the leak checker
// reports.)
TEST(Renderer, WindowShowsTheDesignAtHalfSize) {
    // Must come before createWindow, since SDL reads the variable when its video starts.
    const ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    Renderer::Options options;
    options.clearColor = {255, 246, 233, 255};
    std::unique_ptr<Renderer> window;
    try {
        window = Renderer::createWindow(options);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no window possible here: " << e.what();
    }
    EXPECT_FALSE(window->isHeadless());
    EXPECT_EQ(window->outputSize(), Size(375, 667));
    auto root = Node::create();
    // 100 design units are 50 pixels at half size, so the bar covers rows 617 to 666 from the top.
    // Row 640 is inside it and row 600 shows the clear colour.
    root->addChild(ColorNode::create({0, 0, 750, 100}, {255, 111, 145}));
    window->drawFrame(*root);
    auto frame = window->readFrame();
    EXPECT_TRUE(near(frame->pixelAt(200, 640), {255, 111, 145, 255}))
        << describe(frame->pixelAt(200, 640));
    EXPECT_TRUE(near(frame->pixelAt(200, 600), {255, 246, 233, 255}));
    window->present();
}

TEST(Renderer, OpenGlOnTheProcessorIsToldFromAGpu) {
    // Single words aren't enough to decide: one GPU string mentions LLVM as llvmpipe's does, and
    // another mentions Mesa as the swrast one does.
    const struct {
        const char* rasterizer;
        bool onTheProcessor;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa swrast", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Renderer::isSoftwareRasterizer(c.rasterizer), c.onTheProcessor) << c.rasterizer;
    }
}

// A window on SDL's software renderer keeps its last frame, so a change redraws only its part.
TEST(Renderer, ASoftwareWindowRedrawsOnlyWhatChanged) {
    const ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    Renderer::Options options;
    options.clearColor = {255, 246, 233, 255};
    options.choice = RendererChoice::software;
    std::unique_ptr<Renderer> window;
    try {
        window = Renderer::createWindow(options);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no window possible here: " << e.what();
    }
    EXPECT_EQ(window->rendererName(), "software");
    // The pixel counts below mean nothing without partial redraw, so the test stops here if it is
    // off.
    ASSERT_TRUE(window->partialRedraw());
    auto root = Node::create();
    auto bar = ColorNode::create({0, 0, 100, 100}, {255, 111, 145});
    root->addChild(bar);
    window->drawFrame(*root);
    window->present();
    // Nothing changed since the last frame, so this one must touch no pixels.
    window->drawFrame(*root);
    EXPECT_EQ(window->pixelsRedrawn(), 0);
    window->present();
    // Moves the bar by 150 pixels. Both its old and its new place need painting, two areas of 50 x
    // 50.
    bar->setPositionX(300);
    window->drawFrame(*root);
    EXPECT_GT(window->pixelsRedrawn(), 0);
    // The bound is 62531 pixels. The two areas alone are 5000, and one rectangle around both is
    // 200 x 50 = 10000, so either way of redrawing passes while a full frame of 250125 fails.
    EXPECT_LT(window->pixelsRedrawn(), 375 * 667 / 4);
    auto frame = window->readFrame();
    EXPECT_TRUE(near(frame->pixelAt(20, 640), {255, 246, 233, 255})) << "where the bar was";
    EXPECT_TRUE(near(frame->pixelAt(170, 640), {255, 111, 145, 255})) << "where it is";
    window->present();
}

// The window's loop sleeps in wait(); a timer's limit or a worker's post must end it, and
// the post's wake-up must not reach the app as input.
TEST(Renderer, AWindowsWaitEndsAtItsLimitOrWhenAWorkerPosts) {
    const ScopedEnv driver("SDL_VIDEODRIVER", "dummy");
    std::unique_ptr<Renderer> window;
    try {
        window = Renderer::createWindow(Renderer::Options{});
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no window possible here: " << e.what();
    }
    Director director(window->outputSize());
    EventPump pump(*window, director);
    using Clock = std::chrono::steady_clock;
    auto secondsSince = [](Clock::time_point start) {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    // Takes the events that opening the window may have queued, any of which could end the first
    // timed wait early.
    ASSERT_TRUE(pump.poll());

    Clock::time_point start = Clock::now();
    pump.wait(0.05);
    // The 5 ms below the limit allow for timer rounding.
    EXPECT_GE(secondsSince(start), 0.045) << "woke before its limit with nothing to do";

    start = Clock::now();
    // The delay gives the main thread time to fall asleep in wait first. A wake-up that came
    // earlier would still be queued and end the wait.
    std::thread worker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        EventPump::wakeUp();
        EventPump::wakeUp();  // one wake-up is queued however many posts there were
    });
    pump.wait(10.0);
    // Joined before the next assertion, because leaving the test with a joinable thread would
    // terminate the program.
    worker.join();
    // Far above the worker's 30 ms to allow for a slow machine, yet well below the 10 s limit that
    // a lost wake-up would run into.
    EXPECT_LT(secondsSince(start), 5.0) << "the post did not wake the wait";
    ASSERT_TRUE(pump.poll()) << "a wake-up is no request to close";

    // The wake-up was taken by poll: the next wait sleeps to its limit again.
    start = Clock::now();
    pump.wait(0.05);
    // Also fails if the second wakeUp had queued an event of its own, as poll would have had to
    // take both.
    EXPECT_GE(secondsSince(start), 0.045);
}

// A stencil clip over a semi-transparent and an opaque layer of content.
NodePtr stencilScene() {
    // RGBA32 means the bytes lie in the order R, G, B, A on any machine, so x * 4 + 3 is the alpha
    // byte. Rows are stepped by pitch because they may be padded.
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 100, 100, 32, SDL_PIXELFORMAT_RGBA32);
    for (int y = 0; y < 100; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < 100; ++x) {
            row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 255;
            // The left half is opaque and the rest is clear, except column 80 with the smallest
            // alpha above zero, which tests where the cut falls.
            row[x * 4 + 3] = x < 50 ? 255 : (x == 80 ? 1 : 0);
        }
    }
    auto root = ColorNode::create({0, 0, 750, 1334}, {0, 0, 255});
    auto clip = StencilClipNode::create(Sprite::create(std::make_shared<Texture>(s, "stencil")));
    // 100 texels become 400 design units, or 200 pixels at half size, so each texel is 2 pixels
    // wide.
    clip->stencil()->setScale(4);
    clip->setPosition(376, 668);  // the stencil's texels fall on whole pixels
    root->addChild(clip);
    // Covers the lower half of the stencil, and the opaque green node the upper half, so both
    // kinds of blending meet the cut.
    auto faded = ColorNode::create({-200, -200, 400, 200}, {255, 0, 0});
    faded->setOpacity(128);
    clip->addChild(faded);
    clip->addChild(ColorNode::create({-200, 0, 400, 200}, {0, 255, 0}));
    return root;
}

// GPU renderers cut stencils with custom blending instead of reading pixels back; both
// ways must draw the same picture.
TEST(Renderer, StencilOnTheGpuDrawsWhatTheSoftwarePathDraws) {
    // Stands above the #if so that stencilScene still has a caller in a sanitizer build.
    auto scene = stencilScene();
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the GL driver's own allocations would fail the leak check";
#else
    const ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    Renderer::Options options;
    options.choice = RendererChoice::accelerated;
    std::unique_ptr<Renderer> window;
    try {
        window = Renderer::createWindow(options);
    } catch (const std::runtime_error& e) {
        GTEST_SKIP() << "no GPU window here: " << e.what();
    }
    // Without this the comparison would set the software path against itself.
    if (!window->painter().masksOnGpu()) {
        GTEST_SKIP() << "this renderer has no custom blending";
    }
    // Uses the same options as the window, so size and clear colour agree and only the way of
    // cutting the stencil differs.
    auto software = Renderer::createHeadless(options);
    ASSERT_FALSE(software->painter().masksOnGpu());

    window->drawFrame(*scene);
    auto gpu = window->readFrame();
    software->drawFrame(*scene);
    auto cpu = software->readFrame();
    ASSERT_EQ(gpu->width(), cpu->width());
    int differing = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < cpu->height(); ++y) {
        for (int x = 0; x < cpu->width(); ++x) {
            // The count goes up only for a pixel that differs, and its old value of 0 marks the
            // first one. The message below reads firstX and firstY only on failure, when they have
            // been set.
            if (!near(gpu->pixelAt(x, y), cpu->pixelAt(x, y), 3) && differing++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    }
    EXPECT_EQ(differing, 0) << "first at (" << firstX << ", " << firstY << "): GPU "
                            << describe(gpu->pixelAt(firstX, firstY)) << ", software "
                            << describe(cpu->pixelAt(firstX, firstY));
    // And the picture is the right one: green and half red only left of the stencil's
    // middle, and in its faint column.
    EXPECT_TRUE(near(gpu->pixelAt(150, 300), {0, 255, 0, 255}));
    // Half red over blue: 128 of 255 red leaves 127 of the blue. Row 360 is below the clip's
    // centre at row 333, where the faded node lies.
    EXPECT_TRUE(near(gpu->pixelAt(150, 360), {128, 0, 127, 255}, 4))
        << describe(gpu->pixelAt(150, 360));
    // The stencil starts at pixel 188 - 100 = 88, so column 220 falls on texel 66, which is clear,
    // and the blue root shows. Column 150 falls on texel 31, in the opaque half.
    EXPECT_TRUE(near(gpu->pixelAt(220, 300), {0, 0, 255, 255}));
#endif
}

TEST(Renderer, SaveFrameWritesWhatWasDrawnAndFailsLoudly) {
    auto renderer = headless(40, 30, {10, 20, 30, 255});
    // An empty root leaves the clear colour as the whole picture.
    auto root = Node::create();
    renderer->drawFrame(*root);
    const std::string file = ::testing::TempDir() + "pelora-frame.png";
    renderer->saveFrame(file);
    auto saved = Texture::load(file, "frame");
    EXPECT_EQ(saved->width(), 40);
    EXPECT_EQ(saved->height(), 30);
    EXPECT_TRUE(near(saved->pixelAt(5, 5), {10, 20, 30, 255}));
    std::remove(file.c_str());

    // A file problem throws runtime_error, but an impossible size throws invalid_argument, which a
    // handler for runtime_error doesn't catch.
    EXPECT_THROW(renderer->saveFrame("/nonexistent-folder/x/frame.png"), std::runtime_error);
    EXPECT_THROW(Texture::load("/nonexistent-folder/none.png", "none"), std::runtime_error);
    EXPECT_THROW(renderer->renderToPicture({}, Size(0, 10)), std::invalid_argument);
}

}  // namespace
}  // namespace pelora::test
