#pragma once

#include <memory>

#include "platform/scene/Node.h"

namespace pelora {

class LayoutLoader;
class OverlayHost;

// The native loading view: a full-screen splash (layout "LoadingView") above the app that
// takes every touch while it is shown.
class LoadingOverlay {
  public:
    LoadingOverlay(OverlayHost& host, const LayoutLoader& layouts);
    ~LoadingOverlay();

    // Shows the view; when it is already shown it stays, and a pending clear is called off.
    void show();
    // Removes the view after `delay` seconds (at once for 0 or less). A later show() keeps it.
    void clear(double delay);
    bool isShown() const;

    static constexpr const char* kLayoutName = "LoadingView";

  private:
    OverlayHost& host_;
    const LayoutLoader& layouts_;
    NodeWeak view_;
};

}  // namespace pelora
