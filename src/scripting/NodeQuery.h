#pragma once

#include <functional>
#include <string_view>
#include <vector>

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

// Every widget under `root` that canTakeTouch, named or not, in drawing order.
std::vector<Node*> touchableWidgets(Node& root);

// The last node shown (itself and every ancestor) under `root` that `accept` takes, in
// drawing order: the topmost of them on screen. Null when there is none.
Node* topmostShown(Node& root, const std::function<bool(Node&)>& accept);

// Text a person sees on the node: a text's string or a button's title; empty otherwise.
std::string visibleText(Node& node);

}  // namespace pelora
