#pragma once

#include <memory>
#include <string_view>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;

// Not enough coins for the machine: the dialog offers the coin shop or a friend's help,
// each through the layer manager's notification, and closes whichever way is taken.
class LackMoneyLayer : public Screen {
  public:
    static constexpr const char* kLayout = "LackMoneyLayer";
    static constexpr const char* kName = "LackMoneyLayer";

    // Throws LayoutError when the layout lacks a widget the dialog needs.
    static std::shared_ptr<LackMoneyLayer> create(AppContext& context);

    explicit LackMoneyLayer(AppContext& context) : Screen(context, kName) {}

    // What the buttons do; once, whichever comes first.
    void buy();
    void payAnother();
    void close();

  private:
    void build();
    void leaveWith(std::string_view notification);
};

}  // namespace pelora
