#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/scene/Geometry.h"
#include "src/app/common/ThemeTable.h"

namespace pelora {

class FileUtils;

// The theme table: colours, flags and texts per screen, from the packaged theme file, so
// the look can change without touching the screens. Sections are named by screen type;
// the section "Common" answers lookups that name no type.
class MainDataManager : public ThemeTable {
  public:
    static constexpr std::string_view kThemeFile = "config/viewInfoConfig.json";
    static constexpr std::string_view kCommonSection = "Common";

    // From the theme file's text; absent, unparsable or non-object text leaves the table
    // empty, so every lookup is absent.
    explicit MainDataManager(const std::optional<std::string>& themeText);
    // Reads the theme file once, through the file search folders (an update's file wins).
    static std::shared_ptr<MainDataManager> load(const FileUtils& files);

    bool hasTable() const { return table_.is_object(); }

    // The value of `key` in section `type`, or absent: for an empty key, when no table was
    // read, or when the section or the key does not exist. An empty type means "Common".
    std::optional<nlohmann::json> getValueFromViewInfo(std::string_view key,
                                                       std::string_view type = {}) const;

    // Typed forms for the screens. A colour is an object of integer `r`, `g`, `b` in
    // 0..255; a flag is on only for the text "T".
    std::optional<Color3B> colorFromViewInfo(std::string_view key,
                                             std::string_view type) const override;
    bool flagFromViewInfo(std::string_view key, std::string_view type) const;
    std::optional<std::string> textFromViewInfo(std::string_view key, std::string_view type) const;

    static std::optional<Color3B> toColor(const nlohmann::json& value);

  private:
    nlohmann::json table_;
};

}  // namespace pelora
