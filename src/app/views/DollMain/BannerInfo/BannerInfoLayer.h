#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "src/app/common/Screen.h"

namespace pelora {

class AppContext;

// The details of one lobby banner: its picture, title and rules, and one button that leads
// to the screen the promotion is about (through the layer manager's notifications) before
// the details close.
class BannerInfoLayer : public Screen {
  public:
    static constexpr const char* kLayout = "BannerInfoLayer";

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<BannerInfoLayer> create(AppContext& context,
                                                   const nlohmann::json& record);

    BannerInfoLayer(AppContext& context, const nlohmann::json& record)
        : Screen(context, kLayout), record_(record) {}

  private:
    void build();
    void act();
    void close();

    nlohmann::json record_;
};

}  // namespace pelora
