#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/app/common/Screen.h"
#include "src/app/dao/ItemDao.h"
#include "src/app/dao/LastRoundDao.h"
#include "src/app/views/DollMain/LastRound/LastRoundRules.h"
#include "src/app/views/DollMain/MainLayer/LobbyRules.h"

namespace pelora {

class AppContext;
class Panel;
class ScrollView;
class swipe;
class Widget;

// The lobby: title, banner strip, tag bar and two columns of doll cards per tab. It lives
// for the rest of the run once a user exists, and hosts the timers that must outlive a
// screen. A card's tap picks one of its machines and slides the room up over the lobby.
class mainLayer : public Screen {
  public:
    static constexpr const char* kLayout = "mainUiLayer";
    static constexpr const char* kName = "mainLayer";
    // The room's type in the screen registry; it is made from the visited record.
    static constexpr const char* kRoomScreen = "roomLayer";
    static constexpr const char* kUserScreen = "UserLayer";
    static constexpr const char* kTitle = "Pelora";
    static constexpr const char* kNoMachineToast = "该房间没有可用机器！";

    static constexpr int kTouchCoverZOrder = 1000;
    // Screens opened over the lobby: above its widgets, under the short touch covers.
    static constexpr int kScreenZOrder = 100;
    static constexpr float kCardCover = 0.3f;
    static constexpr float kPageCover = 0.3f;
    static constexpr float kNameCostGap = 6.0f;
    static constexpr float kBannerCover = 0.5f;
    // Where a card waits until it is placed.
    static constexpr Vec2 kUnplaced{-500.0f, 500.0f};

    struct Card {
        std::shared_ptr<Panel> panel;
        nlohmann::json record;
    };

    // Builds the lobby in full and asks for the doll list. Throws LayoutError when the
    // layout lacks a widget the lobby needs.
    static std::shared_ptr<mainLayer> create(AppContext& context);

    explicit mainLayer(AppContext& context);

    // Where the last-round card finds its doll; tests stand in for the database. Set
    // before the reply arrives.
    void setCatalogueReader(lastRound::CatalogueReader reader) { catalogue_ = std::move(reader); }

    // The doll list reply: stored, then the cards of every tab are built and placed and
    // tab 1 is shown.
    void queryDollFinish(const std::string& reply);
    // A tap on tab `tab` (counted from 1).
    void selectTab(int tab);
    // Enters the room for a card's record (the room runs its own entrance over the lobby);
    // a null record does nothing.
    void clickDollPanel(nlohmann::json record);
    // The lobby's looping background track: when the lobby first shows and whenever it is
    // shown again after a room (for which it stopped it). The native side honours the
    // music switch.
    void playBackgroundMusic();

    int selectedTab() const { return selectedTab_; }
    size_t tabCount() const { return tabs_.size(); }
    // The cards by group, in sorted order; a group no tab names is never shown.
    const std::map<int, std::vector<Card>>& cardGroups() const { return groups_; }
    float pageHeight(int tab) const;
    std::shared_ptr<swipe> carousel() const { return carousel_; }
    bool isTouchCoverShown() const;

  protected:
    void onShownAgain() override { playBackgroundMusic(); }

  private:
    void build();
    void wireButtons();
    void buildBannerStrip();
    void pressBanner(const nlohmann::json& banners, int position);
    void buildTagBar();
    void markTab(int tab, bool selected);
    Card buildCard(nlohmann::json item);
    void showCost(Widget& card, const nlohmann::json& item);
    void showName(Widget& card, const nlohmann::json& item);
    void placeCards();
    void showPage(int tab);
    void showTouchCover(float seconds);
    void loginMessaging();
    void lastRoundArrived(const std::string& reply);
    void applyTheme();

    ItemDao itemDao_;
    std::shared_ptr<ItemDao::Receiver> receiver_;
    LastRoundDao lastRoundDao_;
    std::shared_ptr<LastRoundDao::Receiver> lastRoundReceiver_;
    lastRound::CatalogueReader catalogue_ = lastRound::readCatalogue;
    bool lastRoundShown_ = false;

    std::shared_ptr<Widget> root_;
    std::shared_ptr<ScrollView> scrollView_;
    std::shared_ptr<Widget> contentPanel_;  // the banner strip, the tag bar and the cards
    std::shared_ptr<Widget> cardsPanel_;    // moves sideways to show one tab's page
    std::shared_ptr<Panel> cardTemplate_;
    std::shared_ptr<Widget> tagPanel_;
    std::shared_ptr<Panel> touchCover_;
    std::shared_ptr<swipe> carousel_;

    std::vector<lobby::TabRecord> tabs_;
    std::vector<std::shared_ptr<Widget>> tabWidgets_;
    std::map<int, std::vector<Card>> groups_;
    std::map<int, float> pageHeights_;
    int selectedTab_ = -1;
    bool listArrived_ = false;
};

}  // namespace pelora
