#pragma once

#include <memory>
#include <random>
#include <string>

namespace pelora {

class Widget;

// The room's bullet band: comments that fly across the video from right to left in 3
// seconds, each at a random height and in a random colour of nine. There are no lanes and
// no limit: comments may overlap.
class RoomBullets {
  public:
    static constexpr float kFlight = 3.0f;
    static constexpr float kStartX = 405.0f;
    static constexpr float kDistance = 435.0f;
    static constexpr int kFontSize = 16;

    // The band `Panel_danmu` of the room's layout `root`, with its template
    // `Panel_danmuTemple` (hidden); `random` draws the heights and colours and outlives the
    // band. Throws LayoutError when one is missing.
    RoomBullets(Widget& root, std::mt19937_64& random);

    void fly(const std::string& text);

  private:
    std::mt19937_64& random_;
    std::shared_ptr<Widget> band_;
    std::shared_ptr<Widget> template_;
};

}  // namespace pelora
