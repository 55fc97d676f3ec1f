/*
 * Shows a picture, or one region of a larger one, as a scene node. Giving it a picture settles a
 * texture and a source region, then takes the content size from that region; drawing maps the
 * region onto whatever the content size is by then. A lookup by name ends in a frame, while a
 * plain texture is used whole and has no frame.
 */
#include "platform/render/Sprite.h"

#include "platform/render/Painter.h"

namespace pelora {

Sprite::Sprite() {
    setAnchorPoint({0.5f, 0.5f});
}

std::shared_ptr<Sprite> Sprite::create() {
    return std::make_shared<Sprite>();
}

std::shared_ptr<Sprite> Sprite::create(std::string_view pictureName) {
    auto sprite = create();
    sprite->setTexture(pictureName);
    return sprite;
}

std::shared_ptr<Sprite> Sprite::create(TexturePtr texture) {
    auto sprite = create();
    sprite->setTexture(std::move(texture));
    return sprite;
}

void Sprite::setTexture(std::string_view pictureName) {
    setFrame(TextureCache::shared().frame(pictureName));
}

void Sprite::setTexture(TexturePtr texture) {
    setNeedsRedraw();
    frame_.reset();
    texture_ = std::move(texture);
    // A null texture empties the sprite but leaves the region and content size as they were.
    if (texture_) {
        region_ = Rect(0, 0, static_cast<float>(texture_->width()),
                       static_cast<float>(texture_->height()));
        setContentSize(region_.size);
    }
}

void Sprite::setFrame(PictureFramePtr frame) {
    if (frame != frame_)
        setNeedsRedraw();
    frame_ = std::move(frame);
    texture_ = frame_ ? frame_->texture : nullptr;
    if (frame_) {
        region_ = frame_->region;
        setContentSize(region_.size);
    }
}

void Sprite::clearTexture() {
    if (texture_)
        setNeedsRedraw();
    frame_.reset();
    texture_.reset();
}

void Sprite::setFlippedX(bool flipped) {
    if (flipped != flippedX_)
        setNeedsRedraw();
    flippedX_ = flipped;
}

void Sprite::setFlippedY(bool flipped) {
    if (flipped != flippedY_)
        setNeedsRedraw();
    flippedY_ = flipped;
}

void Sprite::draw(Painter& painter, const Affine& world, float opacity) {
    if (!texture_) {
        return;
    }
    // A flip is a negative extent starting at the far edge: x 10 with width 20 becomes x 30 with
    // width -20. The vertical flip builds on the result of the horizontal one, so both can apply.
    Rect source = region_;
    if (flippedX_) {
        source = Rect(source.maxX(), source.minY(), -source.size.width, source.size.height);
    }
    if (flippedY_) {
        source = Rect(source.minX(), source.maxY(), source.size.width, -source.size.height);
    }
    painter.drawTexture(world, *texture_, source, Rect({0, 0}, contentSize()), color(), opacity);
}

NodePtr Sprite::cloneSelf() const {
    // The fields are copied directly because the picture setters would also reset the content
    // size. The texture is shared, not duplicated.
    auto copy = create();
    copy->texture_ = texture_;
    copy->frame_ = frame_;
    copy->region_ = region_;
    copy->flippedX_ = flippedX_;
    copy->flippedY_ = flippedY_;
    copyBaseInto(*copy);
    return copy;
}

}  // namespace pelora
