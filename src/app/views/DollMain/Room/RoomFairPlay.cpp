/*
 * Puts a FairShow on the win gauge and the day pill. The widgets are found once, and each show()
 * overwrites both parts in full, so nothing of an earlier reply remains.
 */
#include "src/app/views/DollMain/Room/RoomFairPlay.h"

#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

RoomFairPlay::RoomFairPlay(Widget& root, Widget& bottomBar)
    : gaugePanel_(seekWidgetByName<Widget>(bottomBar, "Panel_gauge")),
      gaugeText_(seekWidgetByName<Text>(*gaugePanel_, "gaugeText")),
      gaugeFillClip_(seekWidgetByName<Panel>(*gaugePanel_, "gaugeFillClip")),
      gaugeFullWidth_(seekWidgetByName<Widget>(*gaugePanel_, "gaugeTrack")->contentSize().width),
      todayPill_(seekWidgetByName<Widget>(root, "todayPill")),
      todayText_(seekWidgetByName<Text>(*todayPill_, "todayText")) {
    // An empty FairShow hides both parts until the first real one arrives.
    show({});
}

void RoomFairPlay::show(const room::FairShow& show) {
    gaugePanel_->setVisible(show.gaugeVisible);
    gaugeText_->setString(show.gaugeText);
    const Size clip = gaugeFillClip_->contentSize();
    // The width is taken from the full track, not from the clip's present width, so repeated calls
    // do not compound: a fill of 0.3 on a track of 200 gives 60.
    gaugeFillClip_->setContentSize({gaugeFullWidth_ * show.gaugeFill, clip.height});
    todayPill_->setVisible(show.todayVisible);
    todayText_->setString(show.todayText);
}

}  // namespace pelora
