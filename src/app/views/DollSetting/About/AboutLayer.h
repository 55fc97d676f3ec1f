#pragma once

#include <memory>

#include "platform/scene/Node.h"

namespace pelora {

class AppContext;

// A few words about the app, a sub-page of the settings. The words are the theme's, so they
// change with a resource update and need no new build.
class AboutLayer : public Node {
  public:
    static constexpr const char* kLayout = "AboutLayer";
    static constexpr const char* kName = "AboutLayer";
    static constexpr const char* kTitle = "关于";

    // Throws LayoutError when the layout lacks a widget the page needs.
    static std::shared_ptr<AboutLayer> create(AppContext& context);

    explicit AboutLayer(AppContext& context);
    ~AboutLayer() override;

  private:
    void build();

    AppContext& context_;
};

}  // namespace pelora
