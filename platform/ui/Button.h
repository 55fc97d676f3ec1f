#pragma once

#include <string>
#include <string_view>

#include "platform/render/Label.h"
#include "platform/render/TextureCache.h"
#include "platform/ui/Widget.h"

namespace pelora {

class Button;
using ButtonPtr = std::shared_ptr<Button>;

// A touchable picture with an optional title. It shows its pressed picture while a finger
// holds it and its disabled picture (or a dimmed normal one) when not bright, and grows
// slightly while pressed, back to its own scale on release.
class Button : public Widget {
  public:
    static constexpr float kDefaultZoom = 0.1f;

    static ButtonPtr create();
    // Pictures by name through TextureCache::shared(); empty names are left out.
    static ButtonPtr create(std::string_view normal, std::string_view pressed = {},
                            std::string_view disabled = {});
    Button();

    static constexpr const char* kTypeName = "Button";
    const char* typeName() const override { return kTypeName; }

    // Each returns false, and leaves that picture out, when it cannot be found or read.
    // The first normal picture of a button without a size gives it the picture's size.
    bool loadTextureNormal(std::string_view name);
    bool loadTexturePressed(std::string_view name);
    bool loadTextureDisabled(std::string_view name);
    const std::string& normalPictureName() const { return normalName_; }
    const std::string& pressedPictureName() const { return pressedName_; }
    const std::string& disabledPictureName() const { return disabledName_; }

    void setTitleText(std::string text);
    std::string titleText() const;
    void setTitleColor(Color3B color);
    Color3B titleColor() const;
    void setTitleFontSize(float size);
    float titleFontSize() const;
    // Null until a title is set.
    Label* titleLabel();

    void setPressedActionEnabled(bool on);
    bool isPressedActionEnabled() const { return pressedZoom_; }
    // How much the button grows while pressed: 0.1 is 10 % of its own scale.
    void setZoomScale(float zoom) { zoom_ = zoom; }
    float zoomScale() const { return zoom_; }

    void setContentSize(Size size) override;
    void draw(Painter& painter, const Affine& world, float opacity) override;

  protected:
    void onHighlightChanged(bool highlighted) override;
    NodePtr cloneSelf() const override;

  private:
    Label& ensureTitle();
    Label* findTitle() const;
    void centreTitle();

    PictureFramePtr normal_, pressed_, disabled_;
    std::string normalName_, pressedName_, disabledName_;
    bool pressedZoom_ = true;
    float zoom_ = kDefaultZoom;
    bool zoomed_ = false;
    float restScaleX_ = 1, restScaleY_ = 1;
    mutable Label* title_ = nullptr;
};

}  // namespace pelora
