#pragma once

#include <functional>
#include <string_view>

namespace pelora {

// One line of diagnostics from any layer. Lines go to stderr unless a sink is installed;
// the sink is called under a lock, so workers may log too.
void logLine(std::string_view line);

using LogSink = std::function<void(std::string_view)>;

// Installs `sink` (an empty one restores stderr) and returns the one it replaces, so a test
// can capture the lines and put the old sink back.
LogSink setLogSink(LogSink sink);

}  // namespace pelora
