/*
 * Walks the two draw lists in step and gathers the bounds of unmatched draws into a small set of
 * rectangles. Each rectangle is clipped to the output and merged with close neighbours as it is
 * added. Once the gathered pixels reach the limit, the list is dropped, the whole flag is set and
 * further marks are ignored. If too many rectangles remain at the end, the cheapest pairs are
 * joined.
 */
#include "platform/render/FrameDamage.h"

#include <algorithm>

namespace pelora {

namespace {

using PixelRect = Painter::PixelRect;

// How far ahead in the older list a draw is looked for: far enough for a few draws that
// came or went, not so far that one moved draw unmatches everything between.
constexpr size_t kLookAhead = 32;
// Separate areas each walk the whole list; past this many the closest are joined.
constexpr size_t kMostAreas = 8;

long long areaOf(const PixelRect& r) {
    // Widened before multiplying, so large sides do not overflow int.
    return r.empty() ? 0 : static_cast<long long>(r.w) * r.h;
}

PixelRect unite(const PixelRect& a, const PixelRect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool overlap(const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// What joining two areas adds: the pixels drawn twice or not at all otherwise.
long long joinCost(const PixelRect& a, const PixelRect& b) {
    return areaOf(unite(a, b)) - areaOf(a) - areaOf(b);
}

void add(std::vector<PixelRect>& areas, PixelRect r, const PixelRect& output) {
    const int x0 = std::max(r.x, output.x), y0 = std::max(r.y, output.y);
    const int x1 = std::min(r.x + r.w, output.x + output.w);
    const int y1 = std::min(r.y + r.h, output.y + output.h);
    r = {x0, y0, x1 - x0, y1 - y0};
    if (r.empty()) {
        return;
    }
    // Overlapping or nearly adjoining areas become one, which is then checked again.
    for (size_t i = 0; i < areas.size();) {
        // Two 10x10 areas 5 pixels apart unite to 25x10: the cost is 250 - 200 = 50, a quarter of
        // 200, so they join; 6 apart costs 60 and they stay separate. The scan restarts after a
        // join because the grown rectangle may now reach areas already passed, and the list ends
        // up without overlaps.
        if (overlap(areas[i], r) || joinCost(areas[i], r) <= (areaOf(areas[i]) + areaOf(r)) / 4) {
            r = unite(areas[i], r);
            areas[i] = areas.back();
            areas.pop_back();
            i = 0;
        } else {
            ++i;
        }
    }
    areas.push_back(r);
}

}  // namespace

long long FrameDamage::pixels(Size output) const {
    if (whole) {
        return static_cast<long long>(output.width) * static_cast<long long>(output.height);
    }
    long long sum = 0;
    for (const PixelRect& r : areas) {
        sum += areaOf(r);
    }
    return sum;
}

FrameDamage frameDamage(const std::vector<Painter::DrawRecord>& before,
                        const std::vector<Painter::DrawRecord>& after, Size output,
                        double wholeShare) {
    const PixelRect all{0, 0, static_cast<int>(output.width), static_cast<int>(output.height)};
    // A 100x100 output with a share of 0.5 gives 5000 pixels. An empty output gives 0, so the
    // first mark already counts as the whole.
    const auto limit = static_cast<long long>(wholeShare * static_cast<double>(areaOf(all)));
    FrameDamage damage;
    auto mark = [&](const PixelRect& r) {
        if (damage.whole) {
            return;
        }
        add(damage.areas, r, all);
        if (damage.pixels(output) >= limit) {
            damage.whole = true;
            damage.areas.clear();
        }
    };
    size_t i = 0;
    for (const Painter::DrawRecord& draw : after) {
        if (damage.whole) {
            break;
        }
        if (i < before.size() && Painter::sameDraw(before[i], draw)) {
            ++i;
            continue;
        }
        // With A B C D before and A C X D after, C is found one past B, so B is marked as gone; X
        // is not found, so X itself is marked and D still matches. The index never moves back,
        // which keeps matched draws in the same order in both lists.
        size_t found = i + 1;
        const size_t end = std::min(before.size(), i + 1 + kLookAhead);
        while (found < end && !Painter::sameDraw(before[found], draw)) {
            ++found;
        }
        if (found < end) {
            for (; i < found; ++i) {
                mark(before[i].bounds);
            }
            ++i;
        } else {
            mark(draw.bounds);
        }
    }
    // Older draws left over at the end have no counterpart, so the pixels they covered need
    // redrawing.
    for (; i < before.size() && !damage.whole; ++i) {
        mark(before[i].bounds);
    }
    while (!damage.whole && damage.areas.size() > kMostAreas) {
        size_t bestA = 0, bestB = 1;
        long long best = -1;
        for (size_t a = 0; a < damage.areas.size(); ++a) {
            for (size_t b = a + 1; b < damage.areas.size(); ++b) {
                const long long cost = joinCost(damage.areas[a], damage.areas[b]);
                if (best < 0 || cost < best) {
                    best = cost;
                    bestA = a;
                    bestB = b;
                }
            }
        }
        const PixelRect joined = unite(damage.areas[bestA], damage.areas[bestB]);
        // bestB is the larger index, so erasing it first keeps bestA valid. Two areas go and at
        // most one returns, so the loop ends.
        damage.areas.erase(damage.areas.begin() + static_cast<long>(bestB));
        damage.areas.erase(damage.areas.begin() + static_cast<long>(bestA));
        add(damage.areas, joined, all);
        if (damage.pixels(output) >= limit) {
            damage.whole = true;
            damage.areas.clear();
        }
    }
    return damage;
}

}  // namespace pelora
