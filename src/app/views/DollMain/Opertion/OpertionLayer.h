#pragma once

#include <memory>
#include <string>

#include "src/app/common/Screen.h"
#include "src/app/dao/DollDao.h"
#include "src/app/views/DollMain/Opertion/OpertionRules.h"

namespace pelora {

class AppContext;
class Button;
class ImageView;
class Panel;
class RoomHost;
class Text;
class Widget;

// The claw controls of one round: a count-in of 3, 2, 1 over the covered deck, then 30
// seconds of steering with four direction buttons and a drop with the catch button (or
// by itself when the time is up). Every move is a command to the machine; a held button
// repeats it. The room owns the panel and removes it when the round ends, which ends
// every timer with it.
class opertionLayer : public Screen {
  public:
    static constexpr const char* kLayout = "opertionLayer";
    static constexpr const char* kName = "opertionLayer";
    // The layout is authored at 750 wide and sits in the room's layout, whose units are
    // 375 to the screen's width: drawn at half its size, it spans the screen.
    static constexpr float kAuthoredWidth = 750.0f;
    static constexpr float kAuthoredHeight = 1334.0f;
    static constexpr float kHostWidth = 375.0f;

    static constexpr float kGrowTime = 0.4f;
    static constexpr float kStayTime = 0.2f;
    static constexpr float kFadeTime = 0.2f;
    static constexpr float kCountdownTick = 1.0f;
    static constexpr float kRepeatInterval = 0.2f;
    static constexpr float kQueryGap = 0.18f;
    static constexpr const char* kCatchCommand = "CATCH";
    static constexpr const char* kCatchEvent = "DoCatch";

    // Starts the count-in at once. Throws LayoutError when the layout lacks a widget the
    // panel needs.
    static std::shared_ptr<opertionLayer> create(AppContext& context, std::weak_ptr<RoomHost> host);

    opertionLayer(AppContext& context, std::weak_ptr<RoomHost> host);
    ~opertionLayer() override;

    // A finger (or a key) goes down on a direction button: the command word is fixed now,
    // by the camera shown, and sent at once and every 0.2 s until the release. Refused
    // while the count-in covers the buttons and once the claw has dropped, as a finger
    // would be by the covers; a repeat already running goes on after the drop.
    void pressDirection(Direction button);
    // The finger lifts, or its touch is cancelled: the repeat stops, whichever button it
    // belongs to.
    void releaseDirection();
    // What the catch button does: the click sound and the drop. Refused during the
    // count-in, as the cover refuses a finger.
    void pressCatch();
    // Drops the claw: once per panel, whoever asks (the button, the end of the countdown,
    // the room when the player leaves during a round).
    void doCatch();

    bool isCatch() const { return isCatch_; }
    bool couldQuery() const { return couldQuery_; }
    bool isCountingIn() const { return countingIn_; }
    bool isRepeating() const;
    bool isCountingDown() const;

  private:
    void build();
    void wireDirection(const std::shared_ptr<Button>& button, Direction direction);
    void wireKeys();
    void startCountIn();
    void endCountIn();
    void startCountdown();
    void countdownTick();
    void sendDirection(const std::string& word);

    std::weak_ptr<RoomHost> host_;
    // The panel reads nothing from the replies: it has no receiver.
    DollDao dollDao_;

    bool isCatch_ = false;
    bool couldQuery_ = true;
    bool countingIn_ = true;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<Text> timeText_;
    std::shared_ptr<ImageView> countImage_;
    std::shared_ptr<Panel> cover_;
    std::shared_ptr<Button> catchButton_;
};

}  // namespace pelora
