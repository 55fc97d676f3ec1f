/*
 * Shows one picture stretched over a widget. A picture given by name or as a frame goes through
 * setFrame, which may also size the widget, and draw paints that frame's region of its texture.
 */
#include "platform/ui/ImageView.h"

#include "platform/render/Painter.h"

namespace pelora {

ImageViewPtr ImageView::create() {
    return std::make_shared<ImageView>();
}

ImageViewPtr ImageView::create(std::string_view pictureName) {
    auto v = create();
    v->loadTexture(pictureName);
    return v;
}

// The name is stored before the lookup, so after a miss pictureName() still tells what was asked
// for, while frame() is null.
bool ImageView::loadTexture(std::string_view pictureName) {
    pictureName_ = std::string(pictureName);
    PictureFramePtr frame = TextureCache::shared().findFrame(pictureName);
    setFrame(frame);
    return frame != nullptr;
}

void ImageView::setFrame(PictureFramePtr frame) {
    if (frame != frame_)
        setNeedsRedraw();
    frame_ = std::move(frame);
    if (frame_) {
        pictureName_ = frame_->name;
        const Size s = contentSize();
        // Both sides must be zero: a view of 0 x 20 keeps its size.
        if (s.width == 0 && s.height == 0) {
            setContentSize({frame_->region.size.width, frame_->region.size.height});
        }
    }
}

void ImageView::draw(Painter& painter, const Affine& world, float opacity) {
    if (!frame_ || !frame_->texture)
        return;
    const Size s = contentSize();
    painter.drawTexture(world, *frame_->texture, frame_->region, Rect(0, 0, s.width, s.height),
                        color(), opacity);
}

NodePtr ImageView::cloneSelf() const {
    auto v = std::make_shared<ImageView>();
    copyWidgetInto(*v);
    v->frame_ = frame_;
    v->pictureName_ = pictureName_;
    return v;
}

}  // namespace pelora
