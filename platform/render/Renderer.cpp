/*
 * Creates an SDL output, draws node trees into it and reads pictures back. Both factories build
 * the window or surface first, then the SDL renderer, then the painter on top of it, and finish
 * with updateView, which needs the last two. drawFrame either paints directly or records the frame
 * as a list of draws, compares it with the previous list and repaints the areas that differ. That
 * comparison rests on previous_, previousView_ and previousOutput_ describing what the output
 * still shows, which previousValid_ vouches for. renderToPicture borrows the same renderer and
 * painter, then puts the target and the view back.
 */
#include "platform/render/Renderer.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <stdexcept>

#include "platform/render/FrameDamage.h"
#include "platform/scene/Director.h"
#include "platform/scene/Node.h"
#include "platform/scene/Scene.h"

namespace pelora {

namespace {

// Takes whichever message SDL set last on this thread, so other SDL calls between the failure and
// this one may replace the reason.
std::runtime_error sdlError(const std::string& what) {
    return std::runtime_error(what + ": " + SDL_GetError());
}

// The OpenGL rasterizer's name, from a context on a hidden window of its own, so the app's
// window is never made an OpenGL one for nothing; empty without OpenGL.
std::string probeOpenGl() {
    SDL_Window* probe = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1, 1,
                                         SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (probe == nullptr) {
        return {};
    }
    std::string name;
    // Creating the context also makes it current, which glGetString needs in order to answer.
    if (SDL_GLContext context = SDL_GL_CreateContext(probe)) {
        using GetString = const unsigned char* (*)(unsigned int);
        constexpr unsigned int kGlRenderer = 0x1F01;
        if (auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"))) {
            if (const unsigned char* text = getString(kGlRenderer)) {
                // Copied here because the characters belong to OpenGL and the context is deleted
                // next.
                name = reinterpret_cast<const char*>(text);
            }
        }
        SDL_GL_DeleteContext(context);
    }
    SDL_DestroyWindow(probe);
    return name;
}

SDL_Renderer* createSoftware(SDL_Window* window) {
    // Otherwise SDL shows a software window through an OpenGL texture, the very
    // rasterizer this renderer stands in for; the display's own shared image is cheaper.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // The -1 lets SDL choose the first driver with these flags. Target textures are asked for
    // because renderToPicture draws into one.
    return SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
}

}  // namespace

Renderer::Renderer(const Options& options) : options_(options) {
    if (options.width <= 0 || options.height <= 0 || options.designSize.width <= 0 ||
        options.designSize.height <= 0) {
        throw std::invalid_argument("renderer output and design sizes must be positive");
    }
}

std::unique_ptr<Renderer> Renderer::createWindow(const Options& options) {
    // The half-built object is owned from the start: a throw further down runs the destructor,
    // which tests each handle and frees what exists so far.
    std::unique_ptr<Renderer> r(new Renderer(options));
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        throw sdlError("no display to open a window on (use headless mode without one)");
    }
    // Set after the start has succeeded, so the destructor's quit is matched with a start; SDL
    // counts these.
    r->videoStarted_ = true;
    // Without a display SDL falls back on its off-screen driver, where a "window" opens but
    // nobody can see it. That only counts as a window when it was asked for by name.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    const char* requested = SDL_getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") &&
        (requested == nullptr || driver != requested)) {
        throw std::runtime_error("no display to open a window on (use headless mode without one)");
    }
    // With high density allowed, the output can have more pixels than the window's size says,
    // which outputPerWindowPixel() accounts for.
    Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.resizable) {
        flags |= SDL_WINDOW_RESIZABLE;
    }
    r->window_ = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                  SDL_WINDOWPOS_CENTERED, options.width, options.height, flags);
    if (r->window_ == nullptr) {
        throw sdlError("cannot open the window");
    }
    bool software = options.choice == RendererChoice::software;
    if (options.choice == RendererChoice::automatic) {
        r->openGlRasterizer_ = probeOpenGl();
        // An empty name, meaning no OpenGL was found, does not count as software, so the
        // accelerated renderer is still tried first.
        software = isSoftwareRasterizer(r->openGlRasterizer_);
    }
    if (!software) {
        r->renderer_ = SDL_CreateRenderer(r->window_, -1,
                                          SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE);
    }
    // Reached with null both when software was chosen and when the accelerated renderer could not
    // be made, so asking for the accelerated one is a preference, not a guarantee.
    if (r->renderer_ == nullptr) {
        r->renderer_ = createSoftware(r->window_);
    }
    if (r->renderer_ == nullptr) {
        throw sdlError("cannot create a renderer for the window");
    }
    r->painter_ = std::make_unique<Painter>(r->renderer_);
    r->updateView();
    return r;
}

std::unique_ptr<Renderer> Renderer::createHeadless(const Options& options) {
    std::unique_ptr<Renderer> r(new Renderer(options));
    r->surface_ = SDL_CreateRGBSurfaceWithFormat(0, options.width, options.height, 32,
                                                 SDL_PIXELFORMAT_RGBA32);
    if (r->surface_ == nullptr) {
        throw sdlError("cannot create the off-screen surface");
    }
    // This renderer draws straight into the surface's memory, so the surface has to outlive it;
    // the destructor frees them in that order.
    r->renderer_ = SDL_CreateSoftwareRenderer(r->surface_);
    if (r->renderer_ == nullptr) {
        throw sdlError("cannot create the software renderer");
    }
    r->painter_ = std::make_unique<Painter>(r->renderer_);
    r->updateView();
    return r;
}

Renderer::~Renderer() {
    // A director that outlives the renderer draws nothing from here on.
    alive_.expire();
    // The painter's context must die before SDL frees the renderer's textures.
    painter_.reset();
    // The renderer goes before the window or surface it draws on, and the video subsystem last.
    if (renderer_ != nullptr) {
        SDL_DestroyRenderer(renderer_);
    }
    if (window_ != nullptr) {
        SDL_DestroyWindow(window_);
    }
    if (surface_ != nullptr) {
        SDL_FreeSurface(surface_);
    }
    if (videoStarted_) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
}

bool Renderer::isSoftwareRasterizer(const std::string& name) {
    std::string lower;
    for (const char c : name) {
        // Lowers ASCII letters alone, independent of locale, so that the substring search below
        // ignores case: "Software Rasterizer" matches "software rasterizer".
        lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    for (const char* known : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (lower.find(known) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string Renderer::rendererName() const {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer_, &info) != 0 || info.name == nullptr) {
        return "unknown";
    }
    return info.name;
}

bool Renderer::partialRedrawPossible() const {
    return painter_->listsFrames();
}

Size Renderer::outputSize() const {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    return {static_cast<float>(w), static_cast<float>(h)};
}

void Renderer::updateView() {
    const Size out = outputSize();
    viewport_ = Viewport::fit(out, options_.designSize);
    // Design point (x, y) lands on pixel ((x - ox) * s, H - (y - oy) * s).
    const float s = viewport_.scale;
    const Vec2 o = viewport_.visibleOrigin;
    const float designHeight = options_.designSize.height;
    // The y offset is the formula above rewritten for a y measured down from designHeight:
    // (designHeight - y) * s + offset equals H - (y - oy) * s. With H 667, s 0.5, designHeight
    // 1334 and oy 0 the offset is 0, so design y 1334 lands on row 0 and y 0 on row 667.
    painter_->setView(s, {-o.x * s, out.height + o.y * s - designHeight * s}, designHeight, out);
}

// Window coordinates differ from output pixels on high-density screens.
float Renderer::outputPerWindowPixel() const {
    if (window_ != nullptr) {
        int ww = 0, wh = 0;
        SDL_GetWindowSize(window_, &ww, &wh);
        // Guards the division. A 375-wide window with a 750-pixel output gives 2; the ratio of the
        // widths serves for both axes.
        if (ww > 0) {
            return outputSize().width / static_cast<float>(ww);
        }
    }
    return 1;
}

Vec2 Renderer::pixelToDesign(Vec2 pixel) const {
    return viewport_.frameToDesign(pixel * outputPerWindowPixel(), outputSize());
}

Vec2 Renderer::designToPixel(Vec2 design) const {
    const float s = viewport_.scale;
    const Vec2 o = viewport_.visibleOrigin;
    // Design y grows upwards and pixel y downwards, hence the subtraction from the height. At
    // scale 0.5, origin (0, 0) and output height 667, design (750, 1334) gives (375, 0), which is
    // then divided by the window's pixel ratio.
    const Vec2 frame{(design.x - o.x) * s, outputSize().height - (design.y - o.y) * s};
    return frame * (1.0f / outputPerWindowPixel());
}

void Renderer::attach(Director& director) {
    // The director has the size from here on, before a frame is drawn; the hook corrects it when a
    // later frame finds it changed.
    director.setFrameSize(outputSize());
    // The hook belongs to the director, so holding the director here cannot dangle.
    director.setRenderer(alive_.guard([this, &director](Scene& scene) {
        if (outputSize() != director.frameSize()) {
            director.setFrameSize(outputSize());  // the window was resized
        }
        renderFrame(scene);
    }));
}

void Renderer::drawFrame(Node& root) {
    // Back to the output itself before measuring: while a target texture is set, SDL reports the
    // texture's size as the output size, and updateView would fit the view to that.
    SDL_SetRenderTarget(renderer_, nullptr);
    updateView();
    painter_->resetDrawCalls();
    const Size out = outputSize();
    // Shared by the direct and the recorded path, so the overlay is part of the list too and its
    // changes count as damage.
    auto drawAll = [&] {
        painter_->drawTree(root);
        if (overlay_ && overlay_->isVisible()) {
            const Vec2 origin = viewport_.visibleOrigin;
            // Design y grows upwards, so the top-left corner is the origin plus the visible
            // height. It is set per frame because the view may have moved.
            overlay_->setPosition(origin.x, origin.y + viewport_.visibleSize.height);
            painter_->drawTree(*overlay_);
        }
    };
    if (!partialRedraw()) {
        // Painting directly records no list, so previous_ stops describing the output; the first
        // partial frame after this is drawn whole.
        previousValid_ = false;
        painter_->clear(options_.clearColor);
        drawAll();
        pixelsRedrawn_ = static_cast<long long>(out.width) * static_cast<long long>(out.height);
        return;
    }

    next_.clear();
    // Until endList, draws go into next_ instead of the output; replay paints them afterwards.
    painter_->beginList(&next_);
    try {
        drawAll();
    } catch (...) {
        // The painter must stop recording before the exception leaves, or later draws would still
        // land in next_. The list may be incomplete, so the next frame is drawn whole.
        painter_->endList();
        previousValid_ = false;
        throw;
    }
    painter_->endList();

    // Two lists can be compared only under one view and output size; after a resize the same draws
    // land on other pixels.
    const bool sameView = previousValid_ && out == previousOutput_ &&
                          viewport_.scale == previousView_.scale &&
                          viewport_.visibleOrigin == previousView_.visibleOrigin;
    FrameDamage damage;
    if (sameView) {
        damage = frameDamage(previous_, next_, out);
    } else {
        damage.whole = true;
    }
    if (damage.whole) {
        painter_->clear(options_.clearColor);
        painter_->replay(next_);
    } else {
        for (const Painter::PixelRect& area : damage.areas) {
            // Cleared before the replay, or translucent draws would blend over the last frame's
            // pixels. The whole list is replayed for the area, since unchanged nodes may also show
            // in it.
            painter_->clearArea(area, options_.clearColor);
            painter_->replay(next_, &area);
        }
    }
    pixelsRedrawn_ = damage.pixels(out);
    // Swapping avoids copying the records, and the two vectors trade places from frame to frame.
    previous_.swap(next_);
    // The frame before last is of no more use, nor are the stencil cuts it holds.
    next_.clear();
    previousValid_ = true;
    // Stored together with the list, for the sameView test of the next frame.
    previousView_ = viewport_;
    previousOutput_ = out;
}

void Renderer::present() {
    if (window_ != nullptr) {
        SDL_RenderPresent(renderer_);
    } else {
        SDL_RenderFlush(renderer_);  // the off-screen frame is complete in memory
    }
}

void Renderer::renderFrame(Node& root) {
    drawFrame(root);
    present();
}

TexturePtr Renderer::readFrame() {
    const Size out = outputSize();
    const int w = static_cast<int>(out.width), h = static_cast<int>(out.height);
    SDL_Surface* pixels = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (pixels == nullptr) {
        throw sdlError("cannot allocate the frame picture");
    }
    SDL_RenderSetClipRect(renderer_, nullptr);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, pixels->pixels,
                             pixels->pitch) != 0) {
        // No Texture holds the surface yet, so it is freed here.
        SDL_FreeSurface(pixels);
        throw sdlError("cannot read the frame");
    }
    return std::make_shared<Texture>(pixels, "frame");
}

void Renderer::saveFrame(const std::string& path) {
    savePng(*readFrame(), path);
}

TexturePtr Renderer::renderToPicture(const std::vector<Node*>& nodes, Size size) {
    // Fractions are cut off before the check: 100.7 becomes 100, and 0.5 becomes 0 and is refused.
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    if (w <= 0 || h <= 0) {
        throw std::invalid_argument("a picture needs a positive size");
    }
    SDL_Texture* target =
        SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, w, h);
    if (target == nullptr) {
        throw sdlError("cannot create a picture of " + std::to_string(w) + "x" + std::to_string(h));
    }
    // The nodes are drawn into a texture of their own, so the output and the list that describes
    // it stay as they were.
    SDL_Texture* previous = SDL_GetRenderTarget(renderer_);
    SDL_SetRenderTarget(renderer_, target);
    painter_->setView(1.0f, {0, 0}, size.height, size);
    // A new target's contents are undefined, so it is cleared first. Blending over transparent
    // black leaves colours multiplied by their alpha, red at alpha 128 reading back as (128, 0, 0,
    // 128), which unpremultiply undoes below.
    painter_->clear({0, 0, 0, 0});

    for (Node* node : nodes) {
        if (node != nullptr) {
            painter_->drawTree(*node);
        }
    }

    SDL_Surface* pixels = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    // Reads the current target, so it has to come before the switch back. The result is kept
    // rather than thrown on at once, so that the target, texture and view are restored on failure
    // too.
    const bool read =
        pixels != nullptr && SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32,
                                                  pixels->pixels, pixels->pitch) == 0;
    SDL_SetRenderTarget(renderer_, previous);
    SDL_DestroyTexture(target);
    // Follows the switch back because it measures the current target; it also replaces the view
    // set for the picture.
    updateView();
    if (!read) {
        // SDL_FreeSurface accepts null, so this serves both a failed allocation and a failed read.
        SDL_FreeSurface(pixels);
        throw sdlError("cannot read the picture back");
    }
    // Rows are packed (pitch == w * 4) for a fresh 32-bit surface.
    Painter::unpremultiply(static_cast<uint8_t*>(pixels->pixels),
                           static_cast<size_t>(pixels->pitch) * h);
    return std::make_shared<Texture>(pixels, "picture");
}

void Renderer::savePng(const Texture& picture, const std::string& path) {
    if (IMG_SavePNG(picture.surface(), path.c_str()) != 0) {
        throw std::runtime_error("cannot write " + path + ": " + IMG_GetError());
    }
}

}  // namespace pelora
