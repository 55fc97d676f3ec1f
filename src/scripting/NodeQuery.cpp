/*
 * Finds nodes in the scene tree for scripted input and judges whether a finger could reach them.
 * The walks share one order, the drawing order, so the last node found is the topmost; pickNode
 * and topmostShown build on that. It holds only while each node's children are sorted by rising z,
 * since every walk takes the leading run of negative z as what lies behind the node. The functions
 * keep no state, and the pointers they return are not owned.
 */
#include "src/scripting/NodeQuery.h"

#include <string>

#include "platform/scene/Geometry.h"
#include "platform/scene/Node.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/Widget.h"

namespace pelora {

namespace {

// An empty accept takes every node with the right name.
void collect(Node& node, std::string_view name, const std::function<bool(Node&)>& accept,
             std::vector<Node*>& out) {
    const auto& children = node.children();
    size_t i = 0;
    // i carries on into the second loop. With children at z -1, 0 and 2, the order is the -1
    // child, the node itself, then the children at 0 and 2.
    for (; i < children.size() && children[i]->localZOrder() < 0; ++i) {
        collect(*children[i], name, accept, out);
    }
    if (node.name() == name && (!accept || accept(node)))
        out.push_back(&node);
    for (; i < children.size(); ++i)
        collect(*children[i], name, accept, out);
}

void collectAll(Node& node, std::vector<Node*>& out) {
    const auto& children = node.children();
    size_t i = 0;
    for (; i < children.size() && children[i]->localZOrder() < 0; ++i)
        collectAll(*children[i], out);
    out.push_back(&node);
    for (; i < children.size(); ++i)
        collectAll(*children[i], out);
}

// A node counts as inside itself.
bool isInside(const Node& node, const Node& ancestor) {
    for (const Node* p = &node; p; p = p->parent()) {
        if (p == &ancestor)
            return true;
    }
    return false;
}

void collectTouchable(Node& node, std::vector<Node*>& out) {
    // A hidden node hides everything inside it: no need to look further.
    if (!node.isVisible())
        return;
    const auto& children = node.children();
    size_t i = 0;
    for (; i < children.size() && children[i]->localZOrder() < 0; ++i)
        collectTouchable(*children[i], out);
    if (canTakeTouch(node))
        out.push_back(&node);
    for (; i < children.size(); ++i)
        collectTouchable(*children[i], out);
}

}  // namespace

std::vector<Node*> touchableWidgets(Node& root) {
    std::vector<Node*> out;
    collectTouchable(root, out);
    return out;
}

// Each later hit replaces the earlier one, so the last in drawing order wins. A hidden node ends
// the search of its whole branch. Unlike in collect, accept is called without a test and must not
// be empty.
Node* topmostShown(Node& root, const std::function<bool(Node&)>& accept) {
    if (!root.isVisible())
        return nullptr;
    Node* found = nullptr;
    const auto& children = root.children();
    size_t i = 0;
    for (; i < children.size() && children[i]->localZOrder() < 0; ++i) {
        if (Node* n = topmostShown(*children[i], accept))
            found = n;
    }
    if (accept(root))
        found = &root;
    for (; i < children.size(); ++i) {
        if (Node* n = topmostShown(*children[i], accept))
            found = n;
    }
    return found;
}

std::vector<Node*> nodesInDrawingOrder(Node& root, std::string_view name,
                                       const std::function<bool(Node&)>& accept) {
    std::vector<Node*> out;
    collect(root, name, accept, out);
    return out;
}

// With three candidates, 0 gives the third, 1 the first, and 4 gives null.
Node* pickNode(const std::vector<Node*>& candidates, int index) {
    if (candidates.empty())
        return nullptr;
    if (index <= 0)
        return candidates.back();
    return static_cast<size_t>(index) <= candidates.size() ? candidates[index - 1] : nullptr;
}

bool canTakeTouch(Node& node) {
    auto* widget = dynamic_cast<Widget*>(&node);
    if (!widget || !widget->isRunning() || !widget->isVisibleInTree() ||
        !widget->isTouchEnabled() || !widget->isEnabled()) {
        return false;
    }
    // A disabled widget turns away the touches of everything inside it.
    for (Node* p = widget->parent(); p; p = p->parent()) {
        if (auto* w = dynamic_cast<Widget*>(p); w && !w->isEnabled())
            return false;
    }
    // A finger at its centre must land on it: a row scrolled out of its list, or a dialog
    // still at scale 0, would hand the touch to whatever lies there instead.
    const Rect box = widget->worldBoundingBox();
    // A box at (100, 40) sized 80 by 20 is tested at (140, 50).
    return widget->hitTest({box.minX() + box.size.width / 2, box.minY() + box.size.height / 2});
}

// Walks everything under root in drawing order and ignores what comes before the target, since
// that lies below it. If the target is not under root, nothing counts as above it and the answer
// is false.
bool coveredAt(Node& root, Node& target, Vec2 point) {
    std::vector<Node*> all;
    collectAll(root, all);
    bool above = false;
    for (Node* node : all) {
        if (node == &target) {
            above = true;
            continue;
        }
        // The target's own children are drawn above it too, but do not count as covering it.
        if (!above || isInside(*node, target))
            continue;
        const auto& listener = node->touchListener();
        if (!listener || !listener->enabled || !listener->swallow || !node->isRunning() ||
            !node->isVisibleInTree()) {
            continue;
        }
        auto* widget = dynamic_cast<Widget*>(node);
        // A widget must have touch enabled and pass its own hit test; other nodes are judged by
        // their bounding box alone.
        if (widget ? widget->isTouchEnabled() && widget->hitTest(point)
                   : node->worldBoundingBox().contains(point)) {
            return true;
        }
    }
    return false;
}

std::string visibleText(Node& node) {
    if (auto* text = dynamic_cast<Text*>(&node))
        return text->string();
    if (auto* button = dynamic_cast<Button*>(&node))
        return button->titleText();
    return {};
}

}  // namespace pelora
