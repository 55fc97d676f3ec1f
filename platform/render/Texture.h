#pragma once

#include <memory>
#include <string>

struct SDL_Surface;
struct SDL_Texture;
struct SDL_Renderer;

namespace pelora {

// A picture in memory. The pixels stay on the CPU side (RGBA8888) so a picture can be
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

    // The renderer-side texture, created on demand. Null when the renderer refuses it.
    SDL_Texture* sdlTexture(SDL_Renderer* renderer) const;

private:
    SDL_Surface* surface_ = nullptr;
    std::string name_;
    int width_ = 0;
    int height_ = 0;
    mutable SDL_Texture* gpu_ = nullptr;
    mutable SDL_Renderer* gpuOwner_ = nullptr;
};

using TexturePtr = std::shared_ptr<Texture>;

}  // namespace pelora
