#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "native/NativeEntries.h"

namespace pelora {

class NativeBridge;

// A notification's parameter: absent and empty are different things.
using NotificationParam = std::optional<std::string>;
using NotificationHandler = std::function<void(const NotificationParam&)>;
// Who registered a handler. A screen passes itself; a handler whose owner is gone is never
// called again (it is dropped when its name is next posted).
using ObserverOwner = std::weak_ptr<const void>;

// The one channel between screens, and from the native layer to the screens. Each name
// holds at most one handler: a later registration replaces the earlier one, and a post
// calls the handler at once, on the caller's stack. A second, smaller table (messages)
// has the same rules without the announcement to the native layer.
class NotificationCenter : public NativeEntries {
  public:
    // Receives a "post" or "deliver" line with `name` and `param` for every notification, and
    // a "deliver" line for every message the native layer posts.
    using Tracer = std::function<void(std::string_view kind, nlohmann::ordered_json fields)>;

    // `native` hears of every registration.
    explicit NotificationCenter(NativeBridge& native, Tracer tracer = {});
    ~NotificationCenter() override;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // --- Notification table ---------------------------------------------------------
    // Replaces any handler of `name` and announces the name to the native layer, on every
    // registration. An empty name is not a name and is ignored.
    void addObserver(std::string_view name, NotificationHandler handler);
    void addObserver(std::string_view name, ObserverOwner owner, NotificationHandler handler);
    // Drops the handler of `name`, whoever registered it. The native layer is not told.
    void removeObserver(std::string_view name);
    // Drops it only while it is still `owner`'s: a screen that closes leaves a name that a
    // later screen has taken over alone.
    void removeObserver(std::string_view name, const ObserverOwner& owner);
    // Drops every handler, of both tables, that `owner` registered.
    void removeObserversOf(const ObserverOwner& owner);
    bool hasObserver(std::string_view name) const;
    // Whether the handler of `name` is still the one `owner` registered.
    bool isObserverOf(std::string_view name, const ObserverOwner& owner) const;
    // Calls the handler of `name`, when there is one. Nothing reaches the native layer.
    void postObserver(std::string_view name, const NotificationParam& param = std::nullopt);

    // --- Message table --------------------------------------------------------------
    void addMessageListener(std::string_view name, NotificationHandler handler);
    void addMessageListener(std::string_view name, ObserverOwner owner,
                            NotificationHandler handler);
    void removeMessageListener(std::string_view name);
    void removeMessageListener(std::string_view name, const ObserverOwner& owner);
    bool hasMessageListener(std::string_view name) const;

    // --- Entries of the native layer ------------------------------------------------
    // Same as postObserver, traced as a delivery.
    void deliverNativeNotification(std::string_view name, const NotificationParam& param) override;
    void postMessage(std::string_view name, const NotificationParam& param) override;
    // Both arguments are ignored: there is one catalogue.
    std::string getStringByTypeAndKey(std::string_view key, std::string_view type) override;

    static constexpr std::string_view kCatalogueDatabase = "db/tovrik-zh.db";

  private:
    struct Entry {
        NotificationHandler handler;
        ObserverOwner owner;
        bool owned = false;
    };
    using Table = std::map<std::string, Entry, std::less<>>;

    static bool sameOwner(const ObserverOwner& a, const ObserverOwner& b);
    static void store(Table& table, std::string_view name, ObserverOwner owner, bool owned,
                      NotificationHandler handler);
    static void removeIfOwned(Table& table, std::string_view name, const ObserverOwner& owner);
    static void call(Table& table, std::string_view name, const NotificationParam& param);
    void registerObserver(std::string_view name, ObserverOwner owner, bool owned,
                          NotificationHandler handler);
    void trace(std::string_view kind, std::string_view name, const NotificationParam& param);

    NativeBridge& native_;
    Tracer tracer_;
    Table observers_;
    Table messages_;
};

}  // namespace pelora
