#include "platform/ui/WidgetLookup.h"

namespace pelora {

Node* WidgetLookup::findNode(Node& root, std::string_view name) {
    if (root.name() == name)
        return &root;
    for (const NodePtr& child : root.children()) {
        if (Node* found = findNode(*child, name))
            return found;
    }
    return nullptr;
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
