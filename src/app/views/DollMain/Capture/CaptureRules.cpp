#include "src/app/views/DollMain/Capture/CaptureRules.h"

#include <nlohmann/json.hpp>

namespace pelora::capture {

std::string shareParam(std::string_view platform, std::string_view picturePath) {
    nlohmann::ordered_json param;
    param["platform"] = platform;
    param["shareImageName"] = picturePath;
    // A folder name that is not UTF-8 must not stop the share; the native side is told what
    // it can be told.
    return param.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace pelora::capture
