#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace pelora {

// Appends `line` as one line of JSON to `file`, creating it when missing. Invalid UTF-8 in a
// member is replaced rather than losing the line. False (and a line in the log) when the
// file cannot be written.
bool appendJsonLine(const std::filesystem::path& file, const nlohmann::ordered_json& line);

}  // namespace pelora
