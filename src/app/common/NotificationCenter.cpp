/*
 * Keeps two tables that map a name to a single handler, and runs that handler synchronously when
 * the name is posted. Registrations in both tables pass through one store step and posts through
 * one call step, so replacement, ownership and expiry work alike; only observer registrations are
 * also announced to the native bridge. A post is traced before its handler is looked up, so a name
 * nobody listens to still leaves a trace line.
 */
#include "src/app/common/NotificationCenter.h"

#include <utility>

#include "native/NativeBridge.h"

namespace pelora {

NotificationCenter::NotificationCenter(NativeBridge& native, Tracer tracer)
    : native_(native), tracer_(std::move(tracer)) {}

NotificationCenter::~NotificationCenter() = default;

// Two pointers belong to the same owner when neither orders before the other, which compares
// control blocks, not addresses. Two empty pointers also match, so callers test the owned flag
// first.
bool NotificationCenter::sameOwner(const ObserverOwner& a, const ObserverOwner& b) {
    // Ownership identity survives the owner's death, so a closed screen still recognises
    // (and never mistakes) its own entries.
    return !a.owner_before(b) && !b.owner_before(a);
}

// The owned flag is kept apart from the owner because an empty pointer and an expired one both
// fail to lock. Without it, call() would drop a handler registered with no owner as if its screen
// had closed.
void NotificationCenter::store(Table& table, std::string_view name, ObserverOwner owner, bool owned,
                               NotificationHandler handler) {
    Entry entry{std::move(handler), std::move(owner), owned};
    if (auto it = table.find(name); it != table.end()) {
        // Assigning over a handler that is running right now is safe: call() runs a copy.
        it->second = std::move(entry);
    } else {
        // Only a new name needs a std::string; the find above compares the view directly, through
        // the table's std::less<>.
        table.emplace(std::string(name), std::move(entry));
    }
}

void NotificationCenter::removeIfOwned(Table& table, std::string_view name,
                                       const ObserverOwner& owner) {
    auto it = table.find(name);
    if (it != table.end() && it->second.owned && sameOwner(it->second.owner, owner)) {
        table.erase(it);
    }
}

void NotificationCenter::call(Table& table, std::string_view name, const NotificationParam& param) {
    auto it = table.find(name);
    if (it == table.end())
        return;
    // Held until the handler returns, so the owner cannot be destroyed halfway through its own
    // handler, even if that handler closes the screen.
    std::shared_ptr<const void> keepOwnerAlive;
    if (it->second.owned) {
        keepOwnerAlive = it->second.owner.lock();
        if (!keepOwnerAlive) {
            // Its screen is gone: nothing may reach it any more.
            table.erase(it);
            return;
        }
    }
    // The handler may replace or remove its own entry, so it runs from a copy.
    NotificationHandler handler = it->second.handler;
    // Calling an empty std::function would throw, so a name registered with an empty handler is
    // simply passed over.
    if (handler)
        handler(param);
}

void NotificationCenter::registerObserver(std::string_view name, ObserverOwner owner, bool owned,
                                          NotificationHandler handler) {
    if (name.empty())
        return;
    store(observers_, name, std::move(owner), owned, std::move(handler));
    // Announced after storing, so a delivery made during the announcement would already find the
    // handler.
    native_.addObserver(name);
}

void NotificationCenter::addObserver(std::string_view name, NotificationHandler handler) {
    registerObserver(name, {}, false, std::move(handler));
}

void NotificationCenter::addObserver(std::string_view name, ObserverOwner owner,
                                     NotificationHandler handler) {
    registerObserver(name, std::move(owner), true, std::move(handler));
}

void NotificationCenter::removeObserver(std::string_view name) {
    if (auto it = observers_.find(name); it != observers_.end())
        observers_.erase(it);
}

void NotificationCenter::removeObserver(std::string_view name, const ObserverOwner& owner) {
    removeIfOwned(observers_, name, owner);
}

void NotificationCenter::removeObserversOf(const ObserverOwner& owner) {
    // No index leads from an owner to its names, so both tables are walked in full. Handlers
    // registered without an owner stay.
    for (Table* table : {&observers_, &messages_}) {
        std::erase_if(*table, [&](const auto& item) {
            return item.second.owned && sameOwner(item.second.owner, owner);
        });
    }
}

// An entry whose owner has died still counts here until a post, a removal or a replacement clears
// it, so true does not promise that a post will reach a handler.
bool NotificationCenter::hasObserver(std::string_view name) const {
    return observers_.find(name) != observers_.end();
}

bool NotificationCenter::isObserverOf(std::string_view name, const ObserverOwner& owner) const {
    auto it = observers_.find(name);
    return it != observers_.end() && it->second.owned && sameOwner(it->second.owner, owner);
}

void NotificationCenter::postObserver(std::string_view name, const NotificationParam& param) {
    // Traced before the call, so when the handler posts further names, their lines follow this one
    // in the order the posts were made.
    trace("post", name, param);
    call(observers_, name, param);
}

void NotificationCenter::addMessageListener(std::string_view name, NotificationHandler handler) {
    // Message registrations bypass registerObserver, so the empty name has to be turned away here
    // as well.
    if (name.empty())
        return;
    store(messages_, name, {}, false, std::move(handler));
}

void NotificationCenter::addMessageListener(std::string_view name, ObserverOwner owner,
                                            NotificationHandler handler) {
    if (name.empty())
        return;
    store(messages_, name, std::move(owner), true, std::move(handler));
}

void NotificationCenter::removeMessageListener(std::string_view name) {
    if (auto it = messages_.find(name); it != messages_.end())
        messages_.erase(it);
}

void NotificationCenter::removeMessageListener(std::string_view name, const ObserverOwner& owner) {
    removeIfOwned(messages_, name, owner);
}

bool NotificationCenter::hasMessageListener(std::string_view name) const {
    return messages_.find(name) != messages_.end();
}

void NotificationCenter::deliverNativeNotification(std::string_view name,
                                                   const NotificationParam& param) {
    trace("deliver", name, param);
    call(observers_, name, param);
}

void NotificationCenter::postMessage(std::string_view name, const NotificationParam& param) {
    // Only the native layer posts here (a picture has arrived), so it is one of its deliveries.
    trace("deliver", name, param);
    // Looks only in the message table: an observer registered under the same name is not called.
    call(messages_, name, param);
}

std::string NotificationCenter::getStringByTypeAndKey(std::string_view, std::string_view) {
    return std::string(kCatalogueDatabase);
}

void NotificationCenter::trace(std::string_view kind, std::string_view name,
                               const NotificationParam& param) {
    if (!tracer_)
        return;
    nlohmann::ordered_json fields;
    fields["name"] = name;
    // An absent parameter is written as JSON null and an empty one as an empty string, which keeps
    // the two apart in the trace.
    fields["param"] = param ? nlohmann::ordered_json(*param) : nlohmann::ordered_json(nullptr);
    tracer_(kind, std::move(fields));
}

}  // namespace pelora
