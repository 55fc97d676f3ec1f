#include "src/app/views/DollMain/Room/RoomVideoCover.h"

#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

constexpr int kTimeoutTag = 5101;

}  // namespace

RoomVideoCover::RoomVideoCover(Widget& root) : cover_(seekWidgetByName<Widget>(root, "Image_mbl")) {
    // The timer is the cover's own, so it cannot outlive it.
    Widget* cover = cover_.get();
    cover_->scheduleOnce([cover] { cover->setVisible(false); }, kTimeout, kTimeoutTag);
}

void RoomVideoCover::videoPlays() {
    cover_->setVisible(false);
}

void RoomVideoCover::leaving() {
    cover_->setVisible(true);
}

}  // namespace pelora
