#pragma once

#include <memory>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class Button;
class ImageView;
class RoomHost;
class Text;
class Widget;

// The card that tells the player how the round went: a win or lose picture with a small
// animation, a play-again button counting down from 10 and a stop button, which for a lost
// round with a consolation offer takes the offer. Doing nothing ends the round when the
// count runs out. Every way out goes through the room, which removes the panel.
class resultLayer : public Screen {
  public:
    static constexpr const char* kLayout = "dollResultLayer";
    static constexpr const char* kName = "resultLayer";
    // Authored at 750 wide and drawn at half its size in the room's 375-wide layout, like
    // the claw controls.
    static constexpr float kAuthoredWidth = 750.0f;
    static constexpr float kAuthoredHeight = 1334.0f;
    static constexpr float kHostWidth = 375.0f;
    static constexpr float kFrameInterval = 0.3f;
    static constexpr float kAgainTick = 1.0f;
    // Where the win card's effect goes, in the panel's own units, and how it is squeezed.
    static constexpr Vec2 kEffectPosition{187.5f, 300.0f};
    static constexpr const char* kEffectFile = "particle/colorbar.plist";
    static constexpr float kEffectScaleX = 0.6f;
    static constexpr const char* kConsolationNotification = "OPEN_YIYUAN_VIEW";

    // Throws LayoutError when the layout lacks a widget the panel needs. The flag is the
    // result message's `saleQualify` as result::consolationFlag reads it.
    static std::shared_ptr<resultLayer> create(AppContext& context, std::weak_ptr<RoomHost> host,
                                               bool win, int consolationFlag);

    resultLayer(AppContext& context, std::weak_ptr<RoomHost> host, bool win, int consolationFlag);
    ~resultLayer() override;

    // What the two buttons do, click sound included. Only the first way out counts: the
    // room may take a moment to remove the panel.
    void playAgain();
    void stop();

    bool isWin() const { return win_; }
    bool offersConsolation() const;
    int secondsLeft() const { return secondsLeft_; }
    int frame() const { return frame_; }
    // The node a win's effect is added to; it holds nothing until the effect exists.
    const std::shared_ptr<Widget>& effectNode() const { return effectNode_; }

  private:
    void build();
    void showFrame(int n);
    void againTick();
    bool finish();

    std::weak_ptr<RoomHost> host_;
    bool win_;
    int consolationFlag_;
    int secondsLeft_;
    int frame_ = 1;
    bool finished_ = false;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<ImageView> card_;
    std::shared_ptr<ImageView> cover_;
    std::shared_ptr<Widget> effectNode_;
    std::shared_ptr<Text> againText_;
    std::shared_ptr<Text> stopText_;
};

}  // namespace pelora
