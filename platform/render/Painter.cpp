/*
 * Turns node trees and draws given in a node's own units into SDL calls in output pixels. drawTree
 * walks the nodes, combining transforms and opacities, and the draws they make pass through view_
 * and are cut by the last entry of clips_. A draw goes straight to SDL or, while listsNow() holds,
 * becomes a DrawRecord that replay() sends later, whole or for one area. Stencil clips are drawn
 * into two off-screen layers, content and mask, and joined on the GPU or on the CPU. setView
 * restarts the clip stack, so it belongs before the drawing, and each pushClip needs its popClip.
 */
#include "platform/render/Painter.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <typeinfo>

#include "platform/render/StencilClipNode.h"
#include "platform/render/Texture.h"
#include "platform/scene/Node.h"

namespace pelora {

namespace {

// Clamping before the conversion keeps the alpha from wrapping around in a byte. Opacity 0.5 gives
// 127.5, which rounds to 128; opacity 1.7 counts as 1 and gives 255. The tint passes through
// unchanged.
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

// A NaN opacity fails this comparison too, so it draws nothing. A tiny positive one passes even
// though its alpha may round to 0.
bool isRenderable(float opacity) {
    return opacity > 0.0f;
}

// Pixel coordinates as ints; a node flung far away (or a broken transform) must not
// overflow the conversion.
int toPixel(float v) {
    // Far below what an int holds, so the difference of two limited values (at most 200 million)
    // and a pixel or two of margin still fit. The bounds worked out in this file rely on that when
    // they subtract one edge from the other.
    constexpr float kFar = 1e8f;
    if (!(v > -kFar)) {  // also catches NaN
        return -static_cast<int>(kFar);
    }
    // The cast drops the fraction towards zero, so callers floor or ceil first to say which way an
    // edge should go.
    return static_cast<int>(std::min(v, kFar));
}

}  // namespace

// Scratch space for batches of quads, shared by drawQuads and send. Both clear it before filling
// it, so nothing in it outlives one call; only the capacity is kept, which saves an allocation per
// batch.
struct Painter::Vertices {
    std::vector<SDL_Vertex> list;
    std::vector<int> indices;
};

// The renderer stays the caller's: the destructor frees the layers but not the renderer. Those
// layers are textures of that renderer, so the Painter has to go first.
Painter::Painter(SDL_Renderer* renderer)
    : renderer_(renderer),
      context_(std::make_shared<GpuContext>()),
      quadVertices_(std::make_unique<Vertices>()) {
    if (renderer_ == nullptr) {
        throw std::invalid_argument("Painter needs an SDL renderer");
    }
    context_->renderer = renderer_;
    SDL_RendererInfo info;
    // A failed query leaves this false, and copyOf then leaves every scaled copy to SDL.
    software_ =
        SDL_GetRendererInfo(renderer_, &info) == 0 && (info.flags & SDL_RENDERER_SOFTWARE) != 0;
    // Custom blend modes are optional in SDL, and a renderer reports a missing one only when the
    // mode is set. Trying both on a one-pixel target settles it once. maskOnGpu needs the two
    // together, so lacking either sends stencil clips through maskOnCpu.
    if (SDL_Texture* probe =
            SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_TARGET, 1, 1)) {
        gpuMasks_ = SDL_SetTextureBlendMode(probe, kMultiplyByAlpha) == 0 &&
                    SDL_SetTextureBlendMode(probe, kPremultiplied) == 0;
        SDL_DestroyTexture(probe);
    }
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    // Until a caller sets its own view, one unit is one pixel and design y = 0 lies on the bottom
    // edge of the output. If the size query fails, w and h stay 0 and the clip is empty.
    setView(1.0f, {0, 0}, static_cast<float>(h), Size(w, h));
}

Painter::~Painter() {
    for (const Layer& layer : layers_) {
        if (layer.texture != nullptr) {
            SDL_DestroyTexture(layer.texture);
        }
    }
}

// `offset` is in pixels and `scale` is pixels per design unit. With scale 2, no offset and a
// design height of 100, y = 100 lands on pixel row -200 + 200 = 0 and y = 0 on row 200. Calling
// this between a pushClip and its popClip would lose the pushed clip.
void Painter::setView(float scale, Vec2 offset, float designHeight, Size outputSize) {
    viewScale_ = scale;
    outputSize_ = outputSize;
    // Design space has y up from the bottom; pixels have y down from the top.
    view_ = Affine{scale, 0, 0, -scale, offset.x, offset.y + designHeight * scale};
    // The first entry is the whole output and popClip refuses to remove it, so clips_.back() can
    // be read at any time after this.
    clips_.assign(1, PixelRect{0, 0, static_cast<int>(outputSize.width),
                               static_cast<int>(outputSize.height)});
    applyClip();
}

// Measures how long one unit along each of the node's axes becomes in pixels, which holds under
// rotation as well. The larger axis wins, so a picture made at this scale has enough pixels both
// ways: a node stretched 3 by 1 under a view scale of 2 gives 6. Label picks its glyph size from
// this.
float Painter::pixelScale(const Affine& world) const {
    const Affine m = toPixels(world);
    return std::max(std::hypot(m.a, m.b), std::hypot(m.c, m.d));
}

// The node's transform applies first and the view second. The view flips y, so an unrotated,
// unmirrored node ends up with a negative d; the corner orders used below follow from that.
Affine Painter::toPixels(const Affine& world) const {
    return view_ * world;
}

Painter::PixelRect Painter::pixelBounds(const Affine& world, const Rect& rect) const {
    // Runs for every node of every frame, so the corners' bounds are taken by hand rather
    // than through the general (and slower, NaN-aware) library minimum and maximum.
    const Affine m = toPixels(world);
    // All four corners are needed, because under a rotation any of them can be the outermost one.
    const Vec2 p[4] = {m.apply({rect.minX(), rect.minY()}), m.apply({rect.maxX(), rect.minY()}),
                       m.apply({rect.minX(), rect.maxY()}), m.apply({rect.maxX(), rect.maxY()})};
    float minX = p[0].x, maxX = p[0].x, minY = p[0].y, maxY = p[0].y;
    for (int i = 1; i < 4; ++i) {
        minX = p[i].x < minX ? p[i].x : minX;
        maxX = p[i].x > maxX ? p[i].x : maxX;
        minY = p[i].y < minY ? p[i].y : minY;
        maxY = p[i].y > maxY ? p[i].y : maxY;
    }
    // Rounding outwards counts a pixel that is only partly covered: edges at 10.2 and 19.5 give x
    // = 10 and a width of 10.
    const int x0 = toPixel(std::floor(minX));
    const int y0 = toPixel(std::floor(minY));
    const int x1 = toPixel(std::ceil(maxX));
    const int y1 = toPixel(std::ceil(maxY));
    return {x0, y0, x1 - x0, y1 - y0};
}

// SDL's clip has to mirror clips_.back(). Whatever changes the stack, the render target or SDL's
// own clip calls this afterwards, or later draws would be cut by a stale rectangle.
void Painter::applyClip() const {
    const PixelRect& c = clips_.back();
    const SDL_Rect rect{c.x, c.y, std::max(c.w, 0), std::max(c.h, 0)};
    SDL_RenderSetClipRect(renderer_, &rect);
}

// Edges are half-open, so rectangles that merely touch do not count: one covering pixels 0 to 10
// is not visible in a clip that starts at 10. The test uses the bounding box, so a rotated shape
// may pass although none of its own pixels show.
bool Painter::isVisible(const Affine& world, const Rect& rect) const {
    const PixelRect p = pixelBounds(world, rect);
    const PixelRect& c = clips_.back();
    return p.x < c.x + c.w && p.x + p.w > c.x && p.y < c.y + c.h && p.y + p.h > c.y && !c.empty() &&
           !p.empty();
}

// The new clip is cut by the current one, so nesting can only shrink what shows: 80 to 150 inside
// 0 to 100 leaves 80 with a width of 20. A rotated node clips to its bounding box, because SDL's
// clip is an upright rectangle.
void Painter::pushClip(const Affine& world, const Rect& rect) {
    const PixelRect p = pixelBounds(world, rect);
    const PixelRect& c = clips_.back();
    const int x0 = std::max(p.x, c.x), y0 = std::max(p.y, c.y);
    const int x1 = std::min(p.x + p.w, c.x + c.w), y1 = std::min(p.y + p.h, c.y + c.h);
    // Pushed even when nothing is left, so that the matching popClip stays balanced. The numbers
    // are worked out beforehand because `c` points into the vector, which this may move.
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

// Skips the SDL call when the mode is already set. While drawStateKnown_ is false the remembered
// mode is not believed and the call is made. The renderer's draw blend and colour must change
// through this and setDrawColor alone, or the remembered values go stale.
void Painter::setDrawBlend(int mode) {
    if (!drawStateKnown_ || drawBlend_ != mode) {
        SDL_SetRenderDrawBlendMode(renderer_, static_cast<SDL_BlendMode>(mode));
        drawBlend_ = mode;
    }
}

void Painter::setDrawColor(const SDL_Color& color) {
    if (!drawStateKnown_ || drawColor_.r != color.r || drawColor_.g != color.g ||
        drawColor_.b != color.b || drawColor_.a != color.a) {
        SDL_SetRenderDrawColor(renderer_, color.r, color.g, color.b, color.a);
        drawColor_ = {color.r, color.g, color.b, color.a};
    }
}

// Reaches SDL at once, even while draws are being listed, and is not counted as a draw call. SDL
// clears the entire target whatever the clip is. It also brings the remembered draw state back in
// step with the renderer.
void Painter::clear(Color4B color) {
    // Blend mode and colour first, while the cache may still be stale: both calls below set
    // them for certain, and from then on the cache is right.
    drawStateKnown_ = false;
    setDrawBlend(SDL_BLENDMODE_NONE);
    setDrawColor({color.r, color.g, color.b, color.a});
    drawStateKnown_ = true;
    SDL_RenderClear(renderer_);
}

// Expects corners already in pixels, in the order top-left, top-right, bottom-right, bottom-left
// as an unturned picture has them, with `uv` as fractions of the texture in the same order. A null
// texture gives a plain quad in the tint. Callers have already tested opacity and visibility.
void Painter::drawQuad(const Texture* picture, SDL_Texture* texture, const Vec2 corners[4],
                       const Vec2 uv[4], Color3B tint, float opacity) {
    const SDL_Color color = vertexColor(tint, opacity);
    // Listing returns before SDL is touched. Identity 0 stands for a quad without a picture, and
    // listDraw does the counting.
    if (listsNow()) {
        DrawRecord r;
        r.kind = DrawRecord::Kind::triangles;
        r.texture = texture;
        r.picture = picture;
        r.identity = picture != nullptr ? picture->identity() : 0;
        r.color = {color.r, color.g, color.b, color.a};
        r.blend = SDL_BLENDMODE_BLEND;
        r.clip = clips_.back();
        std::copy_n(corners, 4, r.corners);
        std::copy_n(uv, 4, r.uv);
        listDraw(std::move(r));
        return;
    }
    SDL_Vertex v[4];
    for (int i = 0; i < 4; ++i) {
        v[i].position = {corners[i].x, corners[i].y};
        v[i].color = color;
        v[i].tex_coord = {uv[i].x, uv[i].y};
    }
    // Two triangles that share the diagonal from corner 0 to corner 2, so the quad has no gap or
    // overlap.
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    // Textured geometry blends by the texture's own mode; only plain colour uses this one.
    if (texture == nullptr) {
        setDrawBlend(SDL_BLENDMODE_BLEND);
    }
    SDL_RenderGeometry(renderer_, texture, v, 4, kIndices, 6);
    ++drawCalls_;
    if (recordsNow()) {
        DrawRecord r;
        r.kind = DrawRecord::Kind::triangles;
        r.texture = texture;
        r.color = {color.r, color.g, color.b, color.a};
        r.blend = drawBlend_;
        r.clip = clips_.back();
        std::copy_n(corners, 4, r.corners);
        std::copy_n(uv, 4, r.uv);
        recording_->push_back(std::move(r));
    }
}

// Holds only for a transform without rotation or skew, which callers check first. Returns whether
// the rectangle touches the current clip; `out` is filled in either way. A mirrored node yields a
// negative width or height, which the caller has to turn round.
bool Painter::uprightRect(const Affine& m, const Rect& rect, SDL_FRect& out) const {
    // The quad's top-left and bottom-right corners, as the geometry path would place them.
    const float x0 = m.a * rect.minX() + m.tx, x1 = m.a * rect.maxX() + m.tx;
    // The view's d is normally negative, so the rectangle's maxY becomes the top row. With d = -2
    // and ty = 200, a rectangle from y = 10 to 30 starts at row 140 and is 40 rows high.
    const float y0 = m.d * rect.maxY() + m.ty, y1 = m.d * rect.minY() + m.ty;
    out = {x0, y0, x1 - x0, y1 - y0};
    // The pixels it can touch, as isVisible counts them.
    const float minX = x0 < x1 ? x0 : x1, maxX = x0 < x1 ? x1 : x0;
    const float minY = y0 < y1 ? y0 : y1, maxY = y0 < y1 ? y1 : y0;
    const int px0 = toPixel(std::floor(minX)), px1 = toPixel(std::ceil(maxX));
    const int py0 = toPixel(std::floor(minY)), py1 = toPixel(std::ceil(maxY));
    const PixelRect& c = clips_.back();
    return px0 < c.x + c.w && px1 > c.x && py0 < c.y + c.h && py1 > c.y && !c.empty() &&
           px1 > px0 && py1 > py0;
}

// Upright rectangles use SDL's plain fill; turned or skewed ones become two triangles through
// drawQuad. A quarter turn has non-zero b and c, so it takes the triangle path as well.
void Painter::fillRect(const Affine& world, const Rect& rect, Color3B color, float opacity) {
    if (!isRenderable(opacity)) {
        return;
    }
    const Affine m = toPixels(world);
    if (m.b == 0 && m.c == 0) {
        SDL_FRect box;
        if (!uprightRect(m, rect, box)) {
            return;
        }
        // A mirrored node gives a negative size. The same pixels are named from their other edge:
        // x = 50 with width -20 becomes x = 30 with width 20.
        if (box.w < 0) {
            box.x += box.w;
            box.w = -box.w;
        }
        if (box.h < 0) {
            box.y += box.h;
            box.h = -box.h;
        }
        const SDL_Color c = vertexColor(color, opacity);
        if (listsNow()) {
            DrawRecord r;
            r.kind = DrawRecord::Kind::fill;
            r.dest = Rect(box.x, box.y, box.w, box.h);
            r.color = {c.r, c.g, c.b, c.a};
            // The choice rests on the rounded alpha, as in the direct path below: opacity 0.999
            // already rounds to 255 and counts as opaque.
            r.blend = c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND;
            r.clip = clips_.back();
            listDraw(std::move(r));
            return;
        }
        // An opaque fill replaces what is under it, which blending would only work out.
        setDrawBlend(c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        setDrawColor(c);
        SDL_RenderFillRectF(renderer_, &box);
        ++drawCalls_;
        if (recordsNow()) {
            DrawRecord r;
            r.kind = DrawRecord::Kind::fill;
            r.dest = Rect(box.x, box.y, box.w, box.h);
            r.color = {c.r, c.g, c.b, c.a};
            r.blend = drawBlend_;
            r.clip = clips_.back();
            recording_->push_back(std::move(r));
        }
        return;
    }
    if (!isVisible(world, rect)) {
        return;
    }
    // The rectangle's maxY comes first because it is the top edge once y points down, which is the
    // corner order drawQuad expects.
    const Vec2 corners[4] = {
        m.apply({rect.minX(), rect.maxY()}), m.apply({rect.maxX(), rect.maxY()}),
        m.apply({rect.maxX(), rect.minY()}), m.apply({rect.minX(), rect.minY()})};
    const Vec2 uv[4] = {};
    drawQuad(nullptr, nullptr, corners, uv, color, opacity);
}

namespace {

// Compares the value with itself after a trip through int, which drops any fraction: 3 comes back
// as 3, while 3.5 comes back as 3 and fails.
bool isWhole(float v) {
    return static_cast<float>(static_cast<int>(v)) == v;
}

}  // namespace

// `source` is in the picture's texels with y down, while `dest` is in the node's units with y up.
// Both paths test visibility before asking for the SDL texture, so a picture outside the clip
// costs only the arithmetic.
void Painter::drawTexture(const Affine& world, const Texture& texture, const Rect& source,
                          const Rect& dest, Color3B tint, float opacity) {
    if (!isRenderable(opacity)) {
        return;
    }
    const Affine m = toPixels(world);
    // Upright pictures from whole texels are a plain copy: the fastest thing any renderer
    // does. Only turned, skewed or oddly cut ones need triangles.
    if (m.b == 0 && m.c == 0 && isWhole(source.minX()) && isWhole(source.minY()) &&
        isWhole(source.size.width) && isWhole(source.size.height)) {
        copyUpright(m, texture, source, dest, tint, opacity);
        return;
    }
    if (!isVisible(world, dest)) {
        return;
    }
    // The tint and opacity travel in the vertex colours on this path, so the texture is asked for
    // with neutral white.
    const Color4B mod{255, 255, 255, 255};
    SDL_Texture* gpu =
        stencilPass_ ? texture.sdlMaskTexture(context_, mod) : texture.sdlTexture(context_, mod);
    if (gpu == nullptr) {
        return;
    }
    Vec2 corners[4] = {m.apply({dest.minX(), dest.maxY()}), m.apply({dest.maxX(), dest.maxY()}),
                       m.apply({dest.maxX(), dest.minY()}), m.apply({dest.minX(), dest.minY()})};
    const float w = static_cast<float>(texture.width());
    const float h = static_cast<float>(texture.height());
    // Texture coordinates are fractions of the whole picture: columns 32 to 64 of one 128 wide
    // become 0.25 and 0.5.
    const float u0 = source.minX() / w, u1 = source.maxX() / w;
    const float v0 = source.minY() / h, v1 = source.maxY() / h;
    const Vec2 uv[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    drawQuad(stencilPass_ ? nullptr : &texture, gpu, corners, uv, tint, opacity);
}

// Sends all quads of one texture as a single SDL call, in the order given. Each quad's corners are
// in the node's units and must start where its source's top-left texel shows and go round in the
// order of the uv list below; otherwise the picture comes out turned or flipped.
void Painter::drawQuads(const Affine& world, const Texture& texture,
                        const std::vector<TexturedQuad>& quads, float opacity, BlendMode blend) {
    if (!isRenderable(opacity) || quads.empty()) {
        return;
    }
    const Affine m = toPixels(world);
    const float w = static_cast<float>(texture.width());
    const float h = static_cast<float>(texture.height());
    std::vector<SDL_Vertex>& v = quadVertices_->list;
    std::vector<int>& idx = quadVertices_->indices;
    v.clear();
    idx.clear();
    // Only what lands on the clip is sent, so a burst flung off screen costs nothing.
    const PixelRect& clip = clips_.back();
    const float fade = std::clamp(opacity, 0.0f, 1.0f);
    for (const TexturedQuad& q : quads) {
        if (q.color.a == 0) {
            continue;
        }
        Vec2 p[4];
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (int i = 0; i < 4; ++i) {
            p[i] = m.apply(q.corners[i]);
            minX = i == 0 || p[i].x < minX ? p[i].x : minX;
            maxX = i == 0 || p[i].x > maxX ? p[i].x : maxX;
            minY = i == 0 || p[i].y < minY ? p[i].y : minY;
            maxY = i == 0 || p[i].y > maxY ? p[i].y : maxY;
        }
        // Strict comparisons leave out a quad that only touches the clip's edge. Asking for the
        // negation of "overlaps" also drops a quad whose bounds are NaN, since every comparison
        // with NaN is false.
        if (!(maxX > static_cast<float>(clip.x) && minX < static_cast<float>(clip.x + clip.w) &&
              maxY > static_cast<float>(clip.y) && minY < static_cast<float>(clip.y + clip.h))) {
            continue;
        }
        // The quad's own alpha is scaled by the node's opacity: 200 at opacity 0.5 gives 100. The
        // limited `fade` keeps the result within a byte.
        const SDL_Color c{q.color.r, q.color.g, q.color.b,
                          static_cast<uint8_t>(std::lround(q.color.a * fade))};
        const float u0 = q.source.minX() / w, u1 = q.source.maxX() / w;
        const float v0 = q.source.minY() / h, v1 = q.source.maxY() / h;
        const SDL_FPoint uv[4] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
        // Taken from the vertices kept so far, so skipped quads leave no hole in the numbering.
        // The second quad kept has base 4 and uses vertices 4, 5, 6 and 4, 6, 7.
        const int base = static_cast<int>(v.size());
        for (int i = 0; i < 4; ++i) {
            v.push_back({{p[i].x, p[i].y}, c, uv[i]});
        }
        for (const int i : {0, 1, 2, 0, 2, 3}) {
            idx.push_back(base + i);
        }
    }
    // Checked before the texture is asked for, so a batch that is wholly outside the clip does not
    // touch the texture at all.
    if (v.empty()) {
        return;
    }
    const Color4B mod{255, 255, 255, 255};
    SDL_Texture* gpu =
        stencilPass_ ? texture.sdlMaskTexture(context_, mod) : texture.sdlTexture(context_, mod);
    if (gpu == nullptr) {
        return;
    }
    if (listsNow()) {
        DrawRecord r;
        r.kind = DrawRecord::Kind::batch;
        r.texture = gpu;
        r.picture = &texture;
        r.identity = texture.identity();
        r.clip = clip;
        r.additive = blend == BlendMode::Additive;
        // The record needs its own copy, because the scratch vertices are overwritten by the next
        // batch. The indices are left out: send rebuilds them from each group of four.
        r.vertices.reserve(v.size());
        for (const SDL_Vertex& p : v) {
            r.vertices.push_back({{p.position.x, p.position.y},
                                  {p.color.r, p.color.g, p.color.b, p.color.a},
                                  {p.tex_coord.x, p.tex_coord.y}});
        }
        listDraw(std::move(r));
        return;
    }
    // A mask is a mask however its picture blends; the texture keeps plain blending for
    // everyone else, so additive drawing sets it and puts it back.
    const bool additive = blend == BlendMode::Additive && !stencilPass_;
    if (additive) {
        SDL_SetTextureBlendMode(gpu, SDL_BLENDMODE_ADD);
    }
    SDL_RenderGeometry(renderer_, gpu, v.data(), static_cast<int>(v.size()), idx.data(),
                       static_cast<int>(idx.size()));
    if (additive) {
        SDL_SetTextureBlendMode(gpu, SDL_BLENDMODE_BLEND);
    }
    ++drawCalls_;
}

// Needs a transform without rotation or skew and a source on whole texels, which drawTexture
// checks. The box is placed, snapped and made positive first, because copyOf and the records
// expect final pixel positions and a separate flip.
void Painter::copyUpright(const Affine& m, const Texture& texture, const Rect& source,
                          const Rect& dest, Color3B tint, float opacity) {
    SDL_FRect box;
    if (!uprightRect(m, dest, box)) {
        return;
    }
    // A picture shown upright at its own pixel size (text, mostly) lands on whole pixels,
    // so it is not shifted by a fraction of a pixel into a blur or a lost row.
    const float sourceW = std::fabs(source.size.width), sourceH = std::fabs(source.size.height);
    // A 101-pixel text picture whose box comes out 100.8 wide at x = 10.4 is drawn at x = 10,
    // exactly 101 wide. Both sides must be within half a pixel. A mirrored box still has its
    // negative size here, so it is not snapped.
    if (std::fabs(box.w - sourceW) < 0.5f && std::fabs(box.h - sourceH) < 0.5f) {
        box = {std::round(box.x), std::round(box.y), sourceW, sourceH};
    }
    // Mirrors, whether of the node or of the region, become flips.
    int flip = SDL_FLIP_NONE;
    if (box.w < 0) {
        box.x += box.w;
        box.w = -box.w;
        flip ^= SDL_FLIP_HORIZONTAL;
    }
    if (box.h < 0) {
        box.y += box.h;
        box.h = -box.h;
        flip ^= SDL_FLIP_VERTICAL;
    }
    SDL_Rect from{static_cast<int>(source.minX()), static_cast<int>(source.minY()),
                  static_cast<int>(source.size.width), static_cast<int>(source.size.height)};
    // A region with a negative size is a mirrored one. The flips toggle rather than set, so a
    // mirrored region on a mirrored node cancels out and is drawn as a plain copy.
    if (from.w < 0) {
        from.x += from.w;
        from.w = -from.w;
        flip ^= SDL_FLIP_HORIZONTAL;
    }
    if (from.h < 0) {
        from.y += from.h;
        from.h = -from.h;
        flip ^= SDL_FLIP_VERTICAL;
    }
    const SDL_Color c = vertexColor(tint, opacity);
    const Color4B mod{c.r, c.g, c.b, c.a};
    if (listsNow()) {
        DrawRecord r;
        r.texture = texture.sdlTexture(context_, mod);
        if (r.texture == nullptr) {
            return;
        }
        r.picture = &texture;
        r.identity = texture.identity();
        r.source = {from.x, from.y, from.w, from.h};
        r.dest = Rect(box.x, box.y, box.w, box.h);
        r.flip = flip;
        r.color = mod;
        r.clip = clips_.back();
        listDraw(std::move(r));
        return;
    }
    // Kept because copyOf may rewrite `from` to address its scaled copy. The record needs the
    // region of the original picture too, so that send can choose again for another clip.
    const SDL_Rect original = from;
    bool scaled = false;
    std::shared_ptr<void> hold;
    SDL_Texture* gpu = nullptr;
    // `hold` is asked for only when a record is going to take it over. A stencil pass uses the
    // mask texture directly and so never a scaled copy.
    if (!stencilPass_) {
        gpu = copyOf(texture, mod, flip, clips_.back(), from, box, scaled,
                     recordsNow() ? &hold : nullptr);
    } else {
        gpu = texture.sdlMaskTexture(context_, mod);
    }
    if (gpu == nullptr) {
        return;
    }
    if (flip == SDL_FLIP_NONE) {
        SDL_RenderCopyF(renderer_, gpu, &from, &box);
    } else {
        SDL_RenderCopyExF(renderer_, gpu, &from, &box, 0.0, nullptr,
                          static_cast<SDL_RendererFlip>(flip));
    }
    ++drawCalls_;
    if (recordsNow()) {
        DrawRecord r;
        r.texture = gpu;
        r.picture = &texture;
        r.identity = texture.identity();
        r.scaled = scaled;
        r.hold = std::move(hold);
        r.scaledFrom = {original.x, original.y, original.w, original.h};
        r.source = {from.x, from.y, from.w, from.h};
        r.dest = Rect(box.x, box.y, box.w, box.h);
        r.flip = flip;
        r.color = mod;
        r.clip = clips_.back();
        recording_->push_back(std::move(r));
    }
}

// Chooses the texture for an upright copy. Either it returns the picture's ordinary texture and
// leaves `from` and `to` alone, or it returns a copy already scaled to the size on screen,
// rewrites `from` and `to` to match and sets `scaled`. Callers must therefore use both rectangles
// as they stand afterwards.
SDL_Texture* Painter::copyOf(const Texture& texture, Color4B mod, int flip, const PixelRect& clip,
                             SDL_Rect& from, SDL_FRect& to, bool& scaled,
                             std::shared_ptr<void>* hold) {
    scaled = false;
    // SDL places a copy on whole pixels, truncating. Scaled and cut by the clip, SDL's
    // software renderer samples the picture from where the cut falls, a fraction of a texel
    // off what the whole copy shows there; the picture scaled once as a whole, exactly as
    // SDL scales it for an uncut copy, and kept, is cut without that shift. An uncut copy
    // comes out the same either way and is left to SDL.
    const int x = static_cast<int>(to.x), y = static_cast<int>(to.y);
    const int w = static_cast<int>(to.w), h = static_cast<int>(to.h);
    const bool cut = x < clip.x || y < clip.y || x + w > clip.x + clip.w || y + h > clip.y + clip.h;
    // Each condition rules out a case the plain copy already handles: another renderer, an uncut
    // copy, a flipped one, or one shown at its own size. A picture covering columns 90 to 120
    // under a clip ending at 100 is cut; the same picture under a clip ending at 120 is not.
    if (software_ && cut && flip == SDL_FLIP_NONE && (w != from.w || h != from.h)) {
        if (SDL_Texture* kept = texture.sdlScaledTexture(
                context_,
                Rect(static_cast<float>(from.x), static_cast<float>(from.y),
                     static_cast<float>(from.w), static_cast<float>(from.h)),
                w, h, mod, hold)) {
            scaled = true;
            // The scaled copy is shown texel for pixel, so the target takes the truncated size: a
            // width of 30.7 becomes 30. If no scaled copy could be had, `from` and `to` are still
            // untouched for the ordinary texture.
            from = {0, 0, w, h};
            to.w = static_cast<float>(w);
            to.h = static_cast<float>(h);
            return kept;
        }
    }
    return texture.sdlTexture(context_, mod);
}

void Painter::drawTexture(const Affine& world, const Texture& texture, const Rect& dest,
                          Color3B tint, float opacity) {
    drawTexture(
        world, texture,
        Rect(0, 0, static_cast<float>(texture.width()), static_cast<float>(texture.height())), dest,
        tint, opacity);
}

// Draws one half of the children: those with a negative z order when `negative` is true, otherwise
// the rest. Nothing is sorted here; within a half they are drawn in the order children() gives.
// Callers draw the node itself between the two halves.
void Painter::drawChildren(Node& node, const Affine& world, float opacity, bool negative) {
    for (const NodePtr& child : node.children()) {
        if ((child->localZOrder() < 0) != negative) {
            continue;
        }
        drawTree(*child, world, opacity);
    }
}

// A hidden node hides its whole subtree. Opacity multiplies down the tree, so a node at 128 under
// a parent at 0.5 draws at about 0.25. A node at opacity 0 is still walked; the drawing methods
// reject it themselves.
void Painter::drawTree(Node& node, const Affine& parentWorld, float parentOpacity) {
    if (!node.isVisible()) {
        return;
    }
    const Affine world = parentWorld * node.nodeToParentTransform();
    const float opacity = parentOpacity * (static_cast<float>(node.opacity()) / 255.0f);

    // Compares the exact type, which is what makes the static_cast below valid. The stencil path
    // draws the node and its children itself, so the walk ends here.
    if (typeid(node) == typeid(StencilClipNode)) {
        drawStencilClipped(static_cast<StencilClipNode&>(node), world, opacity);
        return;
    }

    const std::optional<Rect> clip = node.clipRect();
    // Tested before the push, so the early return leaves the clip stack balanced.
    if (clip) {
        // Nothing of a clipped subtree can show outside its rectangle.
        if (!isVisible(world, *clip)) {
            return;
        }
        pushClip(world, *clip);
    }

    drawChildren(node, world, opacity, true);
    const Size size = node.contentSize();
    // A node without an area has no box to test, so its draw is called regardless. A node out of
    // sight skips only its own draw: its children may lie outside its box, so they are walked
    // either way.
    const bool hasArea = size.width > 0 && size.height > 0;
    if (!hasArea || isVisible(world, Rect({0, 0}, size))) {
        node.draw(*this, world, opacity);
    }
    drawChildren(node, world, opacity, false);

    if (clip) {
        popClip();
    }
}

// Runs `draw` with an off-screen texture as the target, shifted so that `area` starts at its
// corner, and returns that texture. Blending onto a clear layer leaves colours multiplied by their
// alpha; `pixels`, when given, receives them divided out again. The layer is reused, so the result
// holds only until the same slot is drawn at the same depth.
SDL_Texture* Painter::drawIntoLayer(const PixelRect& area, int slot,
                                    const std::function<void()>& draw,
                                    std::vector<uint8_t>* pixels) {
    // Each nesting depth has a pair of layers. The outermost stencil uses 0 for content and 1 for
    // its mask, and a stencil nested inside either uses 2 and 3, so it does not overwrite a layer
    // still being drawn.
    const size_t index = layerDepth_ * 2 + static_cast<size_t>(slot);
    if (index >= layers_.size()) {
        layers_.resize(index + 1);
    }
    Layer& layer = layers_[index];
    if (layer.texture == nullptr || layer.w < area.w || layer.h < area.h) {
        if (layer.texture != nullptr) {
            SDL_DestroyTexture(layer.texture);
        }
        // A layer grows and does not shrink: after 100 by 50, a request for 60 by 80 makes it 100
        // by 80. Sizes that vary from frame to frame thus soon stop creating textures.
        layer.w = std::max(area.w, layer.w);
        layer.h = std::max(area.h, layer.h);
        layer.texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32,
                                          SDL_TEXTUREACCESS_TARGET, layer.w, layer.h);
        if (layer.texture == nullptr) {
            // Forgets the size that failed, so a later, smaller request is not enlarged to it
            // again.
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
    // Saved by value because nested stencils change the same members and restore them in turn on
    // the way out.
    const Affine previousView = view_;
    const std::vector<PixelRect> previousClips = clips_;

    SDL_SetRenderTarget(renderer_, target);
    // The layer may be larger than `area` and hold pixels of an earlier use, so it is cleared
    // whole before the clip is narrowed.
    SDL_RenderSetClipRect(renderer_, nullptr);
    clear({0, 0, 0, 0});

    // The layer's pixel (0, 0) is the output's pixel (area.x, area.y).
    view_.tx -= static_cast<float>(area.x);
    // With area.x = 300, what would land on output column 310 lands on the layer's column 10. The
    // clip stack restarts in the layer's own pixels to match; the outer clips are in output pixels
    // and would cut in the wrong place.
    view_.ty -= static_cast<float>(area.y);
    clips_.assign(1, PixelRect{0, 0, area.w, area.h});
    applyClip();
    {
        // Raises the depth before `draw` runs, so that nested stencils take the next pair of
        // layers, and lowers it again even when `draw` throws.
        struct Depth {
            size_t& depth;
            explicit Depth(size_t& d) : depth(++d) {}
            ~Depth() { --depth; }
        } nested(layerDepth_);
        draw();
    }

    if (pixels != nullptr) {
        // Must happen while the layer is still the target, since SDL reads from the current one.
        // Only `area` is read, with rows packed without padding, which is the layout maskOnCpu
        // indexes.
        pixels->resize(static_cast<size_t>(area.w) * area.h * 4);
        const SDL_Rect readArea{0, 0, area.w, area.h};
        SDL_RenderReadPixels(renderer_, &readArea, SDL_PIXELFORMAT_RGBA32, pixels->data(),
                             area.w * 4);
        unpremultiply(pixels->data(), pixels->size());
    }

    SDL_SetRenderTarget(renderer_, previousTarget);
    view_ = previousView;
    clips_ = previousClips;
    // Last, because it applies the restored clip to the restored target.
    applyClip();
    return target;
}

// Divides the colour by its alpha, with half the alpha added to round to the nearest: colour 64 at
// alpha 128 gives (16320 + 64) / 128 = 128. Alpha 0 would divide by zero and 255 changes nothing,
// so both are skipped. The limit of 255 catches colours that rounding left slightly above their
// alpha.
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

// Draws the node, its content and its stencil into separate layers over the same area, then shows
// the content where the stencil has coverage. Without a stencil nothing is drawn, the content
// included.
void Painter::drawStencilClipped(StencilClipNode& node, const Affine& world, float opacity) {
    Node* stencil = node.stencil().get();
    if (stencil == nullptr || !isRenderable(opacity)) {
        return;
    }
    // Content can only show where the stencil is, so the stencil's bounds are the area.
    const Affine stencilWorld = world * stencil->nodeToParentTransform();
    // Only the stencil's own content size counts. Children of the stencil that reach beyond that
    // box are cut off with the area.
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
    // The mask starts at full opacity because the node's opacity is already in the content; using
    // it here as well would fade the result twice. drawTree adds the stencil's own transform, so
    // it is given `world` and not `stencilWorld`.
    const auto drawMask = [&] {
        // Put back to its former value rather than to false, so a stencil clip that is itself part
        // of a mask leaves the rest of that mask in mask mode.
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

// Copies the layer's used corner one to one, with `at` in pixels of the current target. How it
// combines with what is there is the blend mode the caller has set on the texture.
void Painter::copyLayer(SDL_Texture* layer, const PixelRect& area, Vec2 at) {
    const SDL_Rect from{0, 0, area.w, area.h};
    const SDL_FRect to{at.x, at.y, static_cast<float>(area.w), static_cast<float>(area.h)};
    SDL_RenderCopyF(renderer_, layer, &from, &to);
    ++drawCalls_;
}

void Painter::recordLayerCopy(SDL_Texture* layer, std::shared_ptr<const Texture> keep,
                              const PixelRect& area) {
    if (!recordsNow()) {
        return;
    }
    DrawRecord r;
    r.texture = layer;
    r.picture = keep.get();
    // Read before `keep` is moved into the record, which leaves the parameter empty. A record with
    // `keep` shares ownership of its picture.
    r.identity = keep ? keep->identity() : 0;
    r.keep = std::move(keep);
    r.source = {0, 0, area.w, area.h};
    r.dest = Rect(static_cast<float>(area.x), static_cast<float>(area.y),
                  static_cast<float>(area.w), static_cast<float>(area.h));
    r.clip = clips_.back();
    recording_->push_back(std::move(r));
}

// Needs the two layers drawIntoLayer just filled for the same area. The content layer is changed
// in place, so it serves for one showing. Multiplying all four channels by the mask's alpha keeps
// the colours premultiplied, as the second copy expects.
void Painter::maskOnGpu(SDL_Texture* content, SDL_Texture* mask, const PixelRect& area) {
    // Cut: the content layer keeps only what lies under the mask.
    SDL_Texture* previousTarget = SDL_GetRenderTarget(renderer_);
    SDL_SetRenderTarget(renderer_, content);
    SDL_RenderSetClipRect(renderer_, nullptr);
    // Set at each use, because drawIntoLayer may have replaced the texture with a new one that has
    // the default mode.
    SDL_SetTextureBlendMode(mask, kMultiplyByAlpha);
    copyLayer(mask, area, {0, 0});
    // The output's target and clip have to be back before the second copy, or the layer would be
    // drawn onto itself.
    SDL_SetRenderTarget(renderer_, previousTarget);
    applyClip();

    // Show: the premultiplied layer over the output.
    SDL_SetTextureBlendMode(content, kPremultiplied);
    copyLayer(content, area, {static_cast<float>(area.x), static_cast<float>(area.y)});
    recordLayerCopy(content, nullptr, area);
}

// Both buffers hold area.w * area.h pixels of four bytes with alpha last, so one index names the
// same pixel in each. Any mask alpha other than 0 keeps the content's alpha as it is; 0 clears it.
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
    // Copied row by row, because the surface's rows may be longer than the pixels in them.
    for (int y = 0; y < area.h; ++y) {
        std::copy_n(content.data() + static_cast<size_t>(y) * area.w * 4, area.w * 4,
                    static_cast<uint8_t*>(surface->pixels) + y * surface->pitch);
    }
    const auto picture = std::make_shared<const Texture>(surface, "stencil layer");
    SDL_Texture* gpu = picture->sdlTexture(context_, Color4B{255, 255, 255, 255});
    if (gpu == nullptr) {
        return;
    }
    if (listsNow()) {
        // A new picture every frame, so it is known by its pixels: an unchanged cut is not
        // a change on screen.
        uint64_t digest = 1469598103934665603ull;
        for (const uint8_t byte : content) {
            digest = (digest ^ byte) * 1099511628211ull;
        }
        DrawRecord r;
        r.texture = gpu;
        // The record shares ownership of the picture, which would otherwise end with this call,
        // before replay sends the record.
        r.keep = picture;
        r.picture = picture.get();
        // The size is mixed in because the bytes alone do not tell shapes apart: a plain cut of 2
        // by 8 pixels has the same bytes as one of 4 by 4.
        r.identity = digest ^ (static_cast<uint64_t>(area.w) << 32) ^ static_cast<uint64_t>(area.h);
        r.source = {0, 0, area.w, area.h};
        r.dest = Rect(static_cast<float>(area.x), static_cast<float>(area.y),
                      static_cast<float>(area.w), static_cast<float>(area.h));
        r.clip = clips_.back();
        listDraw(std::move(r));
        return;
    }
    copyLayer(gpu, area, {static_cast<float>(area.x), static_cast<float>(area.y)});
    recordLayerCopy(gpu, picture, area);
}

// --- Draw lists -----------------------------------------------------------------------

namespace {

bool samePixels(const Painter::PixelRect& a, const Painter::PixelRect& b) {
    return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h;
}

// Compares floats exactly on purpose: here even a tiny movement counts as a different draw.
bool sameRect(const Rect& a, const Rect& b) {
    return a.origin.x == b.origin.x && a.origin.y == b.origin.y && a.size.width == b.size.width &&
           a.size.height == b.size.height;
}

// Without overlap the size is 0 rather than negative, so later arithmetic on the result stays in
// order.
Painter::PixelRect intersect(const Painter::PixelRect& a, const Painter::PixelRect& b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

// Every pixel a shape spanning these extremes can touch, a pixel to spare on each side for
// SDL's rounding.
Painter::PixelRect spread(float minX, float minY, float maxX, float maxY) {
    // Extremes of 10.2 and 19.5 become 9 and 21, a width of 12.
    const int x0 = toPixel(std::floor(minX)) - 1, y0 = toPixel(std::floor(minY)) - 1;
    const int x1 = toPixel(std::ceil(maxX)) + 1, y1 = toPixel(std::ceil(maxY)) + 1;
    return {x0, y0, x1 - x0, y1 - y0};
}

// The pixels a record can change: its shape's extremes, widened by spread and cut by its clip.
// replay uses this to leave out records that miss an area, so it may be too large but not too
// small. A batch needs at least one vertex, which drawQuads makes sure of.
Painter::PixelRect reach(const Painter::DrawRecord& r) {
    using Kind = Painter::DrawRecord::Kind;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    auto take = [&](Vec2 p, bool first) {
        minX = first || p.x < minX ? p.x : minX;
        maxX = first || p.x > maxX ? p.x : maxX;
        minY = first || p.y < minY ? p.y : minY;
        maxY = first || p.y > maxY ? p.y : maxY;
    };
    switch (r.kind) {
        case Kind::copy:
        case Kind::fill:
            take({r.dest.minX(), r.dest.minY()}, true);
            take({r.dest.maxX(), r.dest.maxY()}, false);
            break;
        case Kind::triangles:
            for (int i = 0; i < 4; ++i) {
                take(r.corners[i], i == 0);
            }
            break;
        case Kind::batch:
            for (size_t i = 0; i < r.vertices.size(); ++i) {
                take(r.vertices[i].position, i == 0);
            }
            break;
    }
    return intersect(spread(minX, minY, maxX, maxY), r.clip);
}

uint64_t mix(uint64_t h, uint64_t v) {
    return (h ^ v) * 1099511628211ull;
}

// Takes the float's bit pattern, so 0.0 and -0.0 give different digests although they compare
// equal. sameDraw then reports a change, which is the harmless direction.
uint64_t bitsOf(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Covers only part of a record: flips, texture coordinates and the colours of single vertices are
// not in it. Different digests prove two records differ, but equal ones prove nothing, so sameDraw
// goes on to compare the fields.
uint64_t digestOf(const Painter::DrawRecord& r) {
    uint64_t h = 1469598103934665603ull;
    h = mix(h, static_cast<uint64_t>(r.kind));
    h = mix(h, r.identity);
    // The lower half goes through uint32_t so that a negative y does not spread its sign bits over
    // x: y = -1 fills the low 32 bits only.
    h = mix(h, (static_cast<uint64_t>(r.clip.x) << 32) ^ static_cast<uint32_t>(r.clip.y));
    h = mix(h, (static_cast<uint64_t>(r.clip.w) << 32) ^ static_cast<uint32_t>(r.clip.h));
    h = mix(h, (static_cast<uint64_t>(r.color.r) << 24) | (r.color.g << 16) | (r.color.b << 8) |
                   r.color.a);
    h = mix(h, bitsOf(r.dest.minX()) << 32 | bitsOf(r.dest.minY()));
    h = mix(h, bitsOf(r.dest.size.width) << 32 | bitsOf(r.dest.size.height));
    for (const Vec2& c : r.corners) {
        h = mix(h, bitsOf(c.x) << 32 | bitsOf(c.y));
    }
    for (const Painter::Vertex& v : r.vertices) {
        h = mix(h, bitsOf(v.position.x) << 32 | bitsOf(v.position.y));
    }
    return h;
}

}  // namespace

// The digest comes first as a cheap way to tell most differing records apart. Pictures are
// compared by identity and not by texture pointer. After the shared fields, each kind compares
// only the geometry it is drawn from. Digests must already be set, which listDraw does.
bool Painter::sameDraw(const DrawRecord& a, const DrawRecord& b) {
    if (a.digest != b.digest || a.kind != b.kind || a.identity != b.identity ||
        !samePixels(a.clip, b.clip) || !(a.color == b.color) || a.flip != b.flip ||
        a.blend != b.blend || a.scaled != b.scaled || a.additive != b.additive) {
        return false;
    }
    switch (a.kind) {
        case DrawRecord::Kind::copy:
            return samePixels(a.source, b.source) && samePixels(a.scaledFrom, b.scaledFrom) &&
                   sameRect(a.dest, b.dest);
        case DrawRecord::Kind::fill:
            return sameRect(a.dest, b.dest);
        case DrawRecord::Kind::triangles:
            for (int i = 0; i < 4; ++i) {
                if (!(a.corners[i] == b.corners[i]) || !(a.uv[i] == b.uv[i])) {
                    return false;
                }
            }
            return true;
        case DrawRecord::Kind::batch:
            if (a.vertices.size() != b.vertices.size()) {
                return false;
            }
            for (size_t i = 0; i < a.vertices.size(); ++i) {
                const Vertex& p = a.vertices[i];
                const Vertex& q = b.vertices[i];
                if (!(p.position == q.position) || !(p.color == q.color) || !(p.uv == q.uv)) {
                    return false;
                }
            }
            return true;
    }
    return false;
}

// The list stays the caller's and must live until endList. Records are appended to what it already
// holds, since nothing here empties it.
void Painter::beginList(std::vector<DrawRecord>* list) {
    if (!listsFrames()) {
        throw std::logic_error("Painter::beginList on a renderer that draws on the GPU");
    }
    list_ = list;
}

void Painter::endList() {
    list_ = nullptr;
}

// Fills in the bounds and digest once, after the record's other fields are final; replay and
// sameDraw read them later. The draw is counted here and not in send, so replaying a list does not
// change the count.
void Painter::listDraw(DrawRecord&& r) {
    r.bounds = reach(r);
    r.digest = digestOf(r);
    ++drawCalls_;
    if (recording_ != nullptr) {
        // Copied before the move below, which empties the record.
        recording_->push_back(r);
    }
    list_->push_back(std::move(r));
}

// Overwrites the area without blending, even outside the current clip, and then puts that clip
// back.
void Painter::clearArea(const PixelRect& area, Color4B color) {
    const SDL_Rect rect{area.x, area.y, area.w, area.h};
    SDL_RenderSetClipRect(renderer_, &rect);
    setDrawBlend(SDL_BLENDMODE_NONE);
    setDrawColor({color.r, color.g, color.b, color.a});
    SDL_RenderFillRect(renderer_, &rect);
    applyClip();
}

// Draws one record under the clip replay has already given to SDL; `clip` is passed along because
// copyOf has to know whether it cuts the picture.
void Painter::send(const DrawRecord& r, const PixelRect& clip) {
    switch (r.kind) {
        case DrawRecord::Kind::copy: {
            SDL_Texture* texture = r.texture;
            SDL_Rect from{r.source.x, r.source.y, r.source.w, r.source.h};
            SDL_FRect to{r.dest.minX(), r.dest.minY(), r.dest.size.width, r.dest.size.height};
            // The choice between plain and scaled copy is made afresh, as the replay's clip may
            // cut a picture that was whole when recorded: one spanning columns 0 to 100 is cut by
            // an area starting at 50. A record with `keep`, or without a picture, uses its stored
            // texture as it is.
            if (r.picture != nullptr && r.keep == nullptr) {
                if (r.scaled) {
                    // The recorded source addresses the scaled copy, so the region of the original
                    // picture is what copyOf must start from.
                    from = {r.scaledFrom.x, r.scaledFrom.y, r.scaledFrom.w, r.scaledFrom.h};
                }
                bool scaled = false;
                texture = copyOf(*r.picture, r.color, r.flip, clip, from, to, scaled);
            }
            if (texture == nullptr) {
                return;
            }
            if (r.flip == SDL_FLIP_NONE) {
                SDL_RenderCopyF(renderer_, texture, &from, &to);
            } else {
                SDL_RenderCopyExF(renderer_, texture, &from, &to, 0.0, nullptr,
                                  static_cast<SDL_RendererFlip>(r.flip));
            }
            break;
        }
        case DrawRecord::Kind::fill: {
            setDrawBlend(r.blend);
            setDrawColor({r.color.r, r.color.g, r.color.b, r.color.a});
            const SDL_FRect box{r.dest.minX(), r.dest.minY(), r.dest.size.width,
                                r.dest.size.height};
            SDL_RenderFillRectF(renderer_, &box);
            break;
        }
        case DrawRecord::Kind::triangles: {
            SDL_Texture* texture =
                r.picture != nullptr ? r.picture->sdlTexture(context_, Color4B{}) : nullptr;
            SDL_Vertex v[4];
            for (int i = 0; i < 4; ++i) {
                v[i].position = {r.corners[i].x, r.corners[i].y};
                v[i].color = {r.color.r, r.color.g, r.color.b, r.color.a};
                v[i].tex_coord = {r.uv[i].x, r.uv[i].y};
            }
            static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
            if (texture == nullptr) {
                setDrawBlend(SDL_BLENDMODE_BLEND);
            }
            SDL_RenderGeometry(renderer_, texture, v, 4, kIndices, 6);
            break;
        }
        case DrawRecord::Kind::batch: {
            SDL_Texture* texture = r.picture->sdlTexture(context_, Color4B{});
            if (texture == nullptr) {
                return;
            }
            std::vector<SDL_Vertex>& v = quadVertices_->list;
            std::vector<int>& idx = quadVertices_->indices;
            v.clear();
            idx.clear();
            for (const Vertex& p : r.vertices) {
                v.push_back({{p.position.x, p.position.y},
                             {p.color.r, p.color.g, p.color.b, p.color.a},
                             {p.uv.x, p.uv.y}});
            }
            // Rebuilds two triangles per group of four vertices: eight vertices give bases 0 and
            // 4. The bound keeps an incomplete last group from being indexed.
            for (int base = 0; base + 3 < static_cast<int>(v.size()); base += 4) {
                for (const int i : {0, 1, 2, 0, 2, 3}) {
                    idx.push_back(base + i);
                }
            }
            if (r.additive) {
                SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_ADD);
            }
            SDL_RenderGeometry(renderer_, texture, v.data(), static_cast<int>(v.size()), idx.data(),
                               static_cast<int>(idx.size()));
            if (r.additive) {
                SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
            }
            break;
        }
    }
}

// Sends the records in list order, since later ones lie over earlier ones. With `area`, each
// record's clip is narrowed to it and records whose bounds miss it are skipped, which relies on
// the bounds listDraw worked out. A null `area` replays everything.
void Painter::replay(const std::vector<DrawRecord>& list, const PixelRect* area) {
    std::optional<PixelRect> applied;
    for (const DrawRecord& r : list) {
        const PixelRect clip = area != nullptr ? intersect(r.clip, *area) : r.clip;
        if (clip.empty() || (area != nullptr && intersect(r.bounds, *area).empty())) {
            continue;
        }
        // Neighbouring records often share a clip, so SDL is told only when it changes. `applied`
        // starts empty, so the first record sent sets it whatever SDL held before.
        if (!applied || !samePixels(*applied, clip)) {
            const SDL_Rect rect{clip.x, clip.y, clip.w, clip.h};
            SDL_RenderSetClipRect(renderer_, &rect);
            applied = clip;
        }
        send(r, clip);
    }
    applyClip();
}

}  // namespace pelora
