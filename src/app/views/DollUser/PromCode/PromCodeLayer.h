#pragma once

#include <memory>
#include <string>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class Text;

// Redeeming a welfare code: the typed code goes to the server, which answers how many coins
// it grants and a message, shown in a one-button dialog over the page. The page covers
// whatever opened it, shows at once and leaves to the right.
//
// The redemption outlives the page (CodeRequest.h): coins granted after the player left
// still reach the stored balance, and the message then shows as a toast.
class PromCodeLayer : public Screen {
  public:
    static constexpr const char* kLayout = "PromCodeLayer";
    static constexpr const char* kName = "PromCodeLayer";

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<PromCodeLayer> create(AppContext& context);

    explicit PromCodeLayer(AppContext& context);
    ~PromCodeLayer() override;

    void enterCode();
    void redeem();
    void close();

    const std::string& enteredCode() const { return enteredCode_; }

  protected:
  private:
    void build();
    void codeEntered(const std::string& text);
    void redeemed(const std::string& message);

    std::shared_ptr<Text> input_;
    std::string enteredCode_;
};

}  // namespace pelora
