#pragma once

#include "platform/scene/Geometry.h"

namespace pelora {

enum class ResolutionPolicy {
    // The design height fills the frame's height; the visible width follows the aspect.
    FixedHeight,
    // The design width fills the frame's width; the visible height follows the aspect.
    FixedWidth,
};

// How the design space maps onto a device frame. Design coordinates have their origin at the
// bottom left of the visible area; `scale` is frame pixels per design unit.
struct Viewport {
    ResolutionPolicy policy = ResolutionPolicy::FixedHeight;
    float scale = 1;
    Size visibleSize;
    Vec2 visibleOrigin;

    // Phones taller than 1.34 keep the full design height and show more or less width;
    // squarer frames (4:3 tablets) keep the full design width instead.
    static Viewport fit(Size frame, Size design);

    // A point of the frame (pixels, origin top left, y down) in design coordinates.
    Vec2 frameToDesign(Vec2 framePoint, Size frame) const;
};

}  // namespace pelora
