#include "src/AppScreens.h"

#include "src/app/views/DollMain/DollMainScreens.h"

namespace pelora {

void registerAppScreens(ScreenRegistry& screens) {
    registerDollMainScreens(screens);
}

}  // namespace pelora
