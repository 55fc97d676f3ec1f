/*
 * Paints an optional solid background over the widget's own rectangle and offers that rectangle
 * for clipping. The setters ask for a redraw just when a value differs, and cloning hands the same
 * state to the copy.
 */
#include "platform/ui/Panel.h"

#include "platform/render/Painter.h"

namespace pelora {

PanelPtr Panel::create() {
    return std::make_shared<Panel>();
}

Panel::Panel() {
    setAnchorPoint({0, 0});
}

void Panel::setBackgroundColor(Color3B color) {
    if (background_ != color)
        setNeedsRedraw();
    background_ = color;
}

void Panel::clearBackgroundColor() {
    if (background_)
        setNeedsRedraw();
    background_.reset();
}

void Panel::setBackgroundOpacity(uint8_t opacity) {
    if (opacity != backgroundOpacity_)
        setNeedsRedraw();
    backgroundOpacity_ = opacity;
}

void Panel::setClippingEnabled(bool clipping) {
    if (clipping != clipping_)
        setNeedsRedraw();
    clipping_ = clipping;
}

std::optional<Rect> Panel::clipRect() const {
    if (!clipping_)
        return std::nullopt;
    const Size s = contentSize();
    return Rect(0, 0, s.width, s.height);
}

void Panel::draw(Painter& painter, const Affine& world, float opacity) {
    if (!background_ || backgroundOpacity_ == 0)
        return;
    const Size s = contentSize();
    // The two opacities multiply: an incoming 0.5 with a background opacity of 51 fills at 0.5 *
    // 51 / 255 = 0.1.
    painter.fillRect(world, Rect(0, 0, s.width, s.height), *background_,
                     opacity * static_cast<float>(backgroundOpacity_) / 255.0f);
}

NodePtr Panel::cloneSelf() const {
    auto p = std::make_shared<Panel>();
    copyPanelInto(*p);
    return p;
}

// Kept apart from cloneSelf so that a derived type can build its own object and still copy this
// state; a field left out here is lost in those clones too.
void Panel::copyPanelInto(Panel& target) const {
    copyWidgetInto(target);
    target.background_ = background_;
    target.backgroundOpacity_ = backgroundOpacity_;
    target.clipping_ = clipping_;
}

}  // namespace pelora
