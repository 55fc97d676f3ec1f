#pragma once

#include <memory>

#include "platform/ui/LayoutLoader.h"
#include "platform/ui/Widget.h"

namespace pelora {

// The engine demo's screen, built from its layout: a doll that wobbles, a button that
// counts its taps and makes the doll hop, a Chinese title, and a list of machine rows
// (clones of one template) that scrolls and bounces.
class EngineDemo {
  public:
    static constexpr int kRowCount = 12;
    static constexpr float kLayoutScale = 2.0f;

    // Throws LayoutError when the demo layout is missing or lacks a widget.
    explicit EngineDemo(const LayoutLoader& loader);
    // The demo's own layout folder, tools/layouts.
    static LayoutLoader layouts();

    // The root, already scaled from the layout's 375 x 667 to the design size.
    const WidgetPtr& root() const { return root_; }
    int clicks() const { return *clicks_; }

  private:
    WidgetPtr root_;
    // Shared with the button's callback, which must not reach into this object.
    std::shared_ptr<int> clicks_ = std::make_shared<int>(0);
};

}  // namespace pelora
