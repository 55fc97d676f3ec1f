#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/scene/Node.h"

namespace pelora {

class AppContext;

// The details of one lobby banner: its picture, title and rules, and one button that leads
// to the screen the promotion is about (through the layer manager's notifications) before
// the details close.
class BannerInfoLayer : public Node {
  public:
    static constexpr const char* kLayout = "BannerInfoLayer";

    // Throws LayoutError when the layout lacks a widget the screen needs.
    static std::shared_ptr<BannerInfoLayer> create(AppContext& context,
                                                   const nlohmann::json& record);

    BannerInfoLayer(AppContext& context, const nlohmann::json& record)
        : context_(context), record_(record) {}

  private:
    void build();
    void act();
    void close();

    AppContext& context_;
    nlohmann::json record_;
    bool closing_ = false;
};

}  // namespace pelora
