/*
 * Turns a round's outcome into what the result card shows: texts, picture paths and the order of
 * animation frames. The functions keep no state, and offersConsolation() decides both the offer
 * and the stop button's words, so the two agree.
 */
#include "src/app/views/DollMain/Result/ResultRules.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "platform/base/FloatChars.h"
#include "src/app/views/DollMain/LastRound/LastRoundRules.h"

namespace pelora::result {

namespace {

// A value beyond an int, or with a fraction, is no flag.
int wholeNumber(double value) {
    // The range is checked before the cast, since converting a double outside int's range is
    // undefined. 1.0 gives 1, while 1.5, 3e9 and NaN give 0.
    if (!std::isfinite(value) || value != std::trunc(value) ||
        value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return 0;
    return static_cast<int>(value);
}

}  // namespace

int consolationFlag(const nlohmann::json& saleQualify) {
    if (saleQualify.is_number())
        return wholeNumber(saleQualify.get<double>());
    if (saleQualify.is_string()) {
        const std::string& text = saleQualify.get_ref<const std::string&>();
        double value = 0;
        const auto [end, error] = floatFromChars(text.data(), text.data() + text.size(), value);
        // The number must take up the whole text: "1" gives 1, while "1x" and an empty text give
        // 0.
        if (text.empty() || error != std::errc() || end != text.data() + text.size())
            return 0;
        return wholeNumber(value);
    }
    return 0;
}

bool offersConsolation(bool win, int consolationFlag) {
    return !win && consolationFlag == kConsolationOffered;
}

std::string stopText(bool win, int consolationFlag) {
    return offersConsolation(win, consolationFlag) ? "领取安慰" : "取消";
}

std::string againText(int seconds) {
    return "继续(" + std::to_string(seconds) + ")";
}

std::string captionText(bool win) {
    return lastRound::resultText(win);
}

std::string cardPicture(bool win) {
    return win ? "DollRoom/win.png" : "DollRoom/lose.png";
}

std::string framePicture(bool win, int n) {
    return std::string(win ? "DollRoom/win_" : "DollRoom/lose_") + std::to_string(n) + ".png";
}

int nextFrame(int n) {
    // A frame outside 1 to 6 also restarts the loop: 5 gives 6, but 6, 0 and 9 give 1.
    return n >= kFrameCount || n < 1 ? 1 : n + 1;
}

}  // namespace pelora::result
