#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/scene/Node.h"

namespace pelora {

class AppContext;
class Widget;

// The confirmation of one coin pack: its description, what it costs, the payment method
// and the button that starts a purchase. It listens to the purchase's outcome while it is
// open; success credits the coins locally, tells the screens that show the balance and
// closes; failure says so and leaves it open for another try. A confirmation that goes
// before its purchase's outcome is heard leaves the crediting to a node on the lobby, so
// coins the player paid for always reach the stored balance.
class sureLayer : public Node {
  public:
    static constexpr const char* kLayout = "sureLayer";
    static constexpr const char* kName = "sureLayer";
    static constexpr float kResultDelay = 0.5f;
    // On platforms other than Android the title and close button sit this much lower
    // (layout units), clear of the status bar.
    static constexpr float kTitleDrop = 10.0f;
    static constexpr float kAlipayY = 500.0f;
    static constexpr float kOkButtonY = 407.0f;

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<sureLayer> create(AppContext& context, const nlohmann::json& pack);

    sureLayer(AppContext& context, const nlohmann::json& pack);
    ~sureLayer() override;

    // What the buttons do, click sound included.
    void confirm();
    void chooseAlipay();
    void close();

    const std::string& payType() const { return payType_; }
    void cleanup() override;

  private:
    enum class Purchase { none, pending, succeeded };

    void build();
    void paySucceeded();
    void payFailed();
    void dropHandlers();
    void handOverPurchase();

    AppContext& context_;
    nlohmann::json pack_;
    std::string payType_ = "alipay";
    // Of the last confirmed purchase; 0 until the player confirms.
    long long coinsToAdd_ = 0;
    long long packId_ = 0;
    // Whether a confirmed purchase still owes its coins to the stored balance.
    Purchase purchase_ = Purchase::none;
    bool closing_ = false;
    std::shared_ptr<Node> root_;
    std::shared_ptr<Widget> zfbSelect_;
    std::shared_ptr<Widget> wxSelect_;
    std::weak_ptr<const void> contextAlive_;
};

}  // namespace pelora
