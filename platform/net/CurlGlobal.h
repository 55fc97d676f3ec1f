#pragma once

namespace pelora {

// libcurl's process-wide set-up, done once before the first handle is made by any thread.
// It is never undone: the process ends with it.
void ensureCurlInitialized();

}  // namespace pelora
