#pragma once

#include <memory>

#include "src/app/views/DollMain/Room/RoomFairRules.h"

namespace pelora {

class Panel;
class Text;
class Widget;

// The room's fair-play widgets: the win gauge under the start button ("再抓 N 次必中", with
// its bar) and the machine's day ("今日抓中 N/M") in the top bar. They show what the
// server last said, and nothing until it has.
class RoomFairPlay {
  public:
    // The gauge `Panel_gauge` of the bottom bar and the pill `todayPill` of the room's
    // layout `root`. Throws LayoutError when one is missing.
    RoomFairPlay(Widget& root, Widget& bottomBar);

    void show(const room::FairShow& show);

  private:
    std::shared_ptr<Widget> gaugePanel_;
    std::shared_ptr<Text> gaugeText_;
    std::shared_ptr<Panel> gaugeFillClip_;
    float gaugeFullWidth_ = 0;
    std::shared_ptr<Widget> todayPill_;
    std::shared_ptr<Text> todayText_;
};

}  // namespace pelora
