#pragma once

#include <string>
#include <vector>

#include "platform/ui/LayoutLoader.h"

namespace pelora {

// Draws a layout off-screen, as a screen shows it (scaled from 375 x 667 to the
// 750 x 1334 design), and saves the picture as PNG. Needs no display.
class LayoutPreview {
  public:
    enum class Output { Design, Half };  // 750 x 1334 pixels, or 375 x 667

    explicit LayoutPreview(
        LayoutLoader loader = LayoutLoader(LayoutLoader::folderResolver(layoutFolders())))
        : loader_(std::move(loader)) {}

    // Throws LayoutError for a faulty layout and std::runtime_error when the picture
    // cannot be written. Creates the output's folder when needed.
    void render(const std::string& layoutName, const std::string& pngPath, Output output) const;

    // The folders whose `layouts/` the preview knows, first match wins: the app's packaged
    // resources, then the desktop native layer's sheets, the developer tools' own and the
    // UI tests' fixture.
    static std::vector<std::string> layoutFolders();
    // Every layout of those folders, by name, sorted.
    static std::vector<std::string> knownLayoutNames();

  private:
    LayoutLoader loader_;
};

}  // namespace pelora
