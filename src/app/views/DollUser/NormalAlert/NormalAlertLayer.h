#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;

// A small question over a screen: a text, a confirm button and two ways to close it
// (the corner cross and the cancel button). Confirming closes the dialog first and then
// does what the opener asked; closing does nothing else. Touches do not reach the screen
// behind while it shows.
class NormalAlertLayer : public Screen {
  public:
    static constexpr const char* kLayout = "NormalAlertLayer";
    static constexpr const char* kName = "NormalAlertLayer";

    // Throws LayoutError when the layout lacks a widget the dialog needs.
    static std::shared_ptr<NormalAlertLayer> create(AppContext& context, const std::string& text,
                                                    std::function<void()> onConfirm);

    NormalAlertLayer(AppContext& context, std::function<void()> onConfirm);
    ~NormalAlertLayer() override;

    // What the buttons do, click sound included; once, whichever comes first.
    void confirm();
    void close();

  private:
    void build(const std::string& text);
    bool dismiss();

    std::function<void()> onConfirm_;
    bool closed_ = false;
};

}  // namespace pelora
