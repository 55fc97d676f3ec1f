#pragma once

#include <string_view>

#include "platform/render/TextureCache.h"
#include "platform/scene/Node.h"

namespace pelora {

// A node that shows a picture (or a frame of one) stretched over its content rectangle,
// tinted by its colour. Setting a picture sets the content size to the picture's size,
// one pixel a unit; setContentSize afterwards stretches it. Like every picture node of
// the engine, a sprite is anchored at its centre.
class Sprite : public Node {
  public:
    Sprite();
    static std::shared_ptr<Sprite> create();
    // Throws std::runtime_error naming the picture when it cannot be found or read.
    static std::shared_ptr<Sprite> create(std::string_view pictureName);
    static std::shared_ptr<Sprite> create(TexturePtr texture);

    // By name through TextureCache::shared(). Throws like create(name).
    void setTexture(std::string_view pictureName);
    void setTexture(TexturePtr texture);
    void setFrame(PictureFramePtr frame);
    // Nothing shown afterwards.
    void clearTexture();

    const TexturePtr& texture() const { return texture_; }
    const PictureFramePtr& frame() const { return frame_; }

    void setFlippedX(bool flipped);
    void setFlippedY(bool flipped);
    bool isFlippedX() const { return flippedX_; }
    bool isFlippedY() const { return flippedY_; }

    void draw(Painter& painter, const Affine& world, float opacity) override;

  protected:
    NodePtr cloneSelf() const override;

  private:
    TexturePtr texture_;
    PictureFramePtr frame_;
    Rect region_;
    bool flippedX_ = false;
    bool flippedY_ = false;
};

}  // namespace pelora
