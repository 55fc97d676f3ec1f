#pragma once

#include <memory>
#include <string_view>

#include "platform/scene/Node.h"

namespace pelora {

class AppContext;

// Not enough coins for the machine: the dialog offers the coin shop or a friend's help,
// each through the layer manager's notification, and closes whichever way is taken.
class LackMoneyLayer : public Node {
  public:
    static constexpr const char* kLayout = "LackMoneyLayer";
    static constexpr const char* kName = "LackMoneyLayer";

    // Throws LayoutError when the layout lacks a widget the dialog needs.
    static std::shared_ptr<LackMoneyLayer> create(AppContext& context);

    explicit LackMoneyLayer(AppContext& context) : context_(context) {}

    // What the buttons do; once, whichever comes first.
    void buy();
    void payAnother();
    void close();

  private:
    void build();
    void leaveWith(std::string_view notification);

    AppContext& context_;
    bool closing_ = false;
};

}  // namespace pelora
