#pragma once

#include <memory>

#include "platform/scene/Node.h"

namespace pelora {

class AppContext;

// The user agreement, opened from the login screen: the agreement text in a bouncing
// scroll view, and a back button that slides the page away.
class AgreeLayer : public Node {
  public:
    static constexpr const char* kLayout = "AgreeLayer";

    // Throws LayoutError when the layout lacks a widget the page needs.
    static std::shared_ptr<AgreeLayer> create(AppContext& context);

    explicit AgreeLayer(AppContext& context) : context_(context) {}

  private:
    void build();

    AppContext& context_;
    bool closing_ = false;
};

}  // namespace pelora
