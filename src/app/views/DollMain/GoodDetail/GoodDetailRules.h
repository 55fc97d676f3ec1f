#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora {

// More pictures than any doll's page shows; a record that names more is cut here rather
// than building thousands of panels.
inline constexpr size_t kMaxDetailPictures = 50;

// The detail pictures of a doll item record, in order: its `itemImg` split at every "|".
// A record without a usable `itemImg` (absent, empty, not a text) shows its card picture
// `img` instead, which is written back into the record as its `itemImg`. No picture at all
// when neither is a text.
std::vector<std::string> detailPictureNames(nlohmann::json& record);

}  // namespace pelora
