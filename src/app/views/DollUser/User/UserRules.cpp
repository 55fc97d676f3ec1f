/*
 * Passes stored text on unchanged, without reading it as a number.
 */
#include "src/app/views/DollUser/User/UserRules.h"

namespace pelora {

std::string balanceText(std::string_view stored) {
    return stored.empty() ? std::string("0") : std::string(stored);
}

}  // namespace pelora
