#pragma once

#include <string>
#include <string_view>

namespace pelora {

// The balance as the user centre shows it: the stored text, or "0" while nothing is stored.
std::string balanceText(std::string_view stored);

// The address index of a full picture address for NativeBridge::downloadImage.
inline constexpr int kImageUrlFull = 10;

}  // namespace pelora
