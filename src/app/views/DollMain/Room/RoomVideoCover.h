#pragma once

#include <memory>

namespace pelora {

class Widget;

// The blurred still over the machine's video: it covers the video until the video plays,
// or for 5 seconds at most, and again while the player leaves.
class RoomVideoCover {
  public:
    static constexpr float kTimeout = 5.0f;

    // The still `Image_mbl` of the room's layout `root`, shown; its 5-second timer runs on
    // it and ends with it. Throws LayoutError when it is missing.
    explicit RoomVideoCover(Widget& root);

    void videoPlays();
    void leaving();

  private:
    std::shared_ptr<Widget> cover_;
};

}  // namespace pelora
