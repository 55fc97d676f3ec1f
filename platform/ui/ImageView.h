#pragma once

#include <string>
#include <string_view>

#include "platform/render/TextureCache.h"
#include "platform/ui/Widget.h"

namespace pelora {

class ImageView;
using ImageViewPtr = std::shared_ptr<ImageView>;

// A picture stretched over the widget's rectangle and tinted by its colour.
class ImageView : public Widget {
  public:
    static ImageViewPtr create();
    // Through TextureCache::shared(); a missing picture leaves the view empty.
    static ImageViewPtr create(std::string_view pictureName);

    static constexpr const char* kTypeName = "ImageView";
    const char* typeName() const override { return kTypeName; }

    // Shows the picture of that name. Returns false, and shows nothing, when the picture
    // cannot be found or read: a missing downloaded picture must not take a screen down.
    // The first picture of a view that has no size yet gives it the picture's size.
    bool loadTexture(std::string_view pictureName);
    void setFrame(PictureFramePtr frame);
    const std::string& pictureName() const { return pictureName_; }
    const PictureFramePtr& frame() const { return frame_; }

    void draw(Painter& painter, const Affine& world, float opacity) override;

  protected:
    NodePtr cloneSelf() const override;

  private:
    PictureFramePtr frame_;
    std::string pictureName_;
};

}  // namespace pelora
