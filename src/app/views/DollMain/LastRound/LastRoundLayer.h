#pragma once

#include <memory>

#include "src/app/common/Screen.h"
#include "src/app/views/DollMain/LastRound/LastRoundRules.h"

namespace pelora {

class AppContext;

// The card over the lobby that tells the player how the round ended that the server
// finished while the app was away: the doll, won or lost, and when it was played. Its one
// button closes it.
class LastRoundLayer : public Screen {
  public:
    static constexpr const char* kLayout = "LastRoundLayer";
    static constexpr const char* kName = "LastRoundLayer";

    // Throws LayoutError when the layout lacks a widget the card needs.
    static std::shared_ptr<LastRoundLayer> create(
        AppContext& context, const lastRound::LastRoundCard& card,
        lastRound::CatalogueReader catalogue = lastRound::readCatalogue);

    LastRoundLayer(AppContext& context, lastRound::CatalogueReader catalogue);

    void close();

  private:
    void build(const lastRound::LastRoundCard& card);

    lastRound::CatalogueReader catalogue_;
};

}  // namespace pelora
