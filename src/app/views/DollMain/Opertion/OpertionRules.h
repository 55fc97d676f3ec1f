#pragma once

#include <string_view>

namespace pelora {

// The four direction buttons of the claw controls.
enum class Direction { up, right, down, left };

namespace opertion {

// The command word a direction button sends. The side camera looks at the machine from
// its left, so every button means a quarter turn of what it means in front.
std::string_view directionWord(Direction button, bool cameraMain);

// The seconds a countdown text shows; a text that is not a whole number counts as 0, so a
// broken layout drops the claw at the first tick instead of never.
int readSeconds(std::string_view text);

// One tick of the round's countdown from the value shown: the value to show next, and
// whether the time is up (the value never goes below 0).
struct CountdownStep {
    int value = 0;
    bool finished = false;
};
CountdownStep countdownTick(int shown);

}  // namespace opertion
}  // namespace pelora
