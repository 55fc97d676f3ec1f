#include "platform/render/Texture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace pelora {

namespace {

// Pictures are made on workers too (downloads), so identities come from one atomic count.
uint64_t nextIdentity() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

// A picture scaled larger than this is left to SDL each time: keeping it would hold more
// memory than the copy saves.
constexpr long long kMostScaledPixels = 2'000'000;
// Variants kept per picture; a scale that animates makes a new one each frame, as SDL does.
constexpr size_t kMostScaledVariants = 2;

}  // namespace

Texture::Texture(SDL_Surface* surface, std::string name)
    : name_(std::move(name)), identity_(nextIdentity()) {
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
    releaseGpu();
    SDL_FreeSurface(surface_);
}

namespace {

// Fully transparent pixels usually carry black, which smooth scaling blends into the
// visible edge as a dark fringe. Giving each of them the average colour of its visible
// neighbours (still fully transparent) keeps edges clean; nothing visible changes.
void bleedIntoTransparentPixels(SDL_Surface* s) {
    const int w = s->w, h = s->h;
    auto* base = static_cast<uint8_t*>(s->pixels);
    const std::vector<uint8_t> source(base, base + static_cast<size_t>(s->pitch) * h);
    auto at = [&](int x, int y) { return source.data() + y * s->pitch + x * 4; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Only fully transparent pixels are rewritten, and their alpha stays 0, so a filled
            // pixel never counts as a visible neighbour of the next one.
            if (at(x, y)[3] != 0) {
                continue;
            }
            unsigned r = 0, g = 0, b = 0, n = 0;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h || at(nx, ny)[3] == 0) {
                        continue;
                    }
                    const uint8_t* p = at(nx, ny);
                    r += p[0];
                    g += p[1];
                    b += p[2];
                    ++n;
                }
            }
            // The reach is one pixel: without a visible neighbour the colour stays as it was. Two
            // neighbours with red 200 and 100 give 150; the division rounds down.
            if (n != 0) {
                uint8_t* out = base + y * s->pitch + x * 4;
                out[0] = static_cast<uint8_t>(r / n);
                out[1] = static_cast<uint8_t>(g / n);
                out[2] = static_cast<uint8_t>(b / n);
            }
        }
    }
}

}  // namespace

std::shared_ptr<Texture> Texture::load(const std::string& path, std::string name) {
    SDL_Surface* surface = IMG_Load(path.c_str());
    if (surface == nullptr) {
        throw std::runtime_error("cannot read picture '" + name + "' from " + path + ": " +
                                 IMG_GetError());
    }
    // The bleed runs before anything can be uploaded, so GPU copies include it. A texture
    // constructed directly from a surface does not get it.
    auto texture = std::make_shared<Texture>(surface, std::move(name));
    bleedIntoTransparentPixels(texture->surface());
    return texture;
}

// Points outside the picture read as fully transparent. Rows are stepped by pitch, in bytes,
// because SDL may pad them beyond width * 4.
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

void Texture::releaseGpu() const {
    if (!gpuOwner_.expired()) {
        if (gpu_ != nullptr) {
            SDL_DestroyTexture(gpu_);
        }
        if (mask_ != nullptr) {
            SDL_DestroyTexture(mask_);
        }
    }
    scaled_.clear();
    gpu_ = nullptr;
    mask_ = nullptr;
    gpuModulation_ = maskModulation_ = Color4B{};
}

void Texture::bindTo(const std::shared_ptr<GpuContext>& context) const {
    // Runs on every draw: comparing the owners' control blocks costs no atomic count, and a
    // context that died keeps its block while we remember it, so no new one can share it.
    if (gpuOwner_.owner_before(context) || context.owner_before(gpuOwner_)) {
        // The release must come before the new owner is stored, because it checks the old owner to
        // decide whether the handles may still be destroyed.
        releaseGpu();
        gpuOwner_ = context;
    }
}

void Texture::pixelsChanged() {
    identity_ = nextIdentity();
    scaled_.clear();
    if (gpu_ != nullptr && !gpuOwner_.expired() &&
        SDL_UpdateTexture(gpu_, nullptr, surface_->pixels, surface_->pitch) == 0) {
        // The mask is made from the alpha, which may have changed too.
        if (mask_ != nullptr) {
            SDL_DestroyTexture(mask_);
            mask_ = nullptr;
            maskModulation_ = Color4B{};
        }
        return;
    }
    releaseGpu();
}

namespace {

// Returns null on failure; the callers cache that null, so the next request tries again.
SDL_Texture* upload(SDL_Renderer* renderer, SDL_Surface* surface) {
    SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
    if (texture != nullptr) {
        SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(texture, SDL_ScaleModeLinear);
    }
    return texture;
}

}  // namespace

// The context must not be null, as its renderer is used for the upload. Drawing alternately with
// two contexts uploads again at each switch.
SDL_Texture* Texture::sdlTexture(const std::shared_ptr<GpuContext>& context) const {
    bindTo(context);
    if (gpu_ == nullptr) {
        gpu_ = upload(context->renderer, surface_);
    }
    return gpu_;
}

SDL_Texture* Texture::sdlMaskTexture(const std::shared_ptr<GpuContext>& context) const {
    bindTo(context);
    if (mask_ == nullptr) {
        SDL_Surface* mask =
            SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 32, SDL_PIXELFORMAT_RGBA32);
        if (mask == nullptr) {
            return nullptr;
        }
        for (int y = 0; y < height_; ++y) {
            const auto* src = static_cast<const uint8_t*>(surface_->pixels) + y * surface_->pitch;
            auto* dst = static_cast<uint8_t*>(mask->pixels) + y * mask->pitch;
            for (int x = 0; x < width_; ++x) {
                // White lets the colour modulation come out as exactly the wanted colour. Alpha
                // becomes all or nothing: 1 gives 255, 0 stays 0.
                dst[x * 4] = dst[x * 4 + 1] = dst[x * 4 + 2] = 255;
                dst[x * 4 + 3] = src[x * 4 + 3] != 0 ? 255 : 0;
            }
        }
        mask_ = upload(context->renderer, mask);
        // SDL has copied the pixels into the texture by now, so the temporary surface can go
        // whether or not the upload worked.
        SDL_FreeSurface(mask);
        // Smooth sampling would make a faint edge between covered and uncovered; a stencil
        // has none, so every sample takes the nearest texel whole.
        if (mask_ != nullptr) {
            SDL_SetTextureScaleMode(mask_, SDL_ScaleModeNearest);
        }
    }
    return mask_;
}

namespace {

// Relies on a default Color4B matching the state of a new SDL texture, 255 in all four channels,
// as an equal colour makes no SDL call. A null texture leaves the remembered colour alone.
SDL_Texture* modulate(SDL_Texture* texture, Color4B& current, Color4B wanted) {
    if (texture != nullptr && !(current == wanted)) {
        SDL_SetTextureColorMod(texture, wanted.r, wanted.g, wanted.b);
        SDL_SetTextureAlphaMod(texture, wanted.a);
        current = wanted;
    }
    return texture;
}

}  // namespace

SDL_Texture* Texture::sdlTexture(const std::shared_ptr<GpuContext>& context,
                                 Color4B modulation) const {
    // The modulation is passed by reference because fetching the texture may reset it; modulate
    // then compares against the state after that reset.
    return modulate(sdlTexture(context), gpuModulation_, modulation);
}

// The mask keeps its own remembered colour, since SDL stores modulation per texture.
SDL_Texture* Texture::sdlMaskTexture(const std::shared_ptr<GpuContext>& context,
                                     Color4B modulation) const {
    return modulate(sdlMaskTexture(context), maskModulation_, modulation);
}

// A kept scaled copy; it goes with the renderer that made it, which may be gone first.
struct Texture::ScaledCopy {
    SDL_Texture* texture = nullptr;
    Color4B modulation;
    std::weak_ptr<GpuContext> owner;
    ~ScaledCopy() {
        if (!owner.expired()) {
            SDL_DestroyTexture(texture);
        }
    }
};

SDL_Texture* Texture::sdlScaledTexture(const std::shared_ptr<GpuContext>& context,
                                       const Rect& source, int width, int height,
                                       Color4B modulation, std::shared_ptr<void>* hold) const {
    const int x = static_cast<int>(source.minX()), y = static_cast<int>(source.minY());
    const int w = static_cast<int>(source.size.width), h = static_cast<int>(source.size.height);
    if (width <= 0 || height <= 0 || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > width_ ||
        y + h > height_ || static_cast<long long>(width) * height > kMostScaledPixels) {
        return nullptr;
    }
    bindTo(context);
    ++scaledUses_;
    for (Scaled& s : scaled_) {
        if (s.x == x && s.y == y && s.w == w && s.h == h && s.width == width &&
            s.height == height) {
            s.lastUse = scaledUses_;
            if (hold != nullptr) {
                *hold = s.copy;
            }
            return modulate(s.copy->texture, s.copy->modulation, modulation);
        }
    }
    SDL_Surface* pixels =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (pixels == nullptr) {
        return nullptr;
    }
    const SDL_Rect region{x, y, w, h};
    SDL_Texture* texture = nullptr;
    // The same smooth scaling SDL's software renderer applies to a blended copy.
    if (SDL_SoftStretchLinear(surface_, &region, pixels, nullptr) == 0) {
        texture = upload(context->renderer, pixels);
    }
    SDL_FreeSurface(pixels);
    if (texture == nullptr) {
        return nullptr;
    }
    if (scaled_.size() >= kMostScaledVariants) {
        const auto oldest = std::min_element(
            scaled_.begin(), scaled_.end(),
            [](const Scaled& a, const Scaled& b) { return a.lastUse < b.lastUse; });
        scaled_.erase(oldest);
    }
    auto copy = std::make_shared<ScaledCopy>();
    copy->texture = texture;
    copy->owner = context;
    scaled_.push_back({x, y, w, h, width, height, copy, scaledUses_});
    if (hold != nullptr) {
        *hold = copy;
    }
    return modulate(texture, copy->modulation, modulation);
}

}  // namespace pelora
