#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pelora::result {

inline constexpr int kConsolationOffered = 1;
inline constexpr int kAgainSeconds = 10;
inline constexpr int kFrameCount = 6;

// The consolation flag of a result message's `saleQualify`: a whole number, given as a
// number or as its text ("1"); anything else, absent included, is 0.
int consolationFlag(const nlohmann::json& saleQualify);
// Only a lost round offers the consolation.
bool offersConsolation(bool win, int consolationFlag);
// The stop button's text.
std::string stopText(bool win, int consolationFlag);
// The play-again text with the seconds left: "继续(10)".
std::string againText(int seconds);
// The card's caption, in the last-round card's words: "抓中啦！" or "没有抓中".
std::string captionText(bool win);
// "DollRoom/win.png" or "DollRoom/lose.png".
std::string cardPicture(bool win);
// Frame `n` (1 to 6) of the card's animation: "DollRoom/win_3.png".
std::string framePicture(bool win, int n);
// The frame after `n`, 6 wrapping to 1.
int nextFrame(int n);

}  // namespace pelora::result
