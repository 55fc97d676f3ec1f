#include <filesystem>
#include <stdexcept>

#include "platform/render/FontLibrary.h"

namespace pelora {

// The web build carries its font: a subset of Noto Sans CJK SC made at build time with
// every character the app's own texts use and the common Chinese ones. A character outside
// it is drawn as the font's missing-glyph box.
FontLibrary::Found FontLibrary::locate() {
    const std::string path = PELORA_BUNDLED_FONT;
    if (!std::filesystem::exists(path)) {
        throw std::runtime_error("the packaged font " + path + " is missing from the build");
    }
    return {path, 0, "Noto Sans CJK SC"};
}

}  // namespace pelora
