#pragma once

#include <memory>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;

// The WeChat login screen, over the bottom layer until a user exists. Its button hands
// the login to the native layer, whose answer the main scene hears ("AUTH_FINISHED" or
// "CANCEL_AUTH_FINISHED"); its agreement line opens the user agreement above it.
class WechatLoginLayer : public Screen {
  public:
    static constexpr const char* kLayout = "WechatLoginLayer";
    static constexpr const char* kAuthParam = "{'platform':'WechatSession'}";
    static constexpr float kAgreementCover = 0.3f;

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<WechatLoginLayer> create(AppContext& context);

    explicit WechatLoginLayer(AppContext& context) : Screen(context, kLayout) {}

  private:
    void build();
    void openAgreement();
};

}  // namespace pelora
