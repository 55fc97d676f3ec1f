#include "platform/render/Label.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/render/FontLibrary.h"
#include "platform/render/Painter.h"
#include "platform/render/TextWrap.h"

namespace pelora {

namespace {

// Beyond this a label's picture would be larger than renderers accept.
constexpr float kMaxPicturePixels = 4096;
// Smaller sizes (zero, negative) would give empty or negative boxes; one unit is the floor.
constexpr float kMinFontSize = 1;

int fontPixels(float size) {
    return std::max(1, static_cast<int>(std::lround(size)));
}

}  // namespace

std::shared_ptr<Label> Label::create(std::string text, float fontSize, float wrapWidth) {
    auto label = std::make_shared<Label>();
    label->text_ = std::move(text);
    label->fontSize_ = std::max(kMinFontSize, fontSize);
    label->wrapWidth_ = std::max(0.0f, wrapWidth);
    label->layout();
    return label;
}

FontLibrary& Label::fonts() {
    return FontLibrary::shared();
}

void Label::setString(std::string text) {
    if (text != text_) {
        text_ = std::move(text);
        layout();
        setNeedsRedraw();
    }
}

void Label::setFontSize(float size) {
    size = std::max(kMinFontSize, size);
    if (size != fontSize_) {
        fontSize_ = size;
        layout();
        setNeedsRedraw();
    }
}

void Label::setWrapWidth(float width) {
    width = std::max(0.0f, width);
    if (width != wrapWidth_) {
        wrapWidth_ = width;
        layout();
        setNeedsRedraw();
    }
}

void Label::setAlignment(TextAlignment alignment) {
    if (alignment != alignment_) {
        alignment_ = alignment;
        picture_.reset();
        setNeedsRedraw();
    }
}

void Label::setContentSize(Size) {}

Size Label::textSize() {
    return textSize_;
}

const std::vector<std::string>& Label::lines() {
    return lines_;
}

void Label::layout() {
    picture_.reset();
    pictureSize_ = 0;
    FontLibrary& lib = fonts();
    fontGeneration_ = lib.generation();
    const int measureSize = fontPixels(fontSize_);
    // The font opens at whole pixel sizes; scale its metrics to the exact size asked for.
    const float ratio = fontSize_ / static_cast<float>(measureSize);
    auto measure = [&](std::string_view s) {
        return static_cast<float>(lib.measure(s, measureSize)) * ratio;
    };
    lines_ = text_.empty() ? std::vector<std::string>{} : wrapText(text_, wrapWidth_, measure);
    lineWidths_.clear();
    float widest = 0;
    for (const std::string& line : lines_) {
        lineWidths_.push_back(measure(line));
        widest = std::max(widest, lineWidths_.back());
    }
    const float lineHeight = static_cast<float>(lib.lineHeight(measureSize)) * ratio;
    textSize_ = Size(widest, lineHeight * static_cast<float>(lines_.size()));
    Node::setContentSize(Size(wrapWidth_ > 0 ? wrapWidth_ : widest, textSize_.height));
}

void Label::renderAt(int pixelSize, float scale) {
    FontLibrary& lib = fonts();
    // Text that is drawn, not text merely laid out, tells of a character the font lacks.
    lib.noteText(text_);
    TTF_Font* font = lib.font(pixelSize);
    const Size box = contentSize();
    // Small sizes are hinted wider than the text measured at the design size; the picture
    // grows to hold the widest line whole instead of cutting its end off, and the extra
    // width lies where the alignment puts it (right of the box for left-aligned text).
    std::vector<SDL_Surface*> rendered(lines_.size(), nullptr);
    int widestLine = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (lines_[i].empty()) {
            continue;
        }
        SDL_Surface* glyphs =
            TTF_RenderUTF8_Blended(font, lines_[i].c_str(), SDL_Color{255, 255, 255, 255});
        if (glyphs == nullptr) {
            continue;
        }
        rendered[i] = SDL_ConvertSurfaceFormat(glyphs, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(glyphs);
        if (rendered[i] != nullptr) {
            widestLine = std::max(widestLine, rendered[i]->w);
        }
    }
    auto freeLines = [&rendered] {
        for (SDL_Surface* line : rendered) {
            SDL_FreeSurface(line);
        }
    };
    const int boxWidth = std::max(1, static_cast<int>(std::ceil(box.width * scale)));
    const int extra = std::max(0, widestLine - boxWidth);
    const int width = boxWidth + extra;
    const int height = std::max(1, static_cast<int>(std::ceil(box.height * scale)));
    SDL_Surface* target =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGBA32);
    if (target == nullptr) {
        freeLines();
        throw std::runtime_error(std::string("cannot allocate a text picture: ") + SDL_GetError());
    }
    // The glyphs carry the label's colour, so drawing them needs no colour modulation,
    // which costs a software renderer several times a plain copy.
    const Color3B ink = color();
    SDL_FillRect(target, nullptr, SDL_MapRGBA(target->format, ink.r, ink.g, ink.b, 0));
    const float lineStep =
        box.height * scale / static_cast<float>(std::max<size_t>(1, lines_.size()));
    const float align = alignment_ == TextAlignment::Left     ? 0.0f
                        : alignment_ == TextAlignment::Center ? 0.5f
                                                              : 1.0f;

    for (size_t i = 0; i < lines_.size(); ++i) {
        const SDL_Surface* line = rendered[i];
        if (line == nullptr) {
            continue;
        }
        const int x0 = static_cast<int>(
            std::lround((static_cast<float>(width) - static_cast<float>(line->w)) * align));
        const int y0 = static_cast<int>(std::lround(lineStep * static_cast<float>(i)));
        // Coverage lives in alpha alone, so lines that touch merge by keeping the larger
        // coverage instead of blending colour into the clear picture.
        for (int y = 0; y < line->h; ++y) {
            const int ty = y0 + y;
            if (ty < 0 || ty >= height) {
                continue;
            }
            const auto* src = static_cast<const uint8_t*>(line->pixels) + y * line->pitch;
            auto* dst = static_cast<uint8_t*>(target->pixels) + ty * target->pitch;
            for (int x = 0; x < line->w; ++x) {
                const int tx = x0 + x;
                if (tx >= 0 && tx < width) {
                    uint8_t& a = dst[tx * 4 + 3];
                    a = std::max(a, src[x * 4 + 3]);
                }
            }
        }
    }
    freeLines();
    picture_ = std::make_shared<Texture>(target, "text");
    pictureLeft_ = -align * static_cast<float>(extra) / scale;
    pictureColor_ = ink;
    pictureSize_ = pixelSize;
    pictureScale_ = scale;
    ++renderCount_;
}

void Label::draw(Painter& painter, const Affine& world, float opacity) {
    if (lines_.empty()) {
        return;
    }
    // Text laid out with a font since replaced is measured and drawn again with the new one.
    if (fontGeneration_ != fonts().generation()) {
        layout();
    }
    const Rect box({0, 0}, contentSize());
    if (!painter.isVisible(world, box)) {
        return;
    }
    float scale = painter.pixelScale(world);
    const float largest = std::max(box.size.width, box.size.height) * scale;
    if (largest > kMaxPicturePixels) {
        scale *= kMaxPicturePixels / largest;
    }
    const int pixelSize = fontPixels(fontSize_ * scale);
    if (!picture_ || pictureSize_ != pixelSize) {
        renderAt(pixelSize, scale);
    } else if (!(pictureColor_ == color())) {
        recolor();
    }
    // The picture is whole pixels, a little larger than the box; show it pixel for pixel
    // from the box's top-left corner rather than squeeze it into the box.
    const float w = static_cast<float>(picture_->width()) / pictureScale_;
    const float h = static_cast<float>(picture_->height()) / pictureScale_;
    painter.drawTexture(world, *picture_, Rect(pictureLeft_, box.size.height - h, w, h), Color3B{},
                        opacity);
}

void Label::recolor() {
    // Only the colour of the ink changes; the glyphs' coverage in alpha stays as drawn.
    const Color3B ink = color();
    SDL_Surface* s = picture_->surface();
    for (int y = 0; y < s->h; ++y) {
        auto* row = static_cast<uint8_t*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < s->w; ++x) {
            row[x * 4 + 0] = ink.r;
            row[x * 4 + 1] = ink.g;
            row[x * 4 + 2] = ink.b;
        }
    }
    picture_->pixelsChanged();
    pictureColor_ = ink;
}

NodePtr Label::cloneSelf() const {
    auto copy = std::make_shared<Label>();
    copy->text_ = text_;
    copy->fontSize_ = fontSize_;
    copy->wrapWidth_ = wrapWidth_;
    copy->alignment_ = alignment_;
    copy->layout();
    copyBaseInto(*copy);
    return copy;
}

}  // namespace pelora
