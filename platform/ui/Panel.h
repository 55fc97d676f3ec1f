#pragma once

#include <optional>

#include "platform/ui/Widget.h"

namespace pelora {

class Panel;
using PanelPtr = std::shared_ptr<Panel>;

// A container widget: an optional solid background and, when clipping, its children are
// cut to its rectangle (picture frames, list windows).
class Panel : public Widget {
  public:
    static PanelPtr create();
    Panel();

    static constexpr const char* kTypeName = "Panel";
    const char* typeName() const override { return kTypeName; }

    // No background until a colour is set.
    void setBackgroundColor(Color3B color);
    void clearBackgroundColor();
    std::optional<Color3B> backgroundColor() const { return background_; }
    // 0..255, on top of the node's own opacity.
    void setBackgroundOpacity(uint8_t opacity);
    uint8_t backgroundOpacity() const { return backgroundOpacity_; }

    void setClippingEnabled(bool clipping);
    bool isClippingEnabled() const { return clipping_; }
    std::optional<Rect> clipRect() const override;

    void draw(Painter& painter, const Affine& world, float opacity) override;

  protected:
    NodePtr cloneSelf() const override;
    void copyPanelInto(Panel& target) const;

  private:
    std::optional<Color3B> background_;
    uint8_t backgroundOpacity_ = 255;
    bool clipping_ = false;
};

}  // namespace pelora
