#pragma once

#include <memory>
#include <utility>

namespace pelora {

// Anything that may call back later (a timer, a reply, a worker's posted task, a handler)
// must not reach an owner that has gone. These are the two ways the code base says so.

// A token an owner holds by value: callbacks guarded by it do nothing once the owner (and
// with it the token) is destroyed. A copy is a fresh token, so a copied owner does not
// keep the original's callbacks alive.
class LifetimeToken {
  public:
    LifetimeToken() : alive_(std::make_shared<char>()) {}
    LifetimeToken(const LifetimeToken&) : LifetimeToken() {}
    LifetimeToken& operator=(const LifetimeToken&) { return *this; }
    ~LifetimeToken() = default;

    // What a callback keeps to ask whether the owner still exists.
    std::weak_ptr<const void> watch() const { return alive_; }
    // Ends every guarded callback now, before the owner itself is gone (a destructor that
    // must stop workers first, say).
    void expire() { alive_.reset(); }
    bool expired() const { return alive_ == nullptr; }

    // `callback` wrapped so that it runs only while the token lives.
    template <class Callback>
    auto guard(Callback callback) const {
        return [alive = watch(), callback = std::move(callback)](auto&&... args) {
            if (!alive.expired())
                callback(std::forward<decltype(args)>(args)...);
        };
    }

  private:
    std::shared_ptr<const void> alive_;
};

// The weak owner of an object that lives in a shared_ptr: for nodes, `this` inside a member.
template <class T>
std::weak_ptr<T> weakFrom(T* self) {
    return std::static_pointer_cast<T>(self->shared_from_this());
}

// A callback that calls `method` on `self` while `self` lives and does nothing after. The
// call holds `self`, so the method may remove its own node.
template <class T, class R, class... Args>
auto bindWeak(std::weak_ptr<T> self, R (T::*method)(Args...)) {
    return [self = std::move(self), method](Args... args) {
        if (std::shared_ptr<T> alive = self.lock())
            ((*alive).*method)(std::forward<Args>(args)...);
    };
}
template <class T, class R, class... Args>
auto bindWeak(T* self, R (T::*method)(Args...)) {
    return bindWeak(weakFrom(self), method);
}

// A callback that runs `callback(*self, args...)` while `self` lives and does nothing after:
// for calls that take other arguments than the callback is given.
template <class T, class Callback>
auto withWeak(std::weak_ptr<T> self, Callback callback) {
    return [self = std::move(self), callback = std::move(callback)](auto&&... args) {
        if (std::shared_ptr<T> alive = self.lock())
            callback(*alive, std::forward<decltype(args)>(args)...);
    };
}
template <class T, class Callback>
auto withWeak(T* self, Callback callback) {
    return withWeak(weakFrom(self), std::move(callback));
}

// As withWeak, for callbacks that answer: `otherwise` once `self` is gone.
template <class T, class R, class Callback>
auto withWeakOr(T* self, R otherwise, Callback callback) {
    return [self = weakFrom(self), otherwise, callback = std::move(callback)](auto&&... args) -> R {
        if (std::shared_ptr<T> alive = self.lock())
            return callback(*alive, std::forward<decltype(args)>(args)...);
        return otherwise;
    };
}

}  // namespace pelora
