#include "platform/render/Texture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <stdexcept>

namespace pelora {

Texture::Texture(SDL_Surface* surface, std::string name) : name_(std::move(name)) {
    if (surface == nullptr) {
        throw std::runtime_error("picture '" + name_ + "' has no pixels: " + SDL_GetError());
    }
    if (surface->format->format == SDL_PIXELFORMAT_RGBA32) {
        surface_ = surface;
    } else {
        surface_ = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(surface);
        if (surface_ == nullptr) {
            throw std::runtime_error("picture '" + name_ +
                                     "' cannot be converted to RGBA: " + SDL_GetError());
        }
    }
    width_ = surface_->w;
    height_ = surface_->h;
}

Texture::~Texture() {
    if (gpu_ != nullptr && !gpuOwner_.expired()) {
        SDL_DestroyTexture(gpu_);
    }
    SDL_FreeSurface(surface_);
}

std::shared_ptr<Texture> Texture::load(const std::string& path, std::string name) {
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (surface == nullptr) {
        throw std::runtime_error("cannot read picture '" + name + "' from " + path + ": " +
                                 IMG_GetError());
    }
    return std::make_shared<Texture>(surface, std::move(name));
}

uint8_t Texture::alphaAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return 0;
    }
    const auto* row = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
    return row[x * 4 + 3];  // RGBA32 is R, G, B, A in memory on every byte order.
}

Color4B Texture::pixelAt(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return {0, 0, 0, 0};
    }
    const auto* p = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

SDL_Texture* Texture::sdlTexture(const std::shared_ptr<GpuContext>& context) const {
    const auto owner = gpuOwner_.lock();
    if (gpu_ != nullptr && owner == context) {
        return gpu_;
    }
    if (gpu_ != nullptr && owner) {
        SDL_DestroyTexture(gpu_);
    }
    gpu_ = SDL_CreateTextureFromSurface(context->renderer, surface_);
    gpuOwner_ = context;
    if (gpu_ != nullptr) {
        SDL_SetTextureBlendMode(gpu_, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(gpu_, SDL_ScaleModeLinear);
    }
    return gpu_;
}

}  // namespace pelora
