#include "src/app/common/SessionState.h"

#include <ctime>

namespace pelora {

int SessionState::localHour() const {
    if (fixedLocalHour_)
        return *fixedLocalHour_;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!localtime_r(&now, &local))
        return 12;  // a clock the system cannot read: midday's odds, the middle ones
    return local.tm_hour;
}

}  // namespace pelora
