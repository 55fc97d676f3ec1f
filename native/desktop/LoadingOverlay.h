#pragma once

#include <memory>
#include <optional>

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
    // Shows the download bar filled to `percent` (clamped to 0..100) with the figure under
    // it. Nothing while the view is not shown: a download that outlives the view brings
    // no bar back.
    void setProgress(int percent);
    // The figure the bar shows; none before the first setProgress of the shown view.
    std::optional<int> progress() const;

    static constexpr const char* kLayoutName = "LoadingView";

  private:
    OverlayHost& host_;
    const LayoutLoader& layouts_;
    NodeWeak view_;
    std::optional<int> progress_;
};

}  // namespace pelora
