#pragma once

#include <stdexcept>

namespace pelora {

class Director;
class FileUtils;
class HttpClient;
class NativeBridge;
class Preferences;
class Renderer;

// What the app stands on for one run. The program (or a test) owns every one of them, and
// each must outlive the app context built over them.
struct AppServices {
    Preferences& preferences;
    FileUtils& files;
    NativeBridge& native;
    Director& director;
    // Absent where nothing sends a request (most screen tests).
    HttpClient* http = nullptr;
    // What draws nodes into pictures (the share card); absent where nothing does.
    Renderer* renderer = nullptr;
};

}  // namespace pelora
