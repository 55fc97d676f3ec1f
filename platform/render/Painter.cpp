#include "platform/render/Painter.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <typeinfo>

#include "platform/render/StencilClipNode.h"
#include "platform/render/Texture.h"
#include "platform/scene/Node.h"

namespace pelora {

namespace {

SDL_Color vertexColor(Color3B tint, float opacity) {
    const float a = std::clamp(opacity, 0.0f, 1.0f) * 255.0f;
    return {tint.r, tint.g, tint.b, static_cast<uint8_t>(std::lround(a))};
}

// Keeps the destination where the source is opaque and clears it where it is clear.
const SDL_BlendMode kMultiplyByAlpha = SDL_ComposeCustomBlendMode(
    SDL_BLENDFACTOR_ZERO, SDL_BLENDFACTOR_SRC_ALPHA, SDL_BLENDOPERATION_ADD, SDL_BLENDFACTOR_ZERO,
    SDL_BLENDFACTOR_SRC_ALPHA, SDL_BLENDOPERATION_ADD);
// "Over" for colours already multiplied by their alpha, as layers hold them.
const SDL_BlendMode kPremultiplied = SDL_ComposeCustomBlendMode(
    SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD,
    SDL_BLENDFACTOR_ONE, SDL_BLENDFACTOR_ONE_MINUS_SRC_ALPHA, SDL_BLENDOPERATION_ADD);

bool isRenderable(float opacity) {
    return opacity > 0.0f;
}

// Pixel coordinates as ints; a node flung far away (or a broken transform) must not
// overflow the conversion.
int toPixel(float v) {
    constexpr float kFar = 1e8f;
    if (!(v > -kFar)) {  // also catches NaN
        return -static_cast<int>(kFar);
    }
    return static_cast<int>(std::min(v, kFar));
}

}  // namespace

Painter::Painter(SDL_Renderer* renderer)
    : renderer_(renderer), context_(std::make_shared<GpuContext>()) {
    if (renderer_ == nullptr) {
        throw std::invalid_argument("Painter needs an SDL renderer");
    }
    context_->renderer = renderer_;
    if (SDL_Texture* probe =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 1, 1)) {
        gpuMasks_ = SDL_SetTextureBlendMode(probe, kMultiplyByAlpha) == 0 &&
                    SDL_SetTextureBlendMode(probe, kPremultiplied) == 0;
        SDL_DestroyTexture(probe);
    }
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    setView(1.0f, {0, 0}, static_cast<float>(h), Size(w, h));
}

Painter::~Painter() {
    for (const Layer& layer : layers_) {
        if (layer.texture != nullptr) {
            SDL_DestroyTexture(layer.texture);
        }
    }
}

void Painter::setView(float scale, Vec2 offset, float designHeight, Size outputSize) {
    viewScale_ = scale;
    outputSize_ = outputSize;
    // Design space has y up from the bottom; pixels have y down from the top.
    view_ = Affine{scale, 0, 0, -scale, offset.x, offset.y + designHeight * scale};
    clips_.assign(1, PixelRect{0, 0, static_cast<int>(outputSize.width),
                               static_cast<int>(outputSize.height)});
    applyClip();
}

float Painter::pixelScale(const Affine& world) const {
    const Affine m = toPixels(world);
    return std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
}

Affine Painter::toPixels(const Affine& world) const {
    return view_ * world;
}

Painter::PixelRect Painter::pixelBounds(const Affine& world, const Rect& rect) const {
    // Runs for every node of every frame, so the corners' bounds are taken by hand rather
    // than through the general (and slower, NaN-aware) library minimum and maximum.
    const Affine m = toPixels(world);
    const Vec2 p[4] = {m.apply({rect.minX(), rect.minY()}), m.apply({rect.maxX(), rect.minY()}),
                       m.apply({rect.minX(), rect.maxY()}), m.apply({rect.maxX(), rect.maxY()})};
    float minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = p[i].x < minX ? p[i].x : minX;
        maxX = p[i].x > maxX ? p[i].x : maxX;
        minY = p[i].y < minY ? p[i].y : minY;
        maxY = p[i].y > maxY ? p[i].y : maxY;
    }
    const int x0 = toPixel(std::floor(minX));
    const int y0 = toPixel(std::floor(minY));
    const int x1 = toPixel(std::ceil(maxX));
    const int y1 = toPixel(std::ceil(maxY));
    return {x0, y0, x1 - x0, y1 - y0};
}

void Painter::applyClip() const {
    const PixelRect& c = clips_.back();
    const SDL_Rect rect{c.x, c.y, std::max(c.w, 0), std::max(c.h, 0)};
    SDL_RenderSetClipRect(renderer_, &rect);
}

bool Painter::isVisible(const Affine& world, const Rect& rect) const {
    const PixelRect p = pixelBounds(world, rect);
    const PixelRect& c = clips_.back();
    return p.x < c.x + c.w && p.x + p.w > c.x && p.y < c.y + c.h && p.y + p.h > c.y && !c.empty() &&
           !p.empty();
}

void Painter::pushClip(const Affine& world, const Rect& rect) {
    const PixelRect p = pixelBounds(world, rect);
    const PixelRect& c = clips_.back();
    const int x0 = std::max(p.x, c.x), y0 = std::max(p.y, c.y);
    const int x1 = std::min(p.x + p.w, c.x + c.w), y1 = std::min(p.y + p.h, c.y + c.h);
    clips_.push_back({x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)});
    applyClip();
}

void Painter::popClip() {
    if (clips_.size() <= 1) {
        throw std::logic_error("Painter::popClip without a matching pushClip");
    }
    clips_.pop_back();
    applyClip();
}

void Painter::drawQuad(SDL_Texture* texture, const Vec2 corners[4], const Vec2 uv[4], Color3B tint,
                       float opacity) {
    const SDL_Color color = vertexColor(tint, opacity);
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i) {
        v[i].position = {corners[i].x, corners[i].y};
        v[i].color = color;
        v[i].tex_coord = {uv[i].x, uv[i].y};
    }
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    SDL_RenderGeometry(renderer_, texture, v, 4, kIndices, 6);
    ++drawCalls_;
}

void Painter::fillRect(const Affine& world, const Rect& rect, Color3B color, float opacity) {
    if (!isRenderable(opacity) || !isVisible(world, rect)) {
        return;
    }
    const Affine m = toPixels(world);
    const Vec2 corners[4] = {
        m.apply({rect.minX(), rect.maxY()}), m.apply({rect.maxX(), rect.maxY()}),
        m.apply({rect.maxX(), rect.minY()}), m.apply({rect.minX(), rect.minY()})};
    const Vec2 uv[4] = {};
    drawQuad(nullptr, corners, uv, color, opacity);
}

void Painter::drawTexture(const Affine& world, const Texture& texture, const Rect& source,
                          const Rect& dest, Color3B tint, float opacity) {
    if (!isRenderable(opacity) || !isVisible(world, dest)) {
        return;
    }
    SDL_Texture* gpu =
        stencilPass_ ? texture.sdlMaskTexture(context_) : texture.sdlTexture(context_);
    if (gpu == nullptr) {
        return;
    }
    const Affine m = toPixels(world);
    Vec2 corners[4] = {m.apply({dest.minX(), dest.maxY()}), m.apply({dest.maxX(), dest.maxY()}),
                       m.apply({dest.maxX(), dest.minY()}), m.apply({dest.minX(), dest.minY()})};
    // A picture shown upright at its own pixel size (text, mostly) lands on whole pixels,
    // so smooth sampling does not blur it by half a pixel.
    const float quadW = corners[1].x - corners[0].x, quadH = corners[3].y - corners[0].y;
    if (m.b == 0 && m.c == 0 && std::fabs(quadW - std::fabs(source.size.width)) < 0.5f &&
        std::fabs(quadH - std::fabs(source.size.height)) < 0.5f) {
        const Vec2 origin{std::round(corners[0].x), std::round(corners[0].y)};
        const Vec2 size{std::fabs(source.size.width), std::fabs(source.size.height)};
        corners[0] = origin;
        corners[1] = {origin.x + size.x, origin.y};
        corners[2] = {origin.x + size.x, origin.y + size.y};
        corners[3] = {origin.x, origin.y + size.y};
    }
    const float w = static_cast<float>(texture.width());
    const float h = static_cast<float>(texture.height());
    const float u0 = source.minX() / w, u1 = source.maxX() / w;
    const float v0 = source.minY() / h, v1 = source.maxY() / h;
    const Vec2 uv[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    drawQuad(gpu, corners, uv, tint, opacity);
}

void Painter::drawTexture(const Affine& world, const Texture& texture, const Rect& dest,
                          Color3B tint, float opacity) {
    drawTexture(
        world, texture,
        Rect(0, 0, static_cast<float>(texture.width()), static_cast<float>(texture.height())), dest,
        tint, opacity);
}

void Painter::drawChildren(Node& node, const Affine& world, float opacity, bool negative) {
    for (const NodePtr& child : node.children()) {
        if ((child->localZOrder() < 0) != negative) {
            continue;
        }
        drawTree(*child, world, opacity);
    }
}

void Painter::drawTree(Node& node, const Affine& parentWorld, float parentOpacity) {
    if (!node.isVisible()) {
        return;
    }
    const Affine world = parentWorld * node.nodeToParentTransform();
    const float opacity = parentOpacity * (static_cast<float>(node.opacity()) / 255.0f);

    if (typeid(node) == typeid(StencilClipNode)) {
        drawStencilClipped(static_cast<StencilClipNode&>(node), world, opacity);
        return;
    }

    const std::optional<Rect> clip = node.clipRect();
    if (clip) {
        // Nothing of a clipped subtree can show outside its rectangle.
        if (!isVisible(world, *clip)) {
            return;
        }
        pushClip(world, *clip);
    }

    drawChildren(node, world, opacity, true);
    const Size size = node.contentSize();
    const bool hasArea = size.width > 0 && size.height > 0;
    if (!hasArea || isVisible(world, Rect({0, 0}, size))) {
        node.draw(*this, world, opacity);
    }
    drawChildren(node, world, opacity, false);

    if (clip) {
        popClip();
    }
}

SDL_Texture* Painter::drawIntoLayer(const PixelRect& area, int slot,
                                    const std::function<void()>& draw,
                                    std::vector<uint8_t>* pixels) {
    const size_t index = layerDepth_ * 2 + static_cast<size_t>(slot);
    if (index >= layers_.size()) {
        layers_.resize(index + 1);
    }
    Layer& layer = layers_[index];
    if (layer.texture == nullptr || layer.w < area.w || layer.h < area.h) {
        if (layer.texture != nullptr) {
            SDL_DestroyTexture(layer.texture);
        }
        layer.w = std::max(area.w, layer.w);
        layer.h = std::max(area.h, layer.h);
        layer.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32,
                                          SDL_TEXTUREACCESS_TARGET, layer.w, layer.h);
        if (layer.texture == nullptr) {
            layer.w = layer.h = 0;
            throw std::runtime_error(std::string("cannot create an off-screen layer: ") +
                                     SDL_GetError());
        }
        // Layers are only ever copied pixel for pixel.
        SDL_SetTextureScaleMode(layer.texture, SDL_ScaleModeNearest);
    }
    // Nested stencils add layers while this one is in use, which may move `layer`.
    SDL_Texture* const target = layer.texture;

    SDL_Texture* previousTarget = SDL_GetRenderTarget(renderer_);
    const Affine previousView = view_;
    const std::vector<PixelRect> previousClips = clips_;

    SDL_SetRenderTarget(renderer_, target);
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 0);
    SDL_RenderSetClipRect(renderer_, nullptr);
    SDL_RenderClear(renderer_);

    // The layer's pixel (0, 0) is the output's pixel (area.x, area.y).
    view_.tx -= static_cast<float>(area.x);
    view_.ty -= static_cast<float>(area.y);
    clips_.assign(1, PixelRect{0, 0, area.w, area.h});
    applyClip();
    {
        struct Depth {
            size_t& depth;
            explicit Depth(size_t& d) : depth(++d) {}
            ~Depth() { --depth; }
        } nested(layerDepth_);
        draw();
    }

    if (pixels != nullptr) {
        pixels->resize(static_cast<size_t>(area.w) * area.h * 4);
        const SDL_Rect readArea{0, 0, area.w, area.h};
        SDL_RenderReadPixels(renderer_, &readArea, SDL_PIXELFORMAT_RGBA32, pixels->data(),
                             area.w * 4);
        unpremultiply(pixels->data(), pixels->size());
    }

    SDL_SetRenderTarget(renderer_, previousTarget);
    view_ = previousView;
    clips_ = previousClips;
    applyClip();
    return target;
}

void Painter::unpremultiply(uint8_t* rgba, size_t bytes) {
    for (size_t i = 0; i + 3 < bytes; i += 4) {
        const unsigned a = rgba[i + 3];
        if (a != 0 && a != 255) {
            for (size_t k = 0; k < 3; ++k) {
                rgba[i + k] =
                    static_cast<uint8_t>(std::min(255u, (rgba[i + k] * 255u + a / 2) / a));
            }
        }
    }
}

void Painter::drawStencilClipped(StencilClipNode& node, const Affine& world, float opacity) {
    Node* stencil = node.stencil().get();
    if (stencil == nullptr || !isRenderable(opacity)) {
        return;
    }
    // Content can only show where the stencil is, so the stencil's bounds are the area.
    const Affine stencilWorld = world * stencil->nodeToParentTransform();
    const PixelRect bounds = pixelBounds(stencilWorld, Rect({0, 0}, stencil->contentSize()));
    const PixelRect& c = clips_.back();
    const int x0 = std::max(bounds.x, c.x), y0 = std::max(bounds.y, c.y);
    const int x1 = std::min(bounds.x + bounds.w, c.x + c.w);
    const int y1 = std::min(bounds.y + bounds.h, c.y + c.h);
    const PixelRect area{x0, y0, x1 - x0, y1 - y0};
    if (area.empty()) {
        return;
    }

    const auto drawContent = [&] {
        drawChildren(node, world, opacity, true);
        node.draw(*this, world, opacity);
        drawChildren(node, world, opacity, false);
    };
    const auto drawMask = [&] {
        const bool outer = stencilPass_;
        stencilPass_ = true;
        drawTree(*stencil, world, 1.0f);
        stencilPass_ = outer;
    };
    if (gpuMasks_) {
        SDL_Texture* content = drawIntoLayer(area, 0, drawContent);
        SDL_Texture* mask = drawIntoLayer(area, 1, drawMask);
        maskOnGpu(content, mask, area);
    } else {
        std::vector<uint8_t> content, mask;
        drawIntoLayer(area, 0, drawContent, &content);
        drawIntoLayer(area, 1, drawMask, &mask);
        maskOnCpu(content, mask, area);
    }
}

void Painter::maskOnGpu(SDL_Texture* content, SDL_Texture* mask, const PixelRect& area) {
    int layerW = 0, layerH = 0;
    SDL_QueryTexture(content, nullptr, nullptr, &layerW, &layerH);
    const float u = static_cast<float>(area.w) / static_cast<float>(layerW);
    const float v = static_cast<float>(area.h) / static_cast<float>(layerH);
    const Vec2 uv[4] = {{0, 0}, {u, 0}, {u, v}, {0, v}};
    const float w = static_cast<float>(area.w), h = static_cast<float>(area.h);

    // Cut: the content layer keeps only what lies under the mask.
    SDL_Texture* previousTarget = SDL_GetRenderTarget(renderer_);
    SDL_SetRenderTarget(renderer_, content);
    SDL_RenderSetClipRect(renderer_, nullptr);
    const Vec2 inLayer[4] = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    SDL_SetTextureBlendMode(mask, kMultiplyByAlpha);
    drawQuad(mask, inLayer, uv, Color3B{}, 1.0f);
    SDL_SetRenderTarget(renderer_, previousTarget);
    applyClip();

    // Show: the premultiplied layer over the output.
    const float x0 = static_cast<float>(area.x), y0 = static_cast<float>(area.y);
    const Vec2 onOutput[4] = {{x0, y0}, {x0 + w, y0}, {x0 + w, y0 + h}, {x0, y0 + h}};
    SDL_SetTextureBlendMode(content, kPremultiplied);
    drawQuad(content, onOutput, uv, Color3B{}, 1.0f);
}

void Painter::maskOnCpu(std::vector<uint8_t>& content, const std::vector<uint8_t>& mask,
                        const PixelRect& area) {
    for (size_t i = 3; i < content.size(); i += 4) {
        if (mask[i] == 0) {
            content[i] = 0;
        }
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, area.w, area.h, 32, SDL_PIXELFORMAT_RGBA32);
    if (surface == nullptr) {
        return;
    }
    for (int y = 0; y < area.h; ++y) {
        std::copy_n(content.data() + static_cast<size_t>(y) * area.w * 4, area.w * 4,
                    static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
    }
    const Texture picture(surface, "stencil layer");
    SDL_Texture* gpu = picture.sdlTexture(context_);
    if (gpu == nullptr) {
        return;
    }
    const float x0 = static_cast<float>(area.x), y0 = static_cast<float>(area.y);
    const float x1 = x0 + static_cast<float>(area.w), y1 = y0 + static_cast<float>(area.h);
    const Vec2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    const Vec2 uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    drawQuad(gpu, corners, uv, Color3B{}, 1.0f);
}

}  // namespace pelora
