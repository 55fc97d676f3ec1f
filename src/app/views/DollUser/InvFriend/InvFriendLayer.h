#pragma once

#include <memory>
#include <string>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class ImageView;
class Text;

// The invitation page: the player's own code (the user id) to share as a card, and a field
// to redeem a friend's code for 60 coins. It covers whatever opened it, shows at once and
// leaves downwards. The share card is a screen of another group, made by type name.
//
// The redemption outlives the page (CodeRequest.h): coins granted after the player left
// still reach the stored balance and the user centre.
class InvFriendLayer : public Screen {
  public:
    static constexpr const char* kLayout = "InvFriendLayer";
    static constexpr const char* kName = "InvFriendLayer";
    static constexpr const char* kCaptureScreen = "CaptureLayer";
    static constexpr int kCaptureZOrder = 1000;
    static constexpr const char* kLoadingPicture = "Normal/loading@3x.png";
    static constexpr float kSpinSeconds = 1;

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<InvFriendLayer> create(AppContext& context);

    explicit InvFriendLayer(AppContext& context);
    ~InvFriendLayer() override;

    void enterCode();
    void share();
    void redeem();
    void close();

    const std::string& enteredCode() const { return enteredCode_; }
    // A redemption is on its way, and the busy indicator turns.
    bool isBusy() const { return inFlight_ > 0; }

  protected:
  private:
    void build();
    void applyTheme();
    void codeEntered(const std::string& text);
    void redeemed();
    void replyHeard();

    std::shared_ptr<Text> ownCode_;
    std::shared_ptr<Text> input_;
    std::shared_ptr<ImageView> loading_;
    std::weak_ptr<Node> capture_;
    std::string enteredCode_;
    int inFlight_ = 0;
};

}  // namespace pelora
