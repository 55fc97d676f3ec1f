#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;
class ListView;
class Widget;

// The coin shop: the catalogue's packs with their prices, first-charge packs first and
// dressed apart, each leading to its confirmation. The list is built once from the
// catalogue as it stands; a first-charge pack bought here leaves it at once.
class chargeLayer : public Screen {
  public:
    static constexpr const char* kLayout = "chargeLayer";
    static constexpr const char* kName = "chargeLayer";
    static constexpr int kConfirmationZOrder = 1000;
    static constexpr const char* kFirstChargeBackground = "DollRoom/buy_img_pay1.png";

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<chargeLayer> create(AppContext& context);

    explicit chargeLayer(AppContext& context) : Screen(context, kName) {}

    // After a successful payment of pack `packId`: a first-charge pack leaves the list and
    // joins the bought ones, so that no list shows it again this run.
    void paySus(long long packId);
    // Opens the confirmation of `pack` above the list.
    void openConfirmation(const nlohmann::json& pack);
    void close();

  private:
    void build();
    void addRow(const std::shared_ptr<Widget>& templ, const nlohmann::json& pack);

    std::shared_ptr<Node> root_;
    std::shared_ptr<ListView> list_;
};

}  // namespace pelora
