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
    };

    // Opens a window. Throws std::runtime_error with SDL's reason when there is no display
    // or the window cannot be made.
    static std::unique_ptr<Renderer> createWindow(const Options& options);
    // Draws into memory with SDL's software renderer; needs no display at all.
    static std::unique_ptr<Renderer> createHeadless(const Options& options);

    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Clears the output and draws `root` and its subtree, then the overlay if one is set
    // and visible. For a window, present() then shows it.
    void drawFrame(Node& root);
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
};

}  // namespace pelora
