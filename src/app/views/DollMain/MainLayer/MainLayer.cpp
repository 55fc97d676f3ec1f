/*
 * Runs the lobby screen from layout to room entry. create() makes the object and build() fills it:
 * widgets are looked up by name, the banner strip and tag bar are built from stored preferences,
 * and then the doll list is requested. The reply goes through queryDollFinish, which sorts the
 * items, turns them into cards grouped by bizType, places them in two columns per tab and shows
 * tab 1. Pages lie side by side in one panel, and choosing a tab slides that panel. Tabs and
 * banners are counted from 1, so their vectors are read at number minus 1.
 */
#include "src/app/views/DollMain/MainLayer/MainLayer.h"

#include <algorithm>

#include "native/NativeBridge.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/storage/JsonReader.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ListView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/JsonMember.h"
#include "src/app/common/Swipe.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/BannerInfo/BannerInfoLayer.h"
#include "src/app/views/DollMain/LastRound/LastRoundLayer.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollManager/PayManager/PayManager.h"

namespace pelora {

using nlohmann::json;

namespace {

// Names the timer that hides the touch cover, so that showTouchCover can cancel a pending one
// before it starts another.
constexpr int kTouchCoverTag = 4101;

}  // namespace

// Construction takes two steps because build() passes out self() and weak references to the lobby,
// which need a shared_ptr that already owns the object; the constructor is too early for them.
std::shared_ptr<mainLayer> mainLayer::create(AppContext& context) {
    auto layer = std::make_shared<mainLayer>(context);
    layer->build();
    return layer;
}

mainLayer::mainLayer(AppContext& context)
    : Screen(context, kName),
      itemDao_(context.daoEnvironment()),
      lastRoundDao_(context.daoEnvironment()) {}

// The order of the steps matters. The scroll view and content panel must be found before the
// banner strip and tag bar, which look up their widgets inside them, and the card template must be
// taken before a reply can build cards.
void mainLayer::build() {
    const Size design = context_.director().designSize();
    setContentSize(design);

    // 1. The run's lobby reference, and the recharge catalogue node, which lives with the
    //    lobby for the rest of the run.
    context_.session().setMainLayer(self());
    addChild(payManager::create(context_));

    // 2. The layout, scaled to the screen's width.
    root_ = mountLayout(kLayout, design.width / lobby::kPageWidth);

    // 3. The doll list request, answered to this lobby only while it exists.
    receiver_ = std::make_shared<ItemDao::Receiver>();
    // The lambda holds a bare pointer to the lobby, so the receiver must not be kept alive beyond
    // it; receiver_ is the lobby's own reference.
    receiver_->queryDollFinish = [this](const std::string& reply) { queryDollFinish(reply); };
    itemDao_.setCallback(receiver_);
    // A round the server finished while the app was away; a failure only means no card.
    lastRoundReceiver_ = std::make_shared<LastRoundDao::Receiver>();
    lastRoundReceiver_->queryLastRoundFinish = [this](const std::string& reply) {
        lastRoundArrived(reply);
    };
    lastRoundDao_.setCallback(lastRoundReceiver_);

    // 4. Title and buttons.
    seekWidgetByName<Text>(root_, "Text_1")->setString(kTitle);
    wireButtons();

    // 5. The list and the card template.
    scrollView_ = seekWidgetByName<ScrollView>(root_, "ScrollView_1");
    scrollView_->setScrollBarEnabled(false);
    scrollView_->setBounceEnabled(true);
    contentPanel_ = seekWidgetByName<Widget>(scrollView_, "Panel_content");
    cardsPanel_ = seekWidgetByName<Widget>(contentPanel_, "contentPanel");
    cardTemplate_ = seekWidgetByName<Panel>(cardsPanel_, "Panel_temple");
    // Taken out of the panel so that only real cards stand there; cardTemplate_ keeps it alive for
    // cloning. It is hidden as well, which is why buildCard makes each clone visible again.
    cardTemplate_->removeFromParent();
    cardTemplate_->setVisible(false);

    // 6, 7. The banner strip, the tag bar and the list request.
    buildBannerStrip();
    buildTagBar();
    // Asked for only after the tag bar is built: handling the reply reads tabs_ to place the cards
    // and needs the tab widgets to mark tab 1.
    itemDao_.queryDoll();
    lastRoundDao_.queryLastRound();

    // 8. The touch cover, over everything else of the lobby.
    touchCover_ = Panel::create();
    touchCover_->setName("touchCover");
    touchCover_->setContentSize(design);
    touchCover_->setTouchEnabled(true);
    touchCover_->setSwallowTouches(true);
    // Fully transparent, so the cover blocks touches without changing the picture. Its visible
    // flag is the switch that showTouchCover turns on and its timer turns off.
    touchCover_->setOpacity(0);
    touchCover_->setVisible(false);
    addChild(touchCover_, kTouchCoverZOrder);

    // 9, 10.
    loginMessaging();
    applyTheme();
    reportScreenOpened(context_, self());
    playBackgroundMusic();
}

void mainLayer::playBackgroundMusic() {
    context_.native().playEffect(kLobbyMusic, true, true);
}

void mainLayer::lastRoundArrived(const std::string& reply) {
    // The server tells a round once; the lobby shows one card at most, whatever comes.
    if (lastRoundShown_)
        return;
    const std::optional<lastRound::LastRoundCard> card = lastRound::lastRoundOf(readJson(reply));
    if (!card)
        return;
    // Set only once a reply has yielded a card, so a reply without one leaves a later reply free
    // to show it.
    lastRoundShown_ = true;
    auto layer = LastRoundLayer::create(context_, *card, catalogue_);
    addChild(layer, kScreenZOrder);
    reportScreenOpened(context_, layer);
}

void mainLayer::wireButtons() {
    auto role = seekWidgetByName<Button>(root_, "Button_role");
    auto box = seekWidgetByName<Button>(root_, "Button_box");
    role->setVisible(true);
    box->setVisible(true);
    role->addClickEventListener(withWeak(this, [](mainLayer& lobby, Widget&) {
        clickButtonEffect(lobby.context_);
        NodePtr user = lobby.context_.screens().make(kUserScreen, lobby.context_);
        // When the registry gives no user screen, the tap ends after its sound and the lobby stays
        // as it was.
        if (!user)
            return;
        lobby.addChild(user, kScreenZOrder);
        openCoverLayerWithAction(lobby.context_, user);
    }));
    box->addClickEventListener(withWeak(this, [](mainLayer& lobby, Widget&) {
        clickButtonEffect(lobby.context_);
        addAnalyzeTimes(lobby.context_, "CheckDollBox");
        lobby.context_.notifications().postObserver("OPEN_ACTION_RECORD");
    }));
}

// --- Banner strip ---------------------------------------------------------------------

void mainLayer::buildBannerStrip() {
    auto page = seekWidgetByName<Widget>(contentPanel_, "bannerPageView");
    const std::string stored = context_.preferences().getString("DOLL_BANNER");
    // Shared because the tap callback outlives this function: it keeps the whole stored list
    // alive, and the list's full order is what a banner's position refers to.
    const auto banners = std::make_shared<const json>(readJson(stored));
    const std::vector<lobby::ShownBanner> shown =
        stored.empty() ? std::vector<lobby::ShownBanner>{}
                       : lobby::shownBanners(*banners, isLocalVersionBiggerThanServer(context_));
    // With nothing to show, the strip goes: an empty frame that nothing moves or opens.
    if (shown.empty()) {
        page->removeFromParent();
        return;
    }

    auto listNode = seekWidgetByName<Widget>(page, "listNode");
    auto inner = seekWidgetByName<Widget>(listNode, "listInnerNode");
    const Size size = listNode->contentSize();
    // Two banners would never wrap (each stands exactly one width beside the other), so
    // the strip shows each twice and turns both ways like a longer one.
    const int copies = shown.size() == 2 ? 2 : 1;
    // Runs on across both copies, so the panels stand in one unbroken row. With two banners in a
    // frame 300 wide, the four centres lie at 150, 450, 750 and 1050.
    int slot = 0;
    for (int copy = 0; copy < copies; ++copy) {
        for (const lobby::ShownBanner& banner : shown) {
            NodePtr panel = listNode->clone();
            // The frame being cloned contains the inner node and the banners already added to it,
            // so without this each new panel would carry copies of the earlier ones.
            panel->removeAllChildren();
            panel->setName("bannerPanel");
            panel->setAnchorPoint({0.5f, 0.5f});
            panel->setPosition(size.width / 2 + size.width * static_cast<float>(slot++),
                               size.height / 2);
            // The tag is the place in the stored list, not the slot in the row, so both copies of
            // a banner open the same record.
            panel->setTag(banner.position);
            // The strip's touch area takes the touches; a banner must not keep them.
            static_cast<Widget&>(*panel).setTouchEnabled(false);
            inner->addChild(panel);
            downImageUtils(context_, lobby::displayText(member(*banner.record, "image")), panel);
        }
    }

    // The lobby owns the carousel, so the callback holds the lobby weakly; a strong reference
    // would make a cycle and neither would be freed.
    carousel_ =
        swipe::create(listNode, inner, scrollView_, [self = weakFrom(this), banners](Node& panel) {
            if (auto lobby = self.lock())
                lobby->pressBanner(*banners, panel.tag());
        });
    page->addChild(carousel_);
    carousel_->scrollToIndex(1);
}

void mainLayer::pressBanner(const json& banners, int position) {
    clickButtonEffect(context_);
    // The test for less than 1 comes before the cast to size_t, which would turn a negative
    // position into a huge number. Position 3 reads element 2.
    if (!banners.is_array() || position < 1 || static_cast<size_t>(position) > banners.size())
        return;
    auto info = BannerInfoLayer::create(context_, banners[static_cast<size_t>(position) - 1]);
    addChild(info, kScreenZOrder);
    openLayerWithAction(context_, info);
    addCoverLayerWithDelayTime(context_, self(), kBannerCover);
}

// --- Tag bar ------------------------------------------------------------------------------

void mainLayer::buildTagBar() {
    tagPanel_ = seekWidgetByName<Widget>(contentPanel_, "tagPanel");
    const std::string stored = context_.preferences().getString("DOLL_HOMEPAGE_MAIN");
    if (!stored.empty())
        tabs_ = lobby::parseTabs(stored);
    // With no tabs the bar is removed. Cards are still built when the reply comes, but they stay
    // at kUnplaced, since placing and showing both go by tabs_.
    if (tabs_.empty()) {
        tagPanel_->removeFromParent();
    } else {
        auto list = seekWidgetByName<ListView>(tagPanel_, "tagList");
        list->setScrollBarEnabled(false);
        auto tabTemplate = seekWidgetByName<Panel>(list, "tagPanelCopy");
        // Empties the list of its sample entry; tabTemplate still holds that widget, so it can be
        // cloned below.
        list->removeAllItems();
        for (size_t i = 0; i < tabs_.size(); ++i) {
            const lobby::TabRecord& tab = tabs_[i];
            // Creates an empty group for the tab, so that placeCards finds one and records a page
            // height even when no doll belongs to it.
            groups_[tab.bizType];
            auto widget = std::static_pointer_cast<Widget>(tabTemplate->clone());
            seekWidgetByName<Text>(widget, "showText")->setString(tab.name);
            seekWidgetByName<Widget>(widget, "selectImg")->setVisible(false);
            if (!tab.badge)
                seekWidgetByName<Widget>(widget, "daiIcon")->setVisible(false);
            widget->setTouchEnabled(true);
            const int number = static_cast<int>(i) + 1;
            widget->addClickEventListener(
                withWeak(this, [number](mainLayer& lobby, Widget&) { lobby.selectTab(number); }));
            list->pushBackCustomItem(widget);
            tabWidgets_.push_back(widget);
            markTab(number, false);
        }
    }
}

void mainLayer::markTab(int tab, bool selected) {
    // Numbers out of range are ignored, which lets selectTab unmark the initial selection of -1
    // without a special case.
    if (tab < 1 || static_cast<size_t>(tab) > tabWidgets_.size())
        return;
    const auto& widget = tabWidgets_[static_cast<size_t>(tab) - 1];
    const char* key = selected ? "tagSelectTextColor" : "tagNormalTextColor";
    applyThemeColor(*seekWidgetByName<Text>(widget, "showText"), key, kLayout);
    seekWidgetByName<Widget>(widget, "selectImg")->setVisible(selected);
}

void mainLayer::selectTab(int tab) {
    if (tab < 1 || static_cast<size_t>(tab) > tabWidgets_.size())
        return;
    // Unmarking comes first so that a tap on the tab already selected leaves it marked.
    markTab(selectedTab_, false);
    markTab(tab, true);
    selectedTab_ = tab;
    // Before the list arrives a tap only moves the mark, as there is no page to show yet. When the
    // list comes, queryDollFinish selects tab 1 whatever was tapped before.
    if (listArrived_)
        showPage(tab);
}

// --- The doll list ------------------------------------------------------------------

void mainLayer::queryDollFinish(const std::string& reply) {
    // Stores the reply before any check, so an empty, unreadable or repeated one also replaces the
    // stored text.
    context_.preferences().setString("mainLayerResponse", reply);
    if (reply.empty() || listArrived_)
        return;
    const json parsed = readJson(reply);
    const json& models = member(parsed, "dollItemModels");
    // Leaves listArrived_ false, so a later, well-formed reply can still fill the lobby.
    if (!models.is_array())
        return;

    std::vector<json> items;
    for (const json& item : models) {
        if (item.is_object())
            items.push_back(item);
    }
    // Sorting the whole list once is enough: cards are appended to their groups in this order, so
    // each group comes out sorted too.
    lobby::sortDollItems(items);
    for (json& item : items) {
        // Read before the item is moved into buildCard, which leaves it without its contents.
        const int group = lobby::groupOf(item);
        groups_[group].push_back(buildCard(std::move(item)));
    }
    // Must be set before selectTab, which shows a page only when this is true; placeCards in turn
    // must run first, because showPage reads the heights it stores.
    listArrived_ = true;
    placeCards();
    if (!tabs_.empty())
        selectTab(1);
}

mainLayer::Card mainLayer::buildCard(json item) {
    // Written into the item before anything copies it, so the click handler's record and the Card
    // returned here agree on the state.
    item["machStatus"] =
        lobby::drawMachineState(context_.session().localHour(), context_.session().random());

    auto card = std::static_pointer_cast<Panel>(cardTemplate_->clone());
    card->setVisible(true);
    const lobby::CardGeometry g = lobby::cardGeometry(item);
    card->setContentSize(g.card);
    seekWidgetByName<Widget>(card, "Image_bg")->setContentSize(g.background);
    auto picture = seekWidgetByName<Panel>(card, "Panel_bg");
    picture->setContentSize(g.picturePanel);
    auto tagImage = seekWidgetByName<Widget>(card, "tagimg");
    auto tagText = seekWidgetByName<Text>(card, "tagTxt");
    tagImage->setPositionY(g.tagImageY);
    tagText->setPositionY(g.tagTextY);

    const std::string tag = lobby::displayText(member(item, "tag"));
    if (tag.empty()) {
        tagImage->setVisible(false);
        tagText->setVisible(false);
    } else {
        tagText->setString(tag);
    }
    // The cost comes before the name because showName measures the finished cost line to see how
    // much width is left.
    showCost(*card, item);
    showName(*card, item);

    picture->clearBackgroundColor();
    picture->setTouchEnabled(false);
    downImageUtils(context_, lobby::displayText(member(item, "img")) + ".png", picture);

    card->setTouchEnabled(true);
    // Parked off the page until placeCards gives it a position; a card whose group has no tab
    // stays here.
    card->setPosition(kUnplaced);
    cardsPanel_->addChild(card);

    // The card's record is the one the visit takes, drawn state included.
    auto record = std::make_shared<const json>(item);
    // The cover goes up before the room is prepared, so a quick second tap cannot enter twice.
    // clickDollPanel takes the record by value, so what it adds never reaches this shared copy and
    // the next visit starts from the same data.
    card->addClickEventListener(withWeak(this, [record](mainLayer& lobby, Widget&) {
        lobby.showTouchCover(kCardCover);
        lobby.clickDollPanel(*record);
    }));
    return {card, std::move(item)};
}

void mainLayer::showCost(Widget& card, const json& item) {
    auto cost = seekWidgetByName<Text>(card, "Text_time");
    cost->setString(lobby::costText(item));
    if (!lobby::hasPrice(item)) {
        seekWidgetByName<Widget>(card, "Text_time_0")->setVisible(false);
        return;
    }
    // The line begins with the old price: a strike through it, the width of the price as
    // the line's own font draws it, marks it as the price before the offer.
    const float width = Text::create(lobby::oldPriceText(item), cost->fontSize())->textSize().width;
    // The strike is a child of the cost text, so x = 0 is where that line begins. For "30 20/次" it
    // is as wide as "30" and sits at half the line's height; its own thickness stays as the layout
    // set it.
    auto strike = seekWidgetByName<Widget>(*cost, "oldPriceStrike");
    strike->setContentSize({width, strike->contentSize().height});
    strike->setPosition(0, cost->contentSize().height / 2);
    strike->setVisible(true);
}

void mainLayer::showName(Widget& card, const json& item) {
    // One line in the room the cost line leaves, cut with "…" when a name is longer.
    auto name = seekWidgetByName<Text>(card, "Text_use_0");
    auto cost = seekWidgetByName<Text>(card, "Text_time");
    const float costLeft = cost->position().x - cost->contentSize().width * cost->anchorPoint().x;
    // A cost line at x = 170, 50 wide and anchored at its right end begins at 120; with the gap of
    // 6 and a name at x = 10, the name gets 104. The lower bound of 1 keeps the width positive
    // when the cost line leaves no room.
    name->setTextAreaWidth(std::max(1.0f, costLeft - kNameCostGap - name->position().x));
    name->setStringWithinLines(lobby::displayText(member(item, "name")), 1);
}

void mainLayer::placeCards() {
    for (size_t i = 0; i < tabs_.size(); ++i) {
        const int tab = static_cast<int>(i) + 1;
        auto group = groups_.find(tabs_[i].bizType);
        if (group == groups_.end())
            continue;
        std::vector<float> heights;
        for (const Card& card : group->second)
            heights.push_back(card.panel->contentSize().height);
        // The heights are gathered in card order, so positions[k] belongs to card k of the group.
        // The tab number goes in because each tab's page has its own place along the shared panel.
        const lobby::PagePlacement placement = lobby::placeCards(heights, tab);
        for (size_t k = 0; k < group->second.size(); ++k)
            group->second[k].panel->setPosition(placement.positions[k]);
        pageHeights_[tab] = placement.pageHeight;
    }
}

float mainLayer::pageHeight(int tab) const {
    // A tab that was never placed counts as height 0 instead of gaining an entry in the map.
    auto it = pageHeights_.find(tab);
    return it == pageHeights_.end() ? 0.0f : it->second;
}

void mainLayer::showPage(int tab) {
    // Slides the row of pages so that this tab's page fills the view: tab 1 puts the panel at 0,
    // tab 3 at -750.
    cardsPanel_->setPositionX(static_cast<float>(1 - tab) * lobby::kPageWidth);
    const lobby::PageView view = lobby::pageView(pageHeight(tab), scrollView_->contentSize().height,
                                                 contentPanel_->contentSize().height);
    scrollView_->setInnerContainerSize(view.content);
    contentPanel_->setPositionY(view.panelY);
    // Done after the container has its new size, so the scroll offset of the previous tab does not
    // carry over to a page of another height.
    scrollView_->jumpToTop();
    addCoverLayerWithDelayTime(context_, self(), kPageCover);
}

// --- Entering a room ----------------------------------------------------------------

void mainLayer::clickDollPanel(json record) {
    if (!record.is_object())
        return;
    const std::string drawn = lobby::displayText(member(record, "machStatus"));
    addAnalyzeTimes(context_, drawn == "FREE" ? "EnterIdleHouse" : "EnterBusyHouse");

    const json& machines = member(record, "doMachineModels");
    const std::optional<size_t> picked =
        lobby::pickMachine(machines, drawn, context_.session().random());
    // Decided before the room's fields are added and the music stops, so a doll without machines
    // costs the player only a message and the lobby carries on.
    if (!picked) {
        showHud(context_, kNoMachineToast, "FAILURE");
        return;
    }
    record["machineModel"] = machines[*picked];
    // The balance is read at the moment of the tap, not when the card was built, so the room
    // starts from the latest stored value.
    record["crystalNum"] = lobby::crystalNumber(context_.preferences().getString("crystal"));

    if (const auto& dropUnused = context_.unusedTextureDropper())
        dropUnused();
    context_.native().stopBackgroundMusic();

    auto room = std::dynamic_pointer_cast<roomLayer>(
        context_.screens().makeForRecord(kRoomScreen, context_, record));
    // The cast gives null when the registry returns nothing or a screen of another type, and both
    // are handled like a room that refuses to enter.
    if (!room || !room->enterOver(*this))
        debugPrint(context_, "mainLayer: no room to enter");
}

// --- Cover, messaging, theme ----------------------------------------------------------

void mainLayer::showTouchCover(float seconds) {
    touchCover_->setVisible(true);
    // Cancels the earlier timer so that the newest call decides the end. Two covers of 0.3
    // seconds, the second started at 0.2, end at 0.5; the first timer would otherwise lift the
    // cover at 0.3.
    unschedule(kTouchCoverTag);
    scheduleOnce(withWeak(this, [](mainLayer& lobby) { lobby.touchCover_->setVisible(false); }),
                 seconds, kTouchCoverTag);
}

bool mainLayer::isTouchCoverShown() const {
    // The pointer is null until build() reaches the cover, so a question before then is answered
    // with false.
    return touchCover_ && touchCover_->isVisible();
}

void mainLayer::loginMessaging() {
    if (!context_.session().isAndroid())
        return;
    const std::string userId = context_.preferences().getString("userId");
    // Without a stored user id there is nobody to log in, so neither the analytics event nor the
    // native command is sent.
    if (userId.empty())
        return;
    addAnalyzeTimes(context_, "Login");
    sendNativeCommand(context_.native(), "loginHX", json{{"userId", userId}}.dump());
}

void mainLayer::applyTheme() {
    // The manager is asked only when it exists; without one the theme counts as having no tooth
    // and both images are hidden. They are never switched on here, so the layout decides how they
    // look otherwise.
    const bool tooth = context_.hasMainDataManager() &&
                       context_.mainDataManager().flagFromViewInfo("containTooth", kLayout);
    if (!tooth) {
        seekWidgetByName<Widget>(root_, "Image_ya")->setVisible(false);
        seekWidgetByName<Widget>(root_, "Image_ya1")->setVisible(false);
    }
}

}  // namespace pelora
