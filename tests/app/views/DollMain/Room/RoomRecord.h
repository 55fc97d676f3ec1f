#pragma once

#include <nlohmann/json.hpp>

namespace pelora::test {

// The lobby's record of a free machine, as the lobby hands it to the room it opens: the
// room's tests, its fuzz target and its benchmark all open this one.
inline const nlohmann::json& roomRecord() {
    static const nlohmann::json record = {
        {"name", "蜂蜜小熊"},
        {"img", "doll_bear"},
        {"takeCry", 20},
        {"machStatus", "FREE"},
        {"machineModel", {{"machineId", 2001}, {"machineStatus", "FREE"}}},
        {"crystalNum", 20}};
    return record;
}

}  // namespace pelora::test
