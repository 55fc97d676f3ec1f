#pragma once

#include <functional>
#include <memory>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class Panel;
class Widget;

// A transparent panel three times the window's size, centred on it, that takes every
// touch: what lies beneath a full page cannot be touched while the page shows.
std::shared_ptr<Panel> makePageCover(AppContext& context);

// Slides a page's `Panel_root` in from one layout width to the right (sine-out), and out
// the same way before `done`.
void slidePageIn(const std::shared_ptr<Widget>& panelRoot);
void slidePageOut(const std::shared_ptr<Widget>& panelRoot, std::function<void()> done);

// The shipping help page over the shipment information: help texts, and a panel of more
// answers that drops in and rises away.
class PostQuestionLayer : public Screen {
  public:
    static constexpr const char* kLayout = "PostQuestionLayer";
    static constexpr const char* kName = "PostQuestionLayer";
    // The layout's own height: the answers panel drops from it.
    static constexpr float kDrop = 667.0f;

    // Throws LayoutError when the layout lacks a widget the page needs.
    static std::shared_ptr<PostQuestionLayer> create(AppContext& context);

    explicit PostQuestionLayer(AppContext& context);
    ~PostQuestionLayer() override;

    void showQuestions();
    void hideQuestions();
    void close();

  private:
    void build();

    std::shared_ptr<Widget> panelRoot_;
    std::shared_ptr<Widget> questionPanel_;
    std::shared_ptr<Widget> movePanel_;
};

}  // namespace pelora
