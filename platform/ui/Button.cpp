/*
 * Draws a button from a normal, a pressed and a disabled picture, with an optional title and an
 * optional enlargement while pressed. The title is an ordinary child Label, created by the first
 * title setter and kept in the middle whenever the size changes. Highlight changes drive the
 * enlargement, while draw() picks the picture from the current state each time. The scale at rest
 * is saved on enlarging and put back on release.
 */
#include "platform/ui/Button.h"

#include "platform/render/Painter.h"

namespace pelora {

namespace {

// How a disabled button without a disabled picture is dimmed.
constexpr Color3B kDimmed{150, 150, 150};

}  // namespace

ButtonPtr Button::create() {
    return std::make_shared<Button>();
}

ButtonPtr Button::create(std::string_view normal, std::string_view pressed,
                         std::string_view disabled) {
    auto b = create();
    if (!normal.empty())
        b->loadTextureNormal(normal);
    if (!pressed.empty())
        b->loadTexturePressed(pressed);
    if (!disabled.empty())
        b->loadTextureDisabled(disabled);
    return b;
}

Button::Button() {
    setTouchEnabled(true);
}

bool Button::loadTextureNormal(std::string_view name) {
    normalName_ = std::string(name);
    // The result is stored even when nothing is found, so a failed load drops the previous picture
    // while the new name is kept.
    normal_ = TextureCache::shared().findFrame(name);
    setNeedsRedraw();
    if (normal_) {
        const Size s = contentSize();
        // Only a button with no size at all adopts the picture's: 0 x 0 with a 120 x 40 region
        // becomes 120 x 40. A size set earlier stays, and draw() fits the picture to it.
        if (s.width == 0 && s.height == 0) {
            setContentSize({normal_->region.size.width, normal_->region.size.height});
        }
    }
    return normal_ != nullptr;
}

bool Button::loadTexturePressed(std::string_view name) {
    pressedName_ = std::string(name);
    pressed_ = TextureCache::shared().findFrame(name);
    setNeedsRedraw();
    return pressed_ != nullptr;
}

bool Button::loadTextureDisabled(std::string_view name) {
    disabledName_ = std::string(name);
    disabled_ = TextureCache::shared().findFrame(name);
    setNeedsRedraw();
    return disabled_ != nullptr;
}

// Remembers the first Label among the children. The search repeats on each call until one is
// found, so a label added later can still become the title.
Label* Button::findTitle() const {
    if (!title_) {
        // A clone brings its title along as a child.
        for (const NodePtr& child : children()) {
            if (auto* l = dynamic_cast<Label*>(child.get())) {
                title_ = l;
                break;
            }
        }
    }
    return title_;
}

Label* Button::titleLabel() {
    return findTitle();
}

Label& Button::ensureTitle() {
    if (Label* l = findTitle())
        return *l;
    auto l = Label::create("", 24);
    l->setAnchorPoint({0.5f, 0.5f});
    title_ = l.get();
    addChild(l);
    // The button may already have its size, in which case no later setContentSize() would place
    // the new label.
    centreTitle();
    return *l;
}

void Button::centreTitle() {
    if (Label* l = findTitle()) {
        const Size s = contentSize();
        // The label made by ensureTitle() is anchored at its own middle, so half the size centres
        // it whatever its text or font: 120 x 40 gives (60, 20).
        l->setPosition(s.width / 2, s.height / 2);
    }
}

void Button::setContentSize(Size size) {
    Node::setContentSize(size);
    centreTitle();
}

void Button::setTitleText(std::string text) {
    ensureTitle().setString(std::move(text));
}
std::string Button::titleText() const {
    // Reading does not create a label; without a title the getters return an empty text, a default
    // colour or size 0.
    const Label* l = findTitle();
    return l ? l->string() : std::string();
}

void Button::setTitleColor(Color3B color) {
    ensureTitle().setColor(color);
}
Color3B Button::titleColor() const {
    const Label* l = findTitle();
    return l ? l->color() : Color3B{};
}

void Button::setTitleFontSize(float size) {
    ensureTitle().setFontSize(size);
}
float Button::titleFontSize() const {
    const Label* l = findTitle();
    return l ? l->fontSize() : 0;
}

void Button::setPressedActionEnabled(bool on) {
    // Switching the effect off during a press restores the resting scale at once instead of
    // waiting for the release.
    if (!on && zoomed_)
        onHighlightChanged(false);
    pressedZoom_ = on;
}

void Button::onHighlightChanged(bool highlighted) {
    // The zoomed_ test keeps a repeated highlight from saving the enlarged scale as the resting
    // one. With zoom_ at 0.1, a scale of 1 becomes 1.1 and stays there until release.
    if (highlighted && pressedZoom_ && !zoomed_) {
        restScaleX_ = scaleX();
        restScaleY_ = scaleY();
        setScaleX(restScaleX_ * (1 + zoom_));
        setScaleY(restScaleY_ * (1 + zoom_));
        zoomed_ = true;
    } else if (!highlighted && zoomed_) {
        // Puts back the saved values, so a scale set by other code during the press is
        // overwritten.
        setScaleX(restScaleX_);
        setScaleY(restScaleY_);
        zoomed_ = false;
    }
}

void Button::draw(Painter& painter, const Affine& world, float opacity) {
    const PictureFrame* frame = normal_.get();
    Color3B tint = color();
    // The disabled look takes precedence over the highlight. A missing pressed picture leaves the
    // normal one in use.
    if (!isBright()) {
        if (disabled_) {
            frame = disabled_.get();
        } else {
            // Scales each channel by its dimming share, rounding down: 255 becomes 150 and 200
            // becomes 117.
            tint = {static_cast<uint8_t>(tint.r * kDimmed.r / 255),
                    static_cast<uint8_t>(tint.g * kDimmed.g / 255),
                    static_cast<uint8_t>(tint.b * kDimmed.b / 255)};
        }
    } else if (isHighlighted() && pressed_) {
        frame = pressed_.get();
    }
    if (!frame || !frame->texture)
        return;
    const Size s = contentSize();
    painter.drawTexture(world, *frame->texture, frame->region, Rect(0, 0, s.width, s.height), tint,
                        opacity);
}

NodePtr Button::cloneSelf() const {
    // title_ is not copied, since it points at this button's own label; findTitle() looks up the
    // clone's label among its children.
    auto b = std::make_shared<Button>();
    copyWidgetInto(*b);
    b->normal_ = normal_;
    b->pressed_ = pressed_;
    b->disabled_ = disabled_;
    b->normalName_ = normalName_;
    b->pressedName_ = pressedName_;
    b->disabledName_ = disabledName_;
    b->pressedZoom_ = pressedZoom_;
    b->zoom_ = zoom_;
    if (zoomed_) {
        // A button copied while pressed is copied at rest.
        b->setScaleX(restScaleX_);
        b->setScaleY(restScaleY_);
    }
    return b;
}

}  // namespace pelora
