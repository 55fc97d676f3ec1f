#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace pelora {

// A build number as the native layer and the configuration give it: the whole text is a
// decimal integer (optional plus or minus sign and surrounding spaces allowed), or nothing.
// The build gate and the guest request both read the installed build with this, so a
// build that the gate counts as newer is always one the request can send.
std::optional<int64_t> parseBuildNumber(std::string_view text);

}  // namespace pelora
