#pragma once

#include "src/ProgramOptions.h"

namespace pelora {

// Exit codes of the `pelora` program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // a script line failed, or no display for a window
inline constexpr int kExitUsage = 2;    // bad flags or unreadable files

// Builds every service the app stands on (window or off-screen output, files, preferences,
// HTTP, the desktop native layer, the app context), runs start-up, and drives frames in
// real time until the window closes or the script ends.
int runPelora(const ProgramOptions& options);

}  // namespace pelora
