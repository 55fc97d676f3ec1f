/*
 * Runs the settings menu and slides one sub-page at a time in beside it. build finds the widgets,
 * shows the stored switches and gives the menu panels their actions through wire. A sub-page comes
 * in by loadNewLayerHorizontal and arrivedAtSubPage and goes out by closeLayerHorizontal and
 * arrivedAtMenu; these four move state_ on, and state_ decides what may start next. The title bar
 * and the close notification both end in closeSettingView, which asks state_ whether to slide
 * back, leave or do nothing.
 */
#include "src/app/views/DollSetting/Setting/SettingLayer.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollSetting/About/AboutLayer.h"
#include "src/app/views/DollSetting/QA/QALayer.h"
#include "src/app/views/DollSetting/SpendLimit/SpendLimitLayer.h"
#include "src/app/views/DollSetting/Suggest/SuggestLayer.h"

namespace pelora {

namespace {

// Above the menu and its sub-page, below the touch covers.
constexpr int kOverlayZOrder = 100;

// The labels the screen gives its entries; the code and recharge entries keep the layout's.
struct MenuLabel {
    const char* label;
    const char* text;
};
constexpr MenuLabel kMenuLabels[] = {
    {"musicText", "音乐"},       {"effectText", "音效"}, {"aboutText", "关于"},
    {"suggestText", "投诉建议"}, {"qaText", "常见问题"},
};
// The labels that take the theme's colour: the five of kMenuLabels and the four whose text stays
// the layout's (spendLimitText, inviteText, restoreText, addressText).
constexpr const char* kAllLabels[] = {"musicText",   "effectText",  "aboutText",
                                      "suggestText", "qaText",      "spendLimitText",
                                      "inviteText",  "restoreText", "addressText"};

}  // namespace

// build is kept out of the constructor because it hands out self() and weak handles to the screen,
// which need the shared_ptr to exist first.
std::shared_ptr<SettingLayer> SettingLayer::create(AppContext& context) {
    auto screen = std::make_shared<SettingLayer>(context);
    screen->build();
    return screen;
}

SettingLayer::SettingLayer(AppContext& context) : Screen(context, kName) {}

SettingLayer::~SettingLayer() = default;

void SettingLayer::build() {
    root_ = mountLayout(kLayout);
    auto base = seekWidgetByName<Widget>(root_, "basePanel");
    // The menu and the sub-page's holder both lie inside contentPanel, so moving this one panel
    // carries both.
    contentPanel_ = seekWidgetByName<Widget>(base, "contentPanel");
    auto menu = seekWidgetByName<Widget>(contentPanel_, "firstPanel");
    secondPanel_ = seekWidgetByName<Widget>(contentPanel_, "secondPanel");
    titleText_ = seekWidgetByName<Text>(base, "titleText");
    auto exitPanel = seekWidgetByName<Widget>(base, "exitPanel");
    exitButton_ = seekWidgetByName<Widget>(exitPanel, "exitButton");
    backButton_ = seekWidgetByName<Widget>(exitPanel, "backButton");
    // Both switches are named showButton, so each is looked up from its own panel; a search from
    // the menu could not tell them apart.
    musicSwitch_ =
        seekWidgetByName<Button>(seekWidgetByName<Widget>(menu, "musicPanel"), "showButton");
    effectSwitch_ =
        seekWidgetByName<Button>(seekWidgetByName<Widget>(menu, "effectPanel"), "showButton");

    showTitle(kMenuTitle, true);
    // Brightness only shows the state; the state itself lives in the preferences, which the
    // toggles read and write.
    musicSwitch_->setBright(setting::switchIsOn(context_.preferences(), setting::kMusicSwitcher));
    effectSwitch_->setBright(setting::switchIsOn(context_.preferences(), setting::kEffectSwitcher));
    for (const MenuLabel& entry : kMenuLabels)
        seekWidgetByName<Text>(menu, entry.label)->setString(entry.text);
    // These entries are hidden, not removed: the wire calls below still look three of them up by
    // name.
    if (isLocalVersionBiggerThanServer(context_)) {
        for (const char* name : {"otherBg_0", "InviteCode", "restorePanel", "address"})
            seekWidgetByName<Widget>(base, name)->setVisible(false);
    }
    applyTheme();

    exitPanel->setTouchEnabled(true);
    // The whole exitPanel takes the tap, so the same listener serves whichever of its two buttons
    // showTitle has left visible.
    exitPanel->addClickEventListener(withWeak(this, [](SettingLayer& screen, Widget&) {
        clickButtonEffect(screen.context_);
        screen.closeSettingView();
    }));
    wire("musicPanel", [](SettingLayer& screen) { screen.toggleMusic(); });
    wire("effectPanel", [](SettingLayer& screen) { screen.toggleEffect(); });
    // hasSubPage is asked before the page is made. loadNewLayerHorizontal would refuse a second
    // page anyway, but by then its layout would have been mounted for nothing, and the spending
    // limit page would also have sent its query.
    wire("aboutPanel", [](SettingLayer& screen) {
        if (!screen.state_.hasSubPage())
            screen.loadNewLayerHorizontal(AboutLayer::create(screen.context_), AboutLayer::kTitle);
    });
    wire("suggestPanel", [](SettingLayer& screen) {
        if (!screen.state_.hasSubPage())
            screen.loadNewLayerHorizontal(SuggestLayer::create(screen.context_),
                                          SuggestLayer::kTitle);
    });
    wire("qaPanel", [](SettingLayer& screen) {
        // The count here and the event below are reported on each tap, even when a sub-page is
        // already up and nothing opens.
        addAnalyzeTimes(screen.context_, "ClickFAQ");
        if (!screen.state_.hasSubPage())
            screen.loadNewLayerHorizontal(QALayer::create(screen.context_), QALayer::kTitle);
        screen.context_.native().addAnalyzeEvent(
            nlohmann::ordered_json{{"eventId", "ClickFQ"}}.dump());
    });
    // The limit is a player's own safeguard, so unlike the shop's entries every build has it.
    wire("spendLimitPanel", [](SettingLayer& screen) {
        if (!screen.state_.hasSubPage())
            screen.loadNewLayerHorizontal(SpendLimitLayer::create(screen.context_),
                                          SpendLimitLayer::kTitle);
    });
    // The welfare codes sit under the invitation's widget name and the other way round; the
    // menu's look was made that way and the layout keeps the pairing.
    wire("InviteCode", [](SettingLayer& screen) { screen.openOnTop(kPromCodeScreen); });
    wire("restorePanel", [](SettingLayer& screen) { screen.openOnTop(kInvFriendScreen); });
    wire("address", [](SettingLayer& screen) {
        screen.context_.notifications().postObserver("PAY_FOR_CHARGE");
    });

    // The feedback form posts this name once its report is accepted; as the form is then the open
    // sub-page, that slides back to the menu.
    listen(kCloseName, &SettingLayer::closeSettingView);
    reportScreenOpened(context_, self());
}

// Without a labelTextColor in the theme the labels keep the colours of the layout.
void SettingLayer::applyTheme() {
    applyThemeColor(*titleText_, "titleTextColor", kLayout);
    if (auto colour = themeColor("labelTextColor", kLayout)) {
        for (const char* label : kAllLabels)
            seekWidgetByName<Text>(root_, label)->setTextColor(*colour);
    }
}

// The action is a plain function pointer, so the lambdas given to it can capture nothing and get
// the screen as their argument. The listener keeps its own copy of the pointer.
void SettingLayer::wire(std::string_view panel, void (*action)(SettingLayer&)) {
    auto widget = seekWidgetByName<Widget>(root_, panel);
    widget->setTouchEnabled(true);
    widget->addClickEventListener(withWeak(this, [action](SettingLayer& screen, Widget&) {
        clickButtonEffect(screen.context_);
        action(screen);
    }));
}

void SettingLayer::toggleMusic() {
    // The stored value is turned first and its new state drives the rest: with nothing stored yet
    // the switch counts as on, so the first tap gives false, dims the button and stops the music.
    const bool on = setting::toggleSwitch(context_.preferences(), setting::kMusicSwitcher);
    musicSwitch_->setBright(on);
    // Turning music on again plays nothing: the next screen that wants music starts it.
    if (!on)
        context_.native().stopBackgroundMusic();
}

// wire asks for the click sound before this runs, so the tap that turns effects off makes that
// call while they are still on.
void SettingLayer::toggleEffect() {
    effectSwitch_->setBright(
        setting::toggleSwitch(context_.preferences(), setting::kEffectSwitcher));
}

void SettingLayer::openOnTop(std::string_view type) {
    // A screen this build does not have opens nothing.
    auto screen = context_.screens().make(type, context_);
    if (!screen)
        return;
    // The screen is laid over the settings and is no sub-page: state_ and the title stay as they
    // were.
    addChild(screen, kOverlayZOrder);
    addCoverLayerWithDelayTime(context_, self(), kOverlayCover);
}

void SettingLayer::loadNewLayerHorizontal(const std::shared_ptr<Node>& page, std::string title) {
    // beginOpen comes last because it changes the phase. Asked earlier, a missing page or a
    // closing screen would leave the phase at Opening with no slide to end it.
    if (!page || closing() || !state_.beginOpen())
        return;
    if (title.empty())
        title = kMenuTitle;
    // Kept beside the child reference so that arrivedAtMenu can report which page has closed.
    subPage_ = page;
    secondPanel_->addChild(page);
    reportScreenOpened(context_, page);
    contentPanel_->stopAllActions();
    // The panel moves one layout width to the left and keeps its height. The title changes only in
    // the callback after the move, so a page sent back halfway never puts its title up.
    contentPanel_->runAction(Sequence::create(
        {EaseSineOut::create(
             MoveTo::create(kSlideTime, {-kLayoutWidth, contentPanel_->positionY()})),
         CallFunc::create(
             withWeak(this, [title](SettingLayer& screen) { screen.arrivedAtSubPage(title); }))}));
    addCoverLayerWithDelayTime(context_, self(), kSlideTime);
}

void SettingLayer::arrivedAtSubPage(const std::string& title) {
    state_.finishOpen();
    showTitle(title, false);
}

void SettingLayer::closeLayerHorizontal() {
    if (!state_.beginClose())
        return;
    // A page still sliding in turns round where it is.
    contentPanel_->stopAllActions();
    // The target is absolute, so the way back ends at x 0 from wherever the panel was stopped.
    // Stopping the actions also drops the pending arrivedAtSubPage, which would otherwise mark the
    // page as open during its way out.
    contentPanel_->runAction(Sequence::create(
        {EaseSineOut::create(MoveTo::create(kSlideTime, {0, contentPanel_->positionY()})),
         CallFunc::create(withWeak(this, [](SettingLayer& screen) { screen.arrivedAtMenu(); }))}));
    addCoverLayerWithDelayTime(context_, self(), kSlideTime);
}

// The page is reported closed while secondPanel_ still holds it, then removed. finishClose follows
// the removal, so no new page can be added before the old one is gone.
void SettingLayer::arrivedAtMenu() {
    if (auto page = std::exchange(subPage_, nullptr))
        reportScreenClosed(context_, page);
    secondPanel_->removeAllChildren();
    state_.finishClose();
    showTitle(kMenuTitle, true);
}

void SettingLayer::showTitle(const std::string& title, bool onMenu) {
    titleText_->setString(title);
    exitButton_->setVisible(onMenu);
    backButton_->setVisible(!onMenu);
}

// A sub-page still sliding in can be sent back as well, since closeLayerHorizontal accepts the
// Opening phase.
void SettingLayer::closeSettingView() {
    switch (state_.titleAction()) {
        case setting::SubPageState::TitleAction::ReturnToMenu:
            closeLayerHorizontal();
            break;
        case setting::SubPageState::TitleAction::CloseScreen:
            close();
            break;
        case setting::SubPageState::TitleAction::Nothing:
            break;
    }
}

void SettingLayer::close() {
    // Repeated taps, or a close notification while the screen is leaving, must not start a second
    // transition.
    if (closing())
        return;
    // The menu is still under the finger while the screen goes: nothing more opens from it.
    addCoverLayerWithDelayTime(context_, self(), kTransitionTime);
    closeWith(Slide::Up);
}

void SettingLayer::cleanup() {
    // The scene is cleaned up last when the run ends, after the context has gone.
    if (contextAlive())
        clearTextureNextFrame(context_);
    // The base cleanup runs in either case; only the texture clearing depends on the context.
    Screen::cleanup();
}

}  // namespace pelora
