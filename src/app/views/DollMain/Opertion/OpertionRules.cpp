/*
 * Holds the claw controls' rules as pure functions: the word for each button and camera, and the
 * arithmetic of the countdown.
 */
#include "src/app/views/DollMain/Opertion/OpertionRules.h"

#include <charconv>

namespace pelora::opertion {

std::string_view directionWord(Direction button, bool cameraMain) {
    switch (button) {
        case Direction::up:
            return cameraMain ? "BACK" : "LEFT";
        case Direction::right:
            return cameraMain ? "RIGHT" : "BACK";
        case Direction::down:
            return cameraMain ? "FRONT" : "RIGHT";
        case Direction::left:
            return cameraMain ? "LEFT" : "FRONT";
    }
    return {};
}

int readSeconds(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits an int: "30" gives 30, while "30s", " 30" and an
    // empty text give 0.
    if (error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

CountdownStep countdownTick(int shown) {
    // A shown 1 gives 0 and finished; 0 or less gives the same.
    const int next = shown > 0 ? shown - 1 : 0;
    return {next, next <= 0};
}

}  // namespace pelora::opertion
