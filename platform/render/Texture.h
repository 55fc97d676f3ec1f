#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/Geometry.h"

struct SDL_Surface;
struct SDL_Texture;
struct SDL_Renderer;

namespace pelora {

// One live SDL renderer. The painter drawing into it holds the only strong reference and
// drops it just before the renderer is destroyed.
struct GpuContext {
    SDL_Renderer* renderer = nullptr;
};

// A picture in memory. The pixels stay on the CPU side (8-bit RGBA) so a picture can be
// loaded and measured before any renderer exists; the GPU copy is made on first draw
// and remade when a different renderer draws it (tests build one renderer per case).
class Texture {
  public:
    // Takes ownership of `surface` and converts it to RGBA8888 when needed.
    // Throws std::runtime_error when the surface is null or cannot be converted.
    Texture(SDL_Surface* surface, std::string name);
    ~Texture();
    Texture(const Texture&) = delete;
    Texture& operator=(const Texture&) = delete;

    // Loads a PNG (or any format SDL2_image reads). Throws std::runtime_error naming
    // the file when it cannot be read.
    static std::shared_ptr<Texture> load(const std::string& path, std::string name);

    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& name() const { return name_; }

    // The pixels, RGBA8888, for reading (stencil masks, tests).
    SDL_Surface* surface() const { return surface_; }
    // Alpha of the pixel at (x, y), y counted from the top row; 0 outside the picture.
    uint8_t alphaAt(int x, int y) const;
    // The pixel at (x, y), y counted from the top row; transparent black outside.
    Color4B pixelAt(int x, int y) const;

    // The renderer-side texture for this context, created on demand. Null when the
    // renderer refuses it.
    SDL_Texture* sdlTexture(const std::shared_ptr<GpuContext>& context) const;
    // The same with its colour and alpha modulation set to `modulation`; they are set
    // only when they differ from what the texture was last given.
    SDL_Texture* sdlTexture(const std::shared_ptr<GpuContext>& context, Color4B modulation) const;
    // The picture's mask for stencils: white, opaque wherever the picture has any alpha.
    SDL_Texture* sdlMaskTexture(const std::shared_ptr<GpuContext>& context) const;
    SDL_Texture* sdlMaskTexture(const std::shared_ptr<GpuContext>& context,
                                Color4B modulation) const;

    // A region of the picture scaled to `width` x `height`, for renderers that scale on the
    // CPU: made once, exactly as SDL scales a region for one copy, and kept while it is
    // drawn, so a scaled picture costs a plain copy from then on and a copy cut by a clip
    // shows exactly the pixels of the whole one (SDL's own scaling shifts a cut copy by a
    // fraction of a texel). Null when the renderer refuses it. A few sizes are kept per
    // picture; `hold`, when given, keeps this one alive after the picture lets it go.
    SDL_Texture* sdlScaledTexture(const std::shared_ptr<GpuContext>& context, const Rect& source,
                                  int width, int height, Color4B modulation,
                                  std::shared_ptr<void>* hold = nullptr) const;

    // Call after writing to surface()'s pixels: the renderer-side copies follow.
    void pixelsChanged();

    // Differs between any two pictures, and changes when the pixels do: two draws of the
    // same identity at the same place leave the same pixels.
    uint64_t identity() const { return identity_; }

  private:
    SDL_Surface* surface_ = nullptr;
    std::string name_;
    int width_ = 0;
    int height_ = 0;
    void releaseGpu() const;
    // Forgets GPU copies made for another context (or one that is gone).
    void bindTo(const std::shared_ptr<GpuContext>& context) const;

    mutable SDL_Texture* gpu_ = nullptr;
    mutable SDL_Texture* mask_ = nullptr;
    // The modulation each copy holds (a fresh one holds none: opaque white).
    mutable Color4B gpuModulation_;
    mutable Color4B maskModulation_;
    struct ScaledCopy;
    struct Scaled {
        int x, y, w, h;  // the region of the picture
        int width, height;
        std::shared_ptr<ScaledCopy> copy;
        uint64_t lastUse;
    };
    mutable std::vector<Scaled> scaled_;
    mutable uint64_t scaledUses_ = 0;
    uint64_t identity_;
    // SDL frees a renderer's textures with it, so a texture only trusts (and destroys) its
    // GPU copy while the context that made it is alive.
    mutable std::weak_ptr<GpuContext> gpuOwner_;
};

using TexturePtr = std::shared_ptr<Texture>;

}  // namespace pelora
