#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/scene/Geometry.h"
#include "platform/scene/Node.h"

namespace pelora {

class ScrollView;
class Text;
class Widget;

// The room's chat list: the lines of the room's chat, newest at the bottom, each moving the
// earlier ones up. Lines are never removed while the room is open. The player may hide the
// panel, and a round takes its place; it comes back afterwards if the player wants it.
class RoomChat {
  public:
    static constexpr float kMove = 0.3f;
    static constexpr float kWrap = 220.0f;

    // The panel `Panel_chat` of the room's layout `root`, with its list `ScrollView_1`, its
    // card `chatCard` and its line template `Text_temple`. Throws LayoutError when one is
    // missing.
    explicit RoomChat(Widget& root);

    // One line, "name：text" in `colour`; nothing when the name or the text is absent.
    void add(const std::optional<std::string>& name, const std::optional<std::string>& text,
             Color3B colour);

    // Whether the player wants the chat shown (at first, yes).
    bool wanted() const { return wanted_; }
    // The player's choice flips; the panel follows it.
    void toggle();
    // A round starts (the panel gives way) or ends (it comes back if wanted).
    void roundRunning(bool running);

  private:
    std::shared_ptr<Widget> panel_;
    std::shared_ptr<Widget> card_;
    std::shared_ptr<ScrollView> list_;
    std::shared_ptr<Text> template_;
    // Every line hangs in one holder that moves up as lines arrive, so a new line costs
    // the same however many came before.
    NodePtr lines_;
    float linesTargetY_ = 0;
    bool wanted_ = true;
};

}  // namespace pelora
