#pragma once

#include <memory>
#include <string>

#include "src/app/views/DollMain/Room/RoomFairRules.h"

namespace pelora {

class Diagnostics;
class ImageView;
class Text;
class Widget;

// The room's signal badge: the round trip of the last direction commands, green, yellow or
// red with the figure, hidden until the first answer. Every answer is also a "lag" trace
// line.
class RoomLagBadge {
  public:
    // The badge `lagBadge` of the room's layout `root`. Throws LayoutError when it or its
    // icon or text is missing.
    RoomLagBadge(Widget& root, const Diagnostics& diagnostics);

    // The server answered direction `command` `seconds` after it was sent.
    void answered(const std::string& command, double seconds);

    const room::LagMeter& meter() const { return meter_; }

  private:
    const Diagnostics& diagnostics_;
    room::LagMeter meter_;
    std::shared_ptr<Widget> badge_;
    std::shared_ptr<ImageView> icon_;
    std::shared_ptr<Text> text_;
};

}  // namespace pelora
