#pragma once

#include <memory>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;

// The user agreement, opened from the login screen: the agreement text in a bouncing
// scroll view, and a back button that slides the page away.
class AgreeLayer : public Screen {
  public:
    static constexpr const char* kLayout = "AgreeLayer";

    // Throws LayoutError when the layout lacks a widget the page needs.
    static std::shared_ptr<AgreeLayer> create(AppContext& context);

    explicit AgreeLayer(AppContext& context) : Screen(context, kLayout) {}

  private:
    void build();
};

}  // namespace pelora
