#pragma once

#include <memory>
#include <string>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;

// A one-button dialog with a message: the card drops in from the top edge and goes down
// again when its button is tapped.
class ConfirmLayer : public Screen {
  public:
    static constexpr const char* kLayout = "ConfirmLayer";
    static constexpr const char* kName = "ConfirmLayer";

    // Throws LayoutError when the layout lacks a widget the dialog needs.
    static std::shared_ptr<ConfirmLayer> create(AppContext& context, const std::string& text);

    explicit ConfirmLayer(AppContext& context);
    ~ConfirmLayer() override;

    void close();

  private:
    void build(const std::string& text);
};

}  // namespace pelora
