#pragma once

#include <optional>
#include <string_view>

#include "platform/scene/Geometry.h"

namespace pelora {

// What a screen asks of the theme table: a colour of its section. The table itself is one of
// the run's managers; the screen base sees it only through this.
class ThemeTable {
  public:
    virtual ~ThemeTable() = default;
    // The colour `key` of section `type`, or absent when the table lacks it.
    virtual std::optional<Color3B> colorFromViewInfo(std::string_view key,
                                                     std::string_view type) const = 0;
};

}  // namespace pelora
