#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/ui/LayoutError.h"
#include "platform/ui/Widget.h"

namespace pelora {

// Finding widgets by name in a loaded layout, in a quiet form (null when missing or of
// another type) and a loud one (LayoutError naming the layout, the widget and the type
// wanted). The search covers the tree below `root`, depth first, and the first match in
// drawing order wins. It stops at the root of another layout placed inside (a dialog over a
// screen): each screen finds only its own widgets, even where names repeat.
class WidgetLookup {
  public:
    // Any node of that name below or at `root`, or null.
    static Node* findNode(Node& root, std::string_view name);
    // The layout `root` belongs to, for messages: "(no layout)" when none is known.
    static std::string layoutOf(const Node& root);
    [[noreturn]] static void throwMissing(const Node& root, std::string_view name,
                                          const char* wanted);
    [[noreturn]] static void throwWrongType(const Node& root, std::string_view name,
                                            const Node& found, const char* wanted);
};

template <class T>
std::shared_ptr<T> findWidgetByName(Node& root, std::string_view name) {
    static_assert(std::is_base_of_v<Widget, T>, "widgets are looked up by a Widget type");
    Node* node = WidgetLookup::findNode(root, name);
    if (auto* typed = dynamic_cast<T*>(node))
        return std::static_pointer_cast<T>(typed->self());
    return nullptr;
}

template <class T>
std::shared_ptr<T> seekWidgetByName(Node& root, std::string_view name) {
    static_assert(std::is_base_of_v<Widget, T>, "widgets are looked up by a Widget type");
    Node* node = WidgetLookup::findNode(root, name);
    if (!node)
        WidgetLookup::throwMissing(root, name, T::kTypeName);
    auto* typed = dynamic_cast<T*>(node);
    if (!typed)
        WidgetLookup::throwWrongType(root, name, *node, T::kTypeName);
    return std::static_pointer_cast<T>(typed->self());
}

template <class T, class R>
std::shared_ptr<T> findWidgetByName(const std::shared_ptr<R>& root, std::string_view name) {
    return root ? findWidgetByName<T>(static_cast<Node&>(*root), name) : nullptr;
}

template <class T, class R>
std::shared_ptr<T> seekWidgetByName(const std::shared_ptr<R>& root, std::string_view name) {
    if (!root)
        throw LayoutError("no layout to look up \"" + std::string(name) + "\" in");
    return seekWidgetByName<T>(static_cast<Node&>(*root), name);
}

}  // namespace pelora
