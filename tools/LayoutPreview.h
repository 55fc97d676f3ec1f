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

    explicit LayoutPreview(LayoutLoader loader = LayoutLoader()) : loader_(std::move(loader)) {}

    // Throws LayoutError for a faulty layout and std::runtime_error when the picture
    // cannot be written. Creates the output's folder when needed.
    void render(const std::string& layoutName, const std::string& pngPath, Output output) const;

    // Every layout of the packaged layout folder, by name, sorted.
    static std::vector<std::string> packagedLayoutNames();

  private:
    LayoutLoader loader_;
};

}  // namespace pelora
