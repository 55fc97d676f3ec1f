#pragma once

// Whether every shown text of a screen fits its box. The rules, for every Text that is
// shown (visible in the tree, not fully transparent, not empty, and at least partly in the
// window: a page slid wholly aside is not seen), with its box taken as the rectangle its
// layout gives it on screen:
// - it lies inside the window, except along the direction a scroll view above it scrolls
//   (lines scrolled out of view) and while something above it moves (a bullet comment
//   flying across the video);
// - it lies inside the widget it is placed on (the nearest ancestor with a size): a name
//   on a bar, a count on a badge, a line in a row;
// - it is not cut: it lies inside every clipping panel above it, except along the
//   scrolling direction of a scroll or list view, whose content is meant to scroll into
//   view (a vertical list's rows must still fit its width);
// - it does not run into a sibling text.
// A text never shortens itself, so nothing is exempt: a text the code shortens must be
// short enough once shortened.

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/scene/Director.h"
#include "platform/scene/Node.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"

namespace pelora::test {

namespace textfit {

constexpr float kSlack = 1;  // design units: rounding of glyph metrics

inline bool inside(const Rect& inner, const Rect& outer, bool checkX = true, bool checkY = true) {
    const bool x =
        !checkX || (inner.minX() >= outer.minX() - kSlack && inner.maxX() <= outer.maxX() + kSlack);
    const bool y =
        !checkY || (inner.minY() >= outer.minY() - kSlack && inner.maxY() <= outer.maxY() + kSlack);
    return x && y;
}

inline std::string describe(const Rect& r) {
    std::ostringstream out;
    out << "[" << r.minX() << ", " << r.minY() << " .. " << r.maxX() << ", " << r.maxY() << "]";
    return out.str();
}

inline std::string pathOf(const Node& node) {
    std::string path = node.name().empty() ? "?" : node.name();
    for (Node* at = node.parent(); at && !at->name().empty(); at = at->parent())
        path = at->name() + "/" + path;
    return path;
}

inline bool shown(const Text& text, const Rect& window) {
    const Rect box = text.worldBoundingBox();
    const bool inWindow = box.minX() < window.maxX() && box.maxX() > window.minX() &&
                          box.minY() < window.maxY() && box.maxY() > window.minY();
    return inWindow && text.isVisibleInTree() && text.displayedOpacity() > 0 &&
           !const_cast<Text&>(text).string().empty();
}

}  // namespace textfit

// Every way a shown text breaks the rules above, one line each.
inline std::vector<std::string> misfits(Node& root) {
    using namespace textfit;
    std::vector<std::string> out;
    const Rect window{0, 0, Director::kDesignSize.width, Director::kDesignSize.height};
    std::function<void(Node&)> walk = [&](Node& node) {
        std::vector<Text*> texts;
        for (const NodePtr& child : node.children()) {
            if (auto* text = dynamic_cast<Text*>(child.get()); text && shown(*text, window))
                texts.push_back(text);
            walk(*child);
        }
        for (Text* text : texts) {
            const Rect box = text->worldBoundingBox();
            const std::string what =
                pathOf(*text) + " \"" + text->string() + "\" " + describe(box) + ": ";
            bool scrollsX = false, scrollsY = false, flying = false;
            for (Node* at = text; at; at = at->parent()) {
                flying = flying || at->numberOfRunningActions() > 0;
                if (auto* scroll = dynamic_cast<ScrollView*>(at)) {
                    using D = ScrollView::Direction;
                    scrollsX = scrollsX || scroll->direction() != D::Vertical;
                    scrollsY = scrollsY || scroll->direction() != D::Horizontal;
                }
            }
            if (!flying && !inside(box, window, !scrollsX, !scrollsY))
                out.push_back(what + "leaves the window");
            bool placed = false;
            for (Node* at = text->parent(); at; at = at->parent()) {
                const Rect area = at->worldBoundingBox();
                if (!placed && area.size.width > 0 && area.size.height > 0) {
                    placed = true;
                    if (!inside(box, area))
                        out.push_back(what + "leaves " + pathOf(*at) + " " + describe(area));
                }
                if (auto* scroll = dynamic_cast<ScrollView*>(at)) {
                    using D = ScrollView::Direction;
                    const D d = scroll->direction();
                    if (!inside(box, area, d == D::Vertical, d == D::Horizontal))
                        out.push_back(what + "is cut by " + pathOf(*at) + " " + describe(area));
                } else if (auto* panel = dynamic_cast<Panel*>(at);
                           panel && panel->isClippingEnabled() && !inside(box, area)) {
                    out.push_back(what + "is cut by " + pathOf(*at) + " " + describe(area));
                }
            }
        }
        for (size_t i = 0; i < texts.size(); ++i) {
            for (size_t j = i + 1; j < texts.size(); ++j) {
                Rect a = texts[i]->worldBoundingBox(), b = texts[j]->worldBoundingBox();
                const bool overlap = a.minX() + kSlack < b.maxX() && b.minX() + kSlack < a.maxX() &&
                                     a.minY() + kSlack < b.maxY() && b.minY() + kSlack < a.maxY();
                if (overlap)
                    out.push_back(pathOf(*texts[i]) + " \"" + texts[i]->string() + "\" " +
                                  describe(a) + " runs into " + pathOf(*texts[j]) + " \"" +
                                  texts[j]->string() + "\" " + describe(b));
            }
        }
    };
    walk(root);
    return out;
}

// The misfits as one message, empty when every text fits.
inline std::string misfitReport(Node& root) {
    std::string all;
    for (const std::string& line : misfits(root))
        all += "\n  " + line;
    return all;
}

}  // namespace pelora::test
