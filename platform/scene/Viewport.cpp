#include "platform/scene/Viewport.h"

namespace pelora {

namespace {
// Frames taller than this (height / width) keep the full design height.
constexpr float kFixedHeightAspect = 1.34f;
}  // namespace

Viewport Viewport::fit(Size frame, Size design) {
    Viewport v;
    if (frame.width <= 0 || frame.height <= 0 || design.width <= 0 || design.height <= 0) {
        // No frame yet (a window being created): show the design size as it is.
        v.visibleSize = design;
        return v;
    }
    if (frame.height / frame.width > kFixedHeightAspect) {
        v.policy = ResolutionPolicy::FixedHeight;
        v.scale = frame.height / design.height;
        v.visibleSize = {frame.width / v.scale, design.height};
    } else {
        v.policy = ResolutionPolicy::FixedWidth;
        v.scale = frame.width / design.width;
        v.visibleSize = {design.width, frame.height / v.scale};
    }
    return v;
}

Vec2 Viewport::frameToDesign(Vec2 framePoint, Size frame) const {
    return {visibleOrigin.x + framePoint.x / scale,
            visibleOrigin.y + (frame.height - framePoint.y) / scale};
}

}  // namespace pelora
