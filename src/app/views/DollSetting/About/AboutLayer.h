#pragma once

#include <memory>

#include "src/app/common/Screen.h"

namespace pelora {

// A few words about the app, a sub-page of the settings. The words are the theme's, so they
// change with a resource update and need no new build.
class AboutLayer : public Screen {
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
};

}  // namespace pelora
