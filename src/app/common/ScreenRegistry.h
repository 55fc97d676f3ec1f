#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelora {

class AppContext;
class Node;

// Screens by type name, for the places that open a screen of another group: the layer
// manager's rows, start-up's main scene, the lobby's room. Each group registers its own in
// its registerScreens; a type with no factory opens nothing. Screens made from a record
// (the room from the visited doll), screens made for their opener (the consolation offer)
// and dialogs made from a text and what confirming does (the room's leave confirmation)
// have tables of their own.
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

    using RecordFactory =
        std::function<std::shared_ptr<Node>(AppContext&, const nlohmann::json& record)>;

    void addForRecord(std::string type, RecordFactory factory) {
        recordFactories_.insert_or_assign(std::move(type), std::move(factory));
    }
    std::shared_ptr<Node> makeForRecord(std::string_view type, AppContext& context,
                                        const nlohmann::json& record) const {
        auto it = recordFactories_.find(type);
        return it == recordFactories_.end() || !it->second ? nullptr : it->second(context, record);
    }

    // Screens made for the screen that opens them (the consolation offer, for the room whose
    // round it consoles); `opener` may be null when no screen opens it.
    using OpenerFactory = std::function<std::shared_ptr<Node>(AppContext&, Node* opener)>;
    void addForOpener(std::string type, OpenerFactory factory) {
        openerFactories_.insert_or_assign(std::move(type), std::move(factory));
    }
    // Null for a type nobody registered with an opener.
    const OpenerFactory* findForOpener(std::string_view type) const {
        auto it = openerFactories_.find(type);
        return it == openerFactories_.end() || !it->second ? nullptr : &it->second;
    }
    std::shared_ptr<Node> makeForOpener(std::string_view type, AppContext& context,
                                        Node* opener) const {
        const OpenerFactory* factory = findForOpener(type);
        return factory ? (*factory)(context, opener) : nullptr;
    }

    using DialogFactory = std::function<std::shared_ptr<Node>(AppContext&, const std::string& text,
                                                              std::function<void()> onConfirm)>;

    void addDialog(std::string type, DialogFactory factory) {
        dialogFactories_.insert_or_assign(std::move(type), std::move(factory));
    }
    // A new dialog of `type` showing `text`, which runs `onConfirm` when confirmed; null
    // when there is no factory or it made none.
    std::shared_ptr<Node> makeDialog(std::string_view type, AppContext& context,
                                     const std::string& text,
                                     std::function<void()> onConfirm) const {
        auto it = dialogFactories_.find(type);
        return it == dialogFactories_.end() || !it->second
                   ? nullptr
                   : it->second(context, text, std::move(onConfirm));
    }

    // Every registered type name, of screens, record screens and dialogs alike.
    std::vector<std::string> typeNames() const {
        std::vector<std::string> out;
        for (const auto& entry : factories_)
            out.push_back(entry.first);
        for (const auto& entry : recordFactories_)
            out.push_back(entry.first);
        for (const auto& entry : openerFactories_)
            out.push_back(entry.first);
        for (const auto& entry : dialogFactories_)
            out.push_back(entry.first);
        return out;
    }

  private:
    std::map<std::string, Factory, std::less<>> factories_;
    std::map<std::string, RecordFactory, std::less<>> recordFactories_;
    std::map<std::string, OpenerFactory, std::less<>> openerFactories_;
    std::map<std::string, DialogFactory, std::less<>> dialogFactories_;
};

}  // namespace pelora
