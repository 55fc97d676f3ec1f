#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Lifetime.h"
#include "platform/render/Painter.h"
#include "platform/render/Texture.h"
#include "platform/scene/Geometry.h"
#include "platform/scene/Node.h"
#include "platform/scene/Viewport.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Surface;

namespace pelora {

class Node;
class Director;

// Which of SDL's renderers a window draws with. The automatic choice costs least: where
// OpenGL is itself a rasterizer on the CPU (Mesa's llvmpipe, softpipe, swrast: a machine
// without a GPU), SDL's software renderer draws the same frames for much less; elsewhere
// the accelerated one.
enum class RendererChoice { automatic, software, accelerated };

// Owns the SDL output (a desktop window, or an off-screen surface for headless runs and
// tests) and draws scenes into it. The design (750 x 1334 unless told otherwise) maps onto
// the output by the Director's resolution policy (Viewport::fit), recomputed every frame,
// so a resized window keeps the policy and touches land where things are drawn.
class Renderer {
  public:
    struct Options {
        // The output in pixels: the window's size, or the off-screen picture's.
        int width = 375;
        int height = 667;
        Size designSize{750, 1334};
        std::string title = "Pelora";
        bool resizable = true;
        Color4B clearColor{0, 0, 0, 255};
        // Windows only: off-screen drawing is always SDL's software renderer.
        RendererChoice choice = RendererChoice::automatic;
    };

    // Opens a window. Throws std::runtime_error with SDL's reason when there is no display
    // or the window cannot be made.
    static std::unique_ptr<Renderer> createWindow(const Options& options);
    // Draws into memory with SDL's software renderer; needs no display at all.
    static std::unique_ptr<Renderer> createHeadless(const Options& options);

    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Draws `root` and its subtree over the clear colour, then the overlay if one is set
    // and visible. For a window, present() then shows it.
    //
    // Where the software renderer draws, the output keeps the last frame, so only the parts
    // that changed since are drawn again (FrameDamage), the same pixels a full redraw would
    // give; most of the output changed, the whole is drawn.
    void drawFrame(Node& root);
    // Redraw only what changed (on by default wherever it can be: partialRedrawPossible());
    // off, every frame is drawn whole.
    void setPartialRedraw(bool on) { partialRedraw_ = on; }
    bool partialRedraw() const { return partialRedraw_ && partialRedrawPossible(); }
    bool partialRedrawPossible() const;
    // The next frame is drawn whole (a window uncovered, resized or shown).
    void invalidate() { previousValid_ = false; }
    // The output pixels the last drawFrame drew (a whole frame: all of them).
    long long pixelsRedrawn() const { return pixelsRedrawn_; }
    // A node drawn over every frame, its top-left corner at the top-left of what is
    // visible (the frame-time readout). Null for none.
    void setOverlay(NodePtr overlay) { overlay_ = std::move(overlay); }
    const NodePtr& overlay() const { return overlay_; }
    void present();
    // drawFrame then present: the Director's render step.
    void renderFrame(Node& root);
    // Makes `director` draw through this renderer at the end of each frame and tells it the
    // output size. The hook does nothing once the renderer is gone.
    void attach(Director& director);

    // The pixels of the frame last drawn, RGBA, output-sized. Call it after drawFrame and
    // before present (a window's back buffer is undefined once presented).
    TexturePtr readFrame();
    // readFrame saved as PNG; throws std::runtime_error naming the file on failure.
    void saveFrame(const std::string& path);

    // Draws `nodes` in order into a fresh transparent picture of `size` pixels, one pixel a
    // design unit, the picture's bottom-left corner at the design origin. Each node is
    // drawn as if its parent sat at that origin: its own position, scale and rotation
    // count, its ancestors' do not. Call it between frames, not from inside a node's draw.
    TexturePtr renderToPicture(const std::vector<Node*>& nodes, Size size);
    // A picture saved as PNG with its alpha channel; throws std::runtime_error on failure.
    static void savePng(const Texture& picture, const std::string& path);

    Painter& painter() { return *painter_; }
    bool isHeadless() const { return window_ == nullptr; }
    Size outputSize() const;
    Size designSize() const { return options_.designSize; }
    const Viewport& viewport() const { return viewport_; }
    // Where a window pixel (top-left origin) lands in design coordinates, for mouse input.
    Vec2 pixelToDesign(Vec2 pixel) const;
    // The other way: where a design point shows, in window pixels (top-left origin).
    Vec2 designToPixel(Vec2 design) const;
    SDL_Window* window() const { return window_; }
    // SDL's name for the renderer in use ("software", "opengl", ...).
    std::string rendererName() const;
    // The OpenGL rasterizer the automatic choice looked at ("llvmpipe (LLVM ...)"); empty
    // when it did not look or there is no OpenGL.
    const std::string& openGlRasterizer() const { return openGlRasterizer_; }
    // Whether an OpenGL rasterizer of this name runs on the CPU.
    static bool isSoftwareRasterizer(const std::string& name);

  private:
    explicit Renderer(const Options& options);
    void updateView();
    float outputPerWindowPixel() const;

    Options options_;
    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    std::unique_ptr<Painter> painter_;
    Viewport viewport_;
    NodePtr overlay_;
    LifetimeToken alive_;
    bool videoStarted_ = false;
    std::string openGlRasterizer_;
    bool partialRedraw_ = true;
    // The last frame's draws, which the output still shows, while previousValid_.
    std::vector<Painter::DrawRecord> previous_;
    std::vector<Painter::DrawRecord> next_;
    bool previousValid_ = false;
    Viewport previousView_;
    Size previousOutput_;
    long long pixelsRedrawn_ = 0;
};

}  // namespace pelora
