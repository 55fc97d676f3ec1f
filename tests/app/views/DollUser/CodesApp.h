#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/scene/Scene.h"
#include "src/app/views/DollManager/DollLayerManager.h"
#include "tests/app/views/DollUser/UserGroupApp.h"

namespace pelora::test {

// The user group's app with its layer manager, for the code screens: they open on a
// notification, type through the native text input and are answered through the queue.
class CodesApp : public UserGroupApp {
  public:
    CodesApp() { manager = std::make_shared<DollLayerManager>(context); }

    // The topmost screen of type T on the running scene, opened by `notification`, once
    // the manager's touch cover has lifted.
    template <class T>
    T& openBy(const char* notification) {
        context.notifications().postObserver(notification);
        app.advance(0.6);
        T* last = nullptr;
        for (const auto& child : app.scene().children()) {
            if (auto* screen = dynamic_cast<T*>(child.get()))
                last = screen;
        }
        if (!last)
            throw std::runtime_error(std::string("nothing opened by ") + notification);
        return *last;
    }

    // A tap, then time for a toast's fade-in and any touch cover to pass.
    void tap(std::string_view name) {
        app.tap(name);
        app.advance(0.05);
    }

    size_t coinSounds() const {
        size_t count = 0;
        for (const auto& effect : native.effects())
            count += effect.path == kCoinSound ? 1 : 0;
        return count;
    }
    bool busy() { return app.findVisible("loadingImage") != nullptr; }

    std::shared_ptr<DollLayerManager> manager;
};

}  // namespace pelora::test
