#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scene/Geometry.h"

namespace pelora {

class Node;

// Every node called `name` under `root` (root included), in drawing order: a node's
// children with negative z first, then the node, then its other children. The last one
// is the topmost on screen.
std::vector<Node*> nodesInDrawingOrder(Node& root, std::string_view name,
                                       const std::function<bool(Node&)>& accept = {});

// Picks as the script commands do: without an index the topmost, with index N (from 1)
// the N-th in drawing order. Null when there is none.
Node* pickNode(const std::vector<Node*>& candidates, int index /* 0: topmost */);

// A widget a finger could press right now: shown (itself and every ancestor), running,
// touch enabled, enabled together with every widget it lies in, and reached by a finger
// at its centre (not clipped away there, not scaled to nothing).
bool canTakeTouch(Node& node);

// Whether a finger at `point` would be kept by something drawn above `target` (and not
// inside it): a shown, running node with an enabled, swallowing touch listener whose area
// holds the point, such as a full-screen splash or a modal cover. The dispatcher offers a
// touch from the top down, so such a node takes it before `target` could.
bool coveredAt(Node& root, Node& target, Vec2 point);

// Every widget under `root` that canTakeTouch, named or not, in drawing order.
std::vector<Node*> touchableWidgets(Node& root);

// The last node shown (itself and every ancestor) under `root` that `accept` takes, in
// drawing order: the topmost of them on screen. Null when there is none.
Node* topmostShown(Node& root, const std::function<bool(Node&)>& accept);

// Text a person sees on the node: a text's string or a button's title; empty otherwise.
std::string visibleText(Node& node);

}  // namespace pelora
