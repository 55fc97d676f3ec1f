/*
 * Holds the sections of one theme text and answers lookups of a key within a section. The typed
 * lookups fetch through getValueFromViewInfo and then check the value's kind, so callers cannot
 * tell a missing entry from one of the wrong kind. The table is filled in the constructor and only
 * read afterwards.
 */
#include "src/app/views/DollManager/MainDataManager.h"

#include "platform/storage/FileUtils.h"
#include "platform/storage/JsonReader.h"

namespace pelora {

std::shared_ptr<MainDataManager> MainDataManager::load(const FileUtils& files) {
    return std::make_shared<MainDataManager>(files.getStringFromFile(kThemeFile));
}

MainDataManager::MainDataManager(const std::optional<std::string>& themeText) {
    if (!themeText)
        return;
    nlohmann::json parsed = readJson(*themeText);
    // Otherwise table_ stays JSON null, which hasTable() and the lookups recognise by is_object().
    if (parsed.is_object())
        table_ = std::move(parsed);
}

std::optional<nlohmann::json> MainDataManager::getValueFromViewInfo(std::string_view key,
                                                                    std::string_view type) const {
    if (key.empty() || !table_.is_object())
        return std::nullopt;
    // "Common" is used only when no type is given; a key missing from a named section is not
    // looked for there.
    const std::string section(type.empty() ? kCommonSection : type);
    auto sectionIt = table_.find(section);
    if (sectionIt == table_.end() || !sectionIt->is_object())
        return std::nullopt;
    auto valueIt = sectionIt->find(std::string(key));
    if (valueIt == sectionIt->end())
        return std::nullopt;
    return *valueIt;
}

std::optional<Color3B> MainDataManager::toColor(const nlohmann::json& value) {
    if (!value.is_object())
        return std::nullopt;
    uint8_t channels[3];
    const char* names[3] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i) {
        auto it = value.find(names[i]);
        // A channel written as 255.0 is refused, since JSON reads it as a floating-point number.
        if (it == value.end() || !it->is_number_integer())
            return std::nullopt;
        const auto channel = it->get<int64_t>();
        // Checked before the cast, which would turn 256 into 0.
        if (channel < 0 || channel > 255)
            return std::nullopt;
        channels[i] = static_cast<uint8_t>(channel);
    }
    return Color3B{channels[0], channels[1], channels[2]};
}

std::optional<Color3B> MainDataManager::colorFromViewInfo(std::string_view key,
                                                          std::string_view type) const {
    auto value = getValueFromViewInfo(key, type);
    return value ? toColor(*value) : std::nullopt;
}

bool MainDataManager::flagFromViewInfo(std::string_view key, std::string_view type) const {
    auto value = getValueFromViewInfo(key, type);
    // The JSON value true and the text "t" both count as off, as does a missing key.
    return value && value->is_string() && value->get<std::string>() == "T";
}

std::optional<std::string> MainDataManager::textFromViewInfo(std::string_view key,
                                                             std::string_view type) const {
    auto value = getValueFromViewInfo(key, type);
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

}  // namespace pelora
