#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

// The root of a layout loaded on its own: a screen or dialog placed inside another one.
bool isLayoutRoot(const Node& node) {
    auto* widget = dynamic_cast<const Widget*>(&node);
    return widget && widget->isLayoutRoot();
}

bool isInLayout(const Node& node) {
    auto* widget = dynamic_cast<const Widget*>(&node);
    return widget && !widget->owningLayoutName().empty();
}

// Until the search is inside a layout (it started at a scene or a plain holder node) it
// enters the layouts it meets; once inside one, it stops at every other.
Node* findBelow(Node& parent, std::string_view name, bool inLayout) {
    for (const NodePtr& child : parent.children()) {
        const bool root = isLayoutRoot(*child);
        if (root && inLayout)
            continue;
        if (child->name() == name)
            return child.get();
        if (Node* found = findBelow(*child, name, inLayout || root))
            return found;
    }
    return nullptr;
}

}  // namespace

Node* WidgetLookup::findNode(Node& root, std::string_view name) {
    if (root.name() == name)
        return &root;
    return findBelow(root, name, isInLayout(root));
}

std::string WidgetLookup::layoutOf(const Node& root) {
    if (auto* w = dynamic_cast<const Widget*>(&root)) {
        std::string name = w->owningLayoutName();
        if (!name.empty())
            return "layout \"" + name + "\"";
    }
    for (const Node* n = root.parent(); n; n = n->parent()) {
        if (auto* w = dynamic_cast<const Widget*>(n); w && !w->layoutName().empty()) {
            return "layout \"" + w->layoutName() + "\"";
        }
    }
    return "(no layout)";
}

void WidgetLookup::throwMissing(const Node& root, std::string_view name, const char* wanted) {
    throw LayoutError(layoutOf(root) + ": no widget named \"" + std::string(name) +
                      "\" (wanted a " + wanted + ")");
}

void WidgetLookup::throwWrongType(const Node& root, std::string_view name, const Node& found,
                                  const char* wanted) {
    auto* w = dynamic_cast<const Widget*>(&found);
    const std::string actual = w ? w->typeName() : "plain node";
    throw LayoutError(layoutOf(root) + ": widget \"" + std::string(name) + "\" is a " + actual +
                      ", wanted a " + wanted);
}

}  // namespace pelora
