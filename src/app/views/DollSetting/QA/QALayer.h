#pragma once

#include <memory>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class ListView;
class Widget;

// The questions and answers, a sub-page of the settings, listed in the order of the app's
// questions file. A file that is missing or cannot be read leaves the list empty and says
// why in the log, whatever the debug setting.
class QALayer : public Screen {
  public:
    static constexpr const char* kLayout = "QALayer";
    static constexpr const char* kName = "QALayer";
    static constexpr const char* kTitle = "常见问题";

    // Throws LayoutError when the layout lacks a widget the page needs.
    static std::shared_ptr<QALayer> create(AppContext& context);

    explicit QALayer(AppContext& context);
    ~QALayer() override;

    const std::shared_ptr<ListView>& list() const { return list_; }

  private:
    void build();
    void applyTheme();
    void fill();

    std::shared_ptr<ListView> list_;
    // Kept apart from the list for as long as the page lives; every item is a copy of it.
    std::shared_ptr<Widget> template_;
};

}  // namespace pelora
