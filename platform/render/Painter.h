#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/scene/Geometry.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_FRect;
struct SDL_Rect;
struct SDL_Color;

namespace pelora {

class Node;
class Texture;
class StencilClipNode;
struct GpuContext;

// How a picture's colours meet what is under them: painted over it, or added to it (light:
// sparks and glows brighten what they cross).
enum class BlendMode { Normal, Additive };

// One picture region on a quad of a node's space, for drawing many at once.
struct TexturedQuad {
    // Node space: top-left, top-right, bottom-right, bottom-left of the picture as shown.
    Vec2 corners[4];
    // In texture pixels, origin at the picture's top-left corner.
    Rect source;
    // Multiplies the picture's colours; its alpha fades it.
    Color4B color;
};

// What Node::draw receives: draws into the current output (a window, an off-screen
// surface or a picture) in design coordinates, origin bottom left, y up.
//
// Every drawing call takes the node's world transform (the `world` passed to draw) and a
// rectangle in the node's own space, so rotated and scaled nodes come out right without
// the caller doing any maths. Opacity is 0..1 and already includes the ancestors'.
//
// Anything that falls entirely outside the visible area (the output, narrowed by every
// clip on the stack) costs no draw call, which `drawCalls()` lets tests check.
//
// Upright pictures and rectangles (any scale, mirrored or not) go to the renderer as plain
// copies and fills; only turned or skewed ones are sent as triangles. The renderer's blend
// mode and colour and each texture's modulation are set only when they change, so the
// painter must be the only one to set them on its renderer (clear() is how others clear).
class Painter {
  public:
    // Pixels of the output, counted from its top-left corner.
    struct PixelRect {
        int x = 0, y = 0, w = 0, h = 0;
        bool empty() const { return w <= 0 || h <= 0; }
    };

    // One corner of a batch of quads, in output pixels.
    struct Vertex {
        Vec2 position;
        Color4B color;
        Vec2 uv;
    };

    // One draw call as it reached the output, with everything SDL was told for it, so that
    // a bench can send the same frame through SDL in a bare loop, and so that two frames'
    // draws can be compared to find what changed. Rectangles are in output pixels, y down.
    struct DrawRecord {
        enum class Kind { copy, fill, triangles, batch };
        Kind kind = Kind::copy;
        // copy, triangles and batch; null for untextured triangles.
        SDL_Texture* texture = nullptr;
        // Holds a picture made for this one draw (a stencil's cut), which would otherwise
        // be gone before anyone could replay the record.
        std::shared_ptr<const Texture> keep;
        // Keeps `texture` alive when it is a kept scaled copy that a later draw may let go.
        std::shared_ptr<void> hold;
        // The picture `texture` was made from. Only valid while the frame is being drawn:
        // an older frame's record is compared by `identity`, never read through it.
        const Texture* picture = nullptr;
        // The picture's identity, or for a stencil's cut a digest of its pixels: equal
        // identities at the same place mean equal pixels.
        uint64_t identity = 0;
        // copy: `texture` is the picture's region `scaledFrom` scaled beforehand to the
        // destination's size, and `source` covers all of it (a scaled copy cut by its clip
        // on the software renderer, as the recording shows it; listed draws never are).
        bool scaled = false;
        PixelRect scaledFrom;
        PixelRect source;  // copy
        Rect dest;         // copy, fill
        int flip = 0;      // copy: SDL_RendererFlip
        // copy: the texture's colour and alpha modulation; fill and triangles: the colour.
        Color4B color{255, 255, 255, 255};
        int blend = 0;  // fill and untextured triangles: the draw blend mode
        PixelRect clip;
        Vec2 corners[4];  // triangles: 0 1 2 and 0 2 3
        Vec2 uv[4];
        // batch: four corners a quad, each drawn as 0 1 2 and 0 2 3; added to what is under
        // it when `additive`.
        std::vector<Vertex> vertices;
        bool additive = false;
        // Every output pixel the draw can touch: inside `clip`, with a pixel to spare.
        PixelRect bounds;
        // A digest of everything above that decides the pixels, for quick comparison.
        uint64_t digest = 0;
    };

    // Draws into `renderer`, which must outlive the painter and must support target
    // textures (stencil clipping and render-to-picture draw into them).
    explicit Painter(SDL_Renderer* renderer);
    ~Painter();
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // --- Output -----------------------------------------------------------------
    // Maps design coordinates onto the output: design point (x, y) lands on pixel
    // (offset.x + x * scale, offset.y + (designHeight - y) * scale), pixels counted from
    // the output's top-left corner. `outputSize` is the output in pixels. Resets the clips.
    void setView(float scale, Vec2 offset, float designHeight, Size outputSize);
    float viewScale() const { return viewScale_; }
    Size outputSize() const { return outputSize_; }

    // On-screen pixels per unit of a node with this world transform (the larger axis):
    // labels render their text at this size to stay sharp.
    float pixelScale(const Affine& world) const;

    // --- Drawing ----------------------------------------------------------------
    // Fills the whole current target (ignoring the clip, as SDL_RenderClear does).
    void clear(Color4B color);

    // A solid rectangle of the node's space.
    void fillRect(const Affine& world, const Rect& rect, Color3B color, float opacity);

    // A region of a texture as a quad covering `dest` (node space). `source` is in
    // texture pixels with the origin at the picture's top-left corner, as pictures are
    // stored; the picture's top row lands on dest's top edge. `tint` multiplies colours.
    void drawTexture(const Affine& world, const Texture& texture, const Rect& source,
                     const Rect& dest, Color3B tint, float opacity);
    // The whole texture over `dest`.
    void drawTexture(const Affine& world, const Texture& texture, const Rect& dest, Color3B tint,
                     float opacity);

    // Many regions of one texture in one draw call (particles): the quads may be turned,
    // each has its own colour, and `opacity` fades them all. Drawn in order.
    void drawQuads(const Affine& world, const Texture& texture,
                   const std::vector<TexturedQuad>& quads, float opacity,
                   BlendMode blend = BlendMode::Normal);

    // --- Clipping ---------------------------------------------------------------
    // Narrows drawing to a rectangle of the node's space (its on-screen bounding box when
    // rotated) until the matching popClip. Clips nest by intersection.
    void pushClip(const Affine& world, const Rect& rect);
    void popClip();
    // Whether any part of this node-space rectangle can be seen through the current clip.
    bool isVisible(const Affine& world, const Rect& rect) const;

    // --- Scene traversal --------------------------------------------------------
    // Draws `node` and its subtree: children with negative z first, then the node, then
    // the rest; invisible nodes and their subtrees are skipped; opacity cascades; a node
    // with a clipRect clips its children, and a clipped subtree whose rectangle cannot be
    // seen is skipped whole. `parentWorld` and `parentOpacity` are those of its parent.
    void drawTree(Node& node, const Affine& parentWorld = Affine::identity(),
                  float parentOpacity = 1.0f);

    // --- Counters ---------------------------------------------------------------
    // Every draw call (copy, fill or triangles) since the last reset, including those a
    // stencil clip makes into its off-screen layers.
    int drawCalls() const { return drawCalls_; }
    void resetDrawCalls() { drawCalls_ = 0; }

    // --- Recording --------------------------------------------------------------
    // From now on every draw call that reaches the output (or the picture renderToPicture
    // draws into) is also appended to `out`; null stops. Off by default, when it costs one
    // test per draw call. What is drawn into a stencil's off-screen layers is not recorded,
    // only the finished layer's copy; on renderers that cut stencils on the GPU
    // (masksOnGpu) that copy names a layer the next stencil reuses, so only the CPU cut
    // replays exactly.
    void setRecording(std::vector<DrawRecord>* out) { recording_ = out; }

    // --- Draw lists -------------------------------------------------------------
    // Renderers that draw on the CPU can redraw only what changed: between beginList and
    // endList, every draw that would land on the output is appended to `list` instead of
    // sent (what goes into a stencil's layers is still drawn at once), and replay sends
    // them later, as often as needed. Each counts as one draw call when listed. Only
    // where listsFrames(); the pictures must outlive the replay.
    bool listsFrames() const { return software_ && !gpuMasks_; }
    void beginList(std::vector<DrawRecord>* list);
    void endList();
    // Sends the draws of `list` that touch `area` (all of them without one), each clipped
    // to `area` as well as to its own clip. Leaves the clip as the painter's stack has it.
    void replay(const std::vector<DrawRecord>& list, const PixelRect* area = nullptr);
    // Fills `area` of the output with `color`, replacing what is there, as clear() does for
    // the whole output.
    void clearArea(const PixelRect& area, Color4B color);
    // Whether two records leave the same pixels (pictures compared by identity).
    static bool sameDraw(const DrawRecord& a, const DrawRecord& b);

    // Drawing onto a transparent target leaves colours multiplied by their alpha; this
    // undoes it in place on RGBA bytes so the pixels read like a straight-alpha picture.
    static void unpremultiply(uint8_t* rgba, size_t bytes);

    SDL_Renderer* sdlRenderer() const { return renderer_; }
    // Whether stencil clips are cut on the GPU (see drawTree) rather than on the CPU.
    bool masksOnGpu() const { return gpuMasks_; }
    const std::shared_ptr<GpuContext>& context() const { return context_; }

  private:
    Affine toPixels(const Affine& world) const;
    PixelRect pixelBounds(const Affine& world, const Rect& rect) const;
    void applyClip() const;
    void drawStencilClipped(StencilClipNode& node, const Affine& world, float opacity);
    // The children on one side of z = 0, in order.
    void drawChildren(Node& node, const Affine& world, float opacity, bool negative);
    // Draws into off-screen layer `slot` (0 or 1) of the current stencil depth, cleared,
    // covering `area` (output pixels), and returns it. The layer's colours come out
    // multiplied by its alpha. With `pixels`, also reads the layer back into it, RGBA, with
    // colours no longer premultiplied.
    SDL_Texture* drawIntoLayer(const PixelRect& area, int slot, const std::function<void()>& draw,
                               std::vector<uint8_t>* pixels = nullptr);
    // Renderers that blend with custom factors cut the content by the mask on the GPU;
    // the others (SDL's software renderer) read both layers back and cut on the CPU.
    void maskOnGpu(SDL_Texture* content, SDL_Texture* mask, const PixelRect& area);
    void maskOnCpu(std::vector<uint8_t>& content, const std::vector<uint8_t>& mask,
                   const PixelRect& area);
    void drawQuad(const Texture* picture, SDL_Texture* texture, const Vec2 corners[4],
                  const Vec2 uv[4], Color3B tint, float opacity);
    // An upright rectangle of node space in output pixels (`m` maps onto them): the quad's
    // top-left corner and its signed extent, as triangles would cover it. False when no
    // pixel of it can be seen.
    bool uprightRect(const Affine& m, const Rect& rect, SDL_FRect& out) const;
    void copyUpright(const Affine& m, const Texture& texture, const Rect& source, const Rect& dest,
                     Color3B tint, float opacity);
    // The top-left `area`-sized part of a layer, pixel for pixel, with its top-left at `at`.
    void copyLayer(SDL_Texture* layer, const PixelRect& area, Vec2 at);
    // A finished layer's copy onto the output, when recording; `keep` holds its picture.
    void recordLayerCopy(SDL_Texture* layer, std::shared_ptr<const Texture> keep,
                         const PixelRect& area);
    // Whether draws now go to the list rather than to the output.
    bool listsNow() const { return list_ != nullptr && layerDepth_ == 0; }
    // Completes `r` (bounds, digest) and appends it to the list, and to the recording.
    void listDraw(DrawRecord&& r);
    // Sends a listed draw, cut by `clip`.
    void send(const DrawRecord& r, const PixelRect& clip);
    // The texture to copy `from` (texture pixels) onto `to` (output pixels) with, cut by
    // `clip`: the picture's own, or a kept scaled copy, when `from` and `to` change to match
    // it and `scaled` is set.
    SDL_Texture* copyOf(const Texture& texture, Color4B mod, int flip, const PixelRect& clip,
                        SDL_Rect& from, SDL_FRect& to, bool& scaled,
                        std::shared_ptr<void>* hold = nullptr);
    void setDrawBlend(int mode);
    void setDrawColor(const SDL_Color& color);

    SDL_Renderer* renderer_;
    std::shared_ptr<GpuContext> context_;
    // While drawing a stencil, pictures are drawn as their masks (every pixel with any
    // alpha made opaque), so even the faintest stencil pixel is not blended away.
    bool stencilPass_ = false;
    // Off-screen layers, one per depth of stencil clips nested inside each other, kept from
    // frame to frame and grown when a larger one is needed.
    struct Layer {
        SDL_Texture* texture = nullptr;
        int w = 0, h = 0;
    };
    std::vector<Layer> layers_;
    size_t layerDepth_ = 0;
    bool gpuMasks_ = false;
    Affine view_;
    float viewScale_ = 1;
    Size outputSize_;
    std::vector<PixelRect> clips_;
    struct Vertices;
    // Kept from frame to frame so a batch of quads allocates nothing once it has grown.
    std::unique_ptr<Vertices> quadVertices_;
    int drawCalls_ = 0;
    std::vector<DrawRecord>* recording_ = nullptr;
    std::vector<DrawRecord>* list_ = nullptr;
    // SDL's software renderer: pictures are scaled once and kept (Texture::sdlScaledTexture).
    bool software_ = false;
    // Whether a draw now lands on the output (not on a stencil's layer) while recording.
    bool recordsNow() const { return recording_ != nullptr && layerDepth_ == 0; }
    // What the renderer was last told, valid while drawStateKnown_.
    bool drawStateKnown_ = false;
    int drawBlend_ = 0;
    Color4B drawColor_;
};

}  // namespace pelora
