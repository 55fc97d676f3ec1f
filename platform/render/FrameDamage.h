#pragma once

#include <vector>

#include "platform/render/Painter.h"
#include "platform/scene/Geometry.h"

namespace pelora {

// The parts of the output that differ between two frames, told from their draw lists.
//
// The lists are lined up in order: a draw found unchanged in both (the same picture, place,
// colour and clip) is a match, and every draw left unmatched, in either list, marks the
// pixels it can touch. A pixel outside every mark is covered by the same draws, in the same
// order, in both frames, so it comes out the same: only the marked areas need drawing.
struct FrameDamage {
    // Rectangles inside the output; they may overlap.
    std::vector<Painter::PixelRect> areas;
    // Most of the output changed: drawing it all costs no more than drawing its parts.
    bool whole = false;

    bool empty() const { return !whole && areas.empty(); }
    // The pixels the areas cover (overlaps counted twice), or the whole output's.
    long long pixels(Size output) const;
};

// `wholeShare` of the output or more marked counts as all of it.
FrameDamage frameDamage(const std::vector<Painter::DrawRecord>& before,
                        const std::vector<Painter::DrawRecord>& after, Size output,
                        double wholeShare = 0.5);

}  // namespace pelora
