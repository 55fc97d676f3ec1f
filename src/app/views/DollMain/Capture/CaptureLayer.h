#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/scene/Node.h"

namespace pelora {

class AppContext;
class Widget;

// The share panel of the invitation card. Shortly after it opens, the card (the player's
// code on its background) is drawn into "shareImage.png" in the writable folder; each share
// button hands that file to the native share kit for one platform. The panel's touches
// wait a second, so no share goes out before the picture is there.
class CaptureLayer : public Node {
  public:
    static constexpr const char* kNoPictureToast = "分享图片生成失败，请稍后再试";
    static constexpr const char* kLayout = "CaptureLayer";
    static constexpr const char* kName = "CaptureLayer";
    static constexpr float kTouchGuardSeconds = 1.0f;
    static constexpr float kPictureDelay = 0.5f;

    // Throws LayoutError when the layout lacks a widget the panel needs.
    static std::shared_ptr<CaptureLayer> create(AppContext& context);

    explicit CaptureLayer(AppContext& context);
    ~CaptureLayer() override;

    // The full path the card is written to and shared from, absolute even when the
    // writable folder was given relative.
    std::string picturePath() const;
    // Draws the card and writes it; false (and a line in the log) when it could not.
    bool takePicture();
    // Hands the card to the share kit; a card that could not be drawn and written is not
    // shared (the kit would send an older card, or nothing): the player is told instead.
    void share(std::string_view platform);
    void close();

    void onEnter() override;

  private:
    void build();

    AppContext& context_;
    std::shared_ptr<Widget> background_;
    std::shared_ptr<Widget> card_;
    bool closing_ = false;
    bool pictureReady_ = false;
};

}  // namespace pelora
