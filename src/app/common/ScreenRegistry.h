#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace pelora {

class AppContext;
class Node;

// Screens by type name, for the places that open a screen of another group: the layer
// manager's rows and start-up's main scene. Each group registers its own in its
// registerScreens; a type with no factory opens nothing.
class ScreenRegistry {
  public:
    using Factory = std::function<std::shared_ptr<Node>(AppContext&)>;

    void add(std::string type, Factory factory) {
        factories_.insert_or_assign(std::move(type), std::move(factory));
    }
    // Null for a type nobody registered.
    const Factory* find(std::string_view type) const {
        auto it = factories_.find(type);
        return it == factories_.end() || !it->second ? nullptr : &it->second;
    }
    // A new screen of `type`, or null when there is no factory or it made none.
    std::shared_ptr<Node> make(std::string_view type, AppContext& context) const {
        const Factory* factory = find(type);
        return factory ? (*factory)(context) : nullptr;
    }

  private:
    std::map<std::string, Factory, std::less<>> factories_;
};

}  // namespace pelora
