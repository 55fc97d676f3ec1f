/*
 * Shows the daily spending limit as the server reports it and sends the player's changes. build
 * wires the options and sends the first query; the replies to that query and to later changes
 * arrive in replied, which parses them and passes the state to show. A tap on a fixed amount goes
 * straight to choose, a custom one through enterAmount and typed first. choose sets asked_, which
 * blocks further choices until a reply or a failure clears it. After each redraw of the note
 * fitCard fits the card to it.
 */
#include "src/app/views/DollSetting/SpendLimit/SpendLimitLayer.h"

#include <utility>

#include "platform/base/Lifetime.h"
#include "platform/scene/Geometry.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "src/app/dao/BareNumber.h"

namespace pelora {

namespace {

constexpr Color3B kOptionText{74, 35, 90};
constexpr Color3B kChosenText{255, 255, 255};

struct OptionName {
    const char* panel;
    std::optional<int64_t> limit;
};
// customOption has to stay last: show marks it only when no fixed amount before it has matched.
const OptionName kOptions[] = {{"noneOption", spendlimit::kNoLimit},
                               {"option100", 100},
                               {"option300", 300},
                               {"option1000", 1000},
                               {"customOption", std::nullopt}};

}  // namespace

std::shared_ptr<SpendLimitLayer> SpendLimitLayer::create(AppContext& context) {
    auto page = std::make_shared<SpendLimitLayer>(context);
    page->build();
    return page;
}

SpendLimitLayer::SpendLimitLayer(AppContext& context)
    : Screen(context, kName), dao_(context.daoEnvironment()) {}

SpendLimitLayer::~SpendLimitLayer() = default;

void SpendLimitLayer::build() {
    // The settings' scale applies: the page is laid out in its units.
    WidgetPtr root = mountLayout(kLayout, Fit::Parent);
    auto card = seekWidgetByName<Widget>(root, "statusPanel");
    card_ = card;
    limitText_ = seekWidgetByName<Text>(card, "limitText");
    spentText_ = seekWidgetByName<Text>(card, "spentText");
    pendingText_ = seekWidgetByName<Text>(card, "pendingText");
    // The results are dropped on purpose: a layout without these pieces then fails here, before
    // fitCard needs them by name.
    seekWidgetByName<Widget>(card, "statusBody");
    seekWidgetByName<Widget>(card, "statusBottom");
    // Collects the card's siblings that start lower on the page, where y is smaller. This is done
    // once, while the card still has its layout position; fitCard later moves them along with its
    // bottom edge.
    for (const NodePtr& child : card->parent()->children()) {
        auto widget = std::dynamic_pointer_cast<Widget>(child);
        if (widget && child != card && child->positionY() < card->positionY())
            belowCard_.push_back(widget);
    }
    // Until the server has answered the page claims nothing about the limit.
    limitText_->setString("…");
    spentText_->setString("");
    pendingText_->setString("");

    for (const OptionName& name : kOptions) {
        Option option;
        option.panel = seekWidgetByName<Widget>(root, name.panel);
        option.onMark = seekWidgetByName<Widget>(option.panel, "onMark");
        option.text = seekWidgetByName<Text>(option.panel, "optionText");
        option.limit = name.limit;
        option.panel->setTouchEnabled(true);
        option.panel->addClickEventListener(
            withWeak(this, [limit = name.limit](SpendLimitLayer& page, Widget&) {
                clickButtonEffect(page.context_);
                // Each listener holds its own copy of the limit; the option without one opens the
                // text entry instead.
                if (limit)
                    page.choose(*limit);
                else
                    page.enterAmount();
            }));
        options_.push_back(std::move(option));
    }

    receiver_ = std::make_shared<LimitDao::Receiver>();
    receiver_->spendLimitFinish = [this](const std::string& reply) { replied(reply); };
    // The request layer has shown why; the page keeps what it showed and takes choices again.
    receiver_->spendLimitFail = [this](const std::string&) { asked_.reset(); };
    // The receiver is in place before the query goes out, so the answer has somewhere to arrive.
    // asked_ stays empty here, because a query asks for no change.
    dao_.setCallback(receiver_);
    dao_.querySpendLimit();
}

void SpendLimitLayer::choose(int64_t dailyLimit) {
    if (asked_)
        return;
    // kNoLimit is -1 and lies below the range, so it is let through by name; 0 or 100000001 ends
    // in the toast and nothing is sent.
    if (dailyLimit != spendlimit::kNoLimit &&
        (dailyLimit < spendlimit::kMinLimit || dailyLimit > spendlimit::kMaxLimit)) {
        showHud(context_, std::string(spendlimit::kTypedProblem), "FAILURE");
        return;
    }
    // asked_ is set only when the request was taken; otherwise no reply would come to clear it and
    // the page would stay busy.
    if (dao_.setSpendLimit(BareNumber(dailyLimit)))
        asked_ = dailyLimit;
}

void SpendLimitLayer::enterAmount() {
    if (asked_)
        return;
    // kTextLimit is 9, the number of digits in 100000000, the largest limit allowed.
    openTextEntry(
        context_, {kTextLimit, kInputTitle}, weakFrom(this),
        withWeak(this, [](SpendLimitLayer& page, const std::string& text) { page.typed(text); }));
}

void SpendLimitLayer::typed(const std::string& text) {
    // An empty text is an input put away without typing: nothing was asked.
    if (text.empty())
        return;
    // " 500 " gives 500 and goes on to choose; "0" or "1.5" gives nothing and ends in the toast.
    const std::optional<int64_t> limit = spendlimit::readTypedLimit(text);
    if (!limit) {
        showHud(context_, std::string(spendlimit::kTypedProblem), "FAILURE");
        return;
    }
    choose(*limit);
}

void SpendLimitLayer::replied(const std::string& reply) {
    // Cleared before the reply is parsed, so that an unreadable one also frees the page for the
    // next choice. The old value is kept for the toast below.
    const std::optional<int64_t> asked = std::exchange(asked_, std::nullopt);
    const std::optional<spendlimit::LimitState> state = spendlimit::readLimitState(reply);
    if (!state) {
        debugPrint(context_, "SpendLimitLayer: unreadable limit reply");
        return;
    }
    show(*state);
    if (asked) {
        // The toast compares what was asked with what the server now holds, so a reply to a plain
        // query, with nothing asked, shows none.
        const std::string toast = spendlimit::outcomeToast(*state, *asked);
        if (!toast.empty())
            showHud(context_, toast, "SUCCESS");
    }
}

void SpendLimitLayer::show(const spendlimit::LimitState& state) {
    state_ = state;
    limitText_->setString(spendlimit::limitText(state.dailyLimit));
    spentText_->setString(spendlimit::spentText(state.spentToday));
    pendingText_->setString(spendlimit::pendingText(state));
    fitCard();
    // The limit in force is marked; a typed one marks the typed choice.
    bool marked = false;
    for (Option& option : options_) {
        // A limit of 300 marks option300 alone. A limit of 500 matches no fixed amount, so marked
        // is still false at customOption and that one is marked.
        const bool chosen = option.limit ? *option.limit == state.dailyLimit : !marked;
        option.onMark->setVisible(chosen);
        option.text->setTextColor(chosen ? kChosenText : kOptionText);
        marked = marked || chosen;
    }
}

// Needs the note's text set beforehand, since it measures it. growth is the full extra height over
// the layout's, grown the change since the last call: a note 20 high gives 24 and 24, the same
// note again gives 24 and 0, and its removal gives 0 and -24, which shrinks the card back.
void SpendLimitLayer::fitCard() {
    const std::string& note = pendingText_->string();
    const float growth = note.empty() ? 0 : pendingText_->textSize().height + kNoteGap;
    const float grown = growth - cardGrowth_;
    if (grown == 0)
        return;
    cardGrowth_ = growth;
    // The card is drawn in pieces so that its round corners keep their shape: the bottom
    // edge stays, the body stretches, the rest keeps its distance from the top.
    const NodePtr body = card_->getChildByName("statusBody");
    const NodePtr bottom = card_->getChildByName("statusBottom");
    for (const NodePtr& child : card_->children()) {
        if (child == body)
            child->setContentSize(
                {child->contentSize().width, child->contentSize().height + grown});
        else if (child != bottom)
            child->setPositionY(child->positionY() + grown);
    }
    card_->setContentSize({card_->contentSize().width, card_->contentSize().height + grown});
    // With 24 gained, the card's y falls by 24, so the added height extends downwards, and the
    // widgets below drop by the same 24 to keep their distance.
    card_->setPositionY(card_->positionY() - grown);
    for (const std::shared_ptr<Widget>& widget : belowCard_)
        widget->setPositionY(widget->positionY() - grown);
}

}  // namespace pelora
