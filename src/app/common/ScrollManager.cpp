/*
 * Drives a paged list inside a ScrollView: it asks for the next page on a bottom bounce, places
 * inserted panels and resizes the scroll area around them. queryNextPage hands a PageTicket to the
 * supplied query, and the answer comes back through queryFinish, while rows are added separately
 * with insertItem. The page number and generation in the ticket tie an answer to its request;
 * removeAllItem raises the generation so that answers meant for the old list are refused. For
 * layout, placeItem records each row's target and running height, and updateHeight works from
 * those records, not from where moving panels currently are.
 */
#include "src/app/common/ScrollManager.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"

namespace pelora {

namespace {

// Both timers can be pending on this node at once, so their tags must differ for unschedule to
// stop the right one.
constexpr int kCoolDownTag = 1;
constexpr int kTimeOutTag = 2;
// On the item panels: a later re-placement replaces a move still under way.
constexpr int kMoveActionTag = 4301;
constexpr int kLoadingZOrder = 20;
// In layout units; the picture is drawn at twice this for the scaled screens.
constexpr float kLoadingSize = 36.0f;

}  // namespace

// Rows hang below the content panel's origin, so y is negative. Each row builds on the stored
// values of the one above, so rows must be placed in index order. With heights 100 and 50, gap 10
// and firstExtra 5, row 1 gets y -110 and total 115, row 2 gets y -170 and total 175: firstExtra
// lengthens the list without moving a row.
ItemPlace stackItem(const std::vector<ItemEntry>& items, int index, float gap, float firstExtra) {
    // Indexes start at 1; anything outside the list yields a default place instead of an
    // out-of-range read.
    if (index < 1 || static_cast<size_t>(index) > items.size())
        return {};
    const ItemEntry& entry = items[static_cast<size_t>(index - 1)];
    const float h = (entry.itemPanel ? entry.itemPanel->contentSize().height : 0.0f) + gap;
    if (index == 1)
        return {{0, -h}, h + firstExtra};
    const ItemEntry& above = items[static_cast<size_t>(index - 2)];
    return {{0, above.targetPos.y - h}, above.totalHeight + h};
}

std::shared_ptr<scrollManager> scrollManager::create(AppContext& context,
                                                     std::shared_ptr<ScrollView> scrollView,
                                                     PageQuery queryService,
                                                     PositionFunction getItemPos) {
    if (!scrollView)
        throw std::invalid_argument("scrollManager: no scroll view to manage");
    auto loader = std::make_shared<scrollManager>(context, std::move(scrollView),
                                                  std::move(queryService), std::move(getItemPos));
    // Kept out of the constructor because a weak reference to the loader, which build's scroll
    // handler needs, exists only once a shared_ptr owns it.
    loader->build();
    return loader;
}

scrollManager::scrollManager(AppContext& context, std::shared_ptr<ScrollView> scrollView,
                             PageQuery queryService, PositionFunction getItemPos)
    : context_(context),
      scrollView_(std::move(scrollView)),
      queryService_(std::move(queryService)),
      getItemPos_(std::move(getItemPos)) {}

scrollManager::~scrollManager() = default;

void scrollManager::build() {
    setName("scrollManager");
    ScrollView& view = *scrollView_;
    Panel& inner = view.innerContainer();
    // Taken before any item arrives; updateHeight returns to this height for a short list and
    // removeAllItem for an empty one.
    restingHeight_ = inner.contentSize().height;
    view.setInnerContainerSize({kContentWidth, restingHeight_});

    if (auto panel = findWidgetByName<Widget>(view, "Panel_content")) {
        contentPanel_ = panel;
    } else {
        auto created = Panel::create();
        created->setName("Panel_content");
        created->setPosition(0, restingHeight_);
        inner.addChild(created);
        contentPanel_ = created;
    }
    contentPanelInitialY_ = contentPanel_->positionY();

    if ((footer_ = findWidgetByName<Widget>(view, "Panel_load"))) {
        footerText_ = seekWidgetByName<Text>(*footer_, "Text_load");
        // Kept because queryFinish overwrites the text at the end of the list and removeAllItem
        // has to restore it.
        footerInitialText_ = footerText_->string();
        footer_->setVisible(false);
        footer_->setLocalZOrder(kFooterZOrder);
    }

    const Size visible = view.contentSize();
    loadingImage_ = ImageView::create(kLoadingPicture);
    loadingImage_->setName("loadingImage");
    loadingImage_->setContentSize({kLoadingSize, kLoadingSize});
    loadingImage_->setPosition(visible.width / 2, visible.height / 2);
    loadingImage_->setVisible(false);
    inner.addChild(loadingImage_, kLoadingZOrder);
    loadingImage_->runAction(RepeatForever::create(RotateBy::create(1.0f, 360.0f)));

    // The loader owns the scroll view, so a strong reference in the view's listener would form a
    // cycle and keep both alive.
    view.addEventListener(
        withWeak(this, [](scrollManager& loader, ScrollView&, ScrollViewEvent event) {
            loader.onScrollEvent(event);
        }));
}

void scrollManager::onScrollEvent(ScrollViewEvent event) {
    if (event == ScrollViewEvent::BounceBottom) {
        // hasNextPage_ has three states: true asks for a page, false shows the footer, and unset
        // does neither, so an answer that said nothing about further pages stops the paging
        // silently.
        if (hasNextPage_ == true)
            queryNextPage();
        else if (hasNextPage_ == false && footer_)
            footer_->setVisible(true);
    } else if (event == ScrollViewEvent::AutoScrollEnded) {
        if (hasNextPage_ == false && footer_)
            footer_->setVisible(false);
    }
}

void scrollManager::queryNextPage() {
    // Two separate gates: the cool-down spaces out requests even when answers are instant, and the
    // in-flight flag holds until queryFinish or removeAllItem, even past the time-out.
    if (hasNextPage_ != true || isQueryNextCDing_ || isQueryNextPageing_)
        return;
    isQueryNextCDing_ = true;
    isQueryNextPageing_ = true;
    scheduleOnce(withWeak(this, [](scrollManager& loader) { loader.isQueryNextCDing_ = false; }),
                 kCoolDown, kCoolDownTag);
    if (footer_)
        footer_->setVisible(true);
    // The spinner and the time-out start before the query goes out: a query that answers
    // at once must find them there to stop.
    loadingImage_->setVisible(true);
    scheduleOnce(withWeak(this, [generation = generation_](
                                    scrollManager& loader) { loader.timedOut(generation); }),
                 kTimeOut, kTimeOutTag);
    const PageTicket ticket{curPageNum_, generation_};
    if (queryService_) {
        // The query may close the screen that holds this loader.
        const auto keep = shared_from_this();
        queryService_(ticket);
    }
}

void scrollManager::timedOut(uint64_t generation) {
    // A timer that belongs to a cleared list, or whose request has been answered, must not show
    // the toast.
    if (generation != generation_ || !isQueryNextPageing_)
        return;
    loadingImage_->setVisible(false);
    // Still in flight: a page that comes late is taken, and none is asked for meanwhile.
    showHud(context_, kTimeOutToast, "FAILURE");
}

// Returns false when the answer does not belong to the pending request, leaving all state
// untouched. If page 3 was asked for in generation 0 and removeAllItem then ran, ticket {3, 0}
// meets generation 1 and is refused. A repeated answer fails too, since the first one cleared the
// in-flight flag.
bool scrollManager::queryFinish(const PageTicket& ticket, std::optional<bool> hasNextPage) {
    if (!isQueryNextPageing_ || ticket.generation != generation_ || ticket.pageNum != curPageNum_)
        return false;
    unschedule(kTimeOutTag);
    loadingImage_->setVisible(false);
    isQueryNextPageing_ = false;
    hasNextPage_ = hasNextPage;
    ++curPageNum_;
    if (footer_) {
        footer_->setVisible(false);
        if (hasNextPage == false)
            footerText_->setString(kNoMoreText);
    }
    return true;
}

void scrollManager::insertItem(std::shared_ptr<Node> panel) {
    if (!panel)
        return;
    contentPanel_->addChild(panel);
    // Appended before placing, because both stackItem and a custom position function look the row
    // up in the list by its index.
    itemList_.push_back({std::move(panel), 0, {}, 0});
    for (size_t i = 0; i < itemList_.size(); ++i)
        itemList_[i].index = static_cast<int>(i + 1);
    // Just the new row is placed; earlier rows keep their targets until updateAllItem runs.
    placeItem(itemList_.back(), false);
    updateHeight();
}

void scrollManager::updateAllItem() {
    // By index, not by reference: a position function is free to look at the whole list.
    for (size_t i = 0; i < itemList_.size(); ++i)
        placeItem(itemList_[i], true);
    updateHeight();
}

void scrollManager::placeItem(ItemEntry& entry, bool animated) {
    const ItemPlace place =
        getItemPos_ ? getItemPos_(itemList_, entry.index) : stackItem(itemList_, entry.index);
    // The target is stored before any animation starts, so the row below stacks on the final
    // position, not on a panel halfway through its move.
    entry.targetPos = place.position;
    entry.totalHeight = place.totalHeight;
    Node& panel = *entry.itemPanel;
    // Needed for an immediate placement as well: a move still running would pull the panel away
    // from the position just set.
    panel.stopActionByTag(kMoveActionTag);
    if (!animated) {
        panel.setPosition(place.position);
        return;
    }
    ActionPtr move = MoveTo::create(kMoveTime, place.position);
    move->setTag(kMoveActionTag);
    panel.runAction(move);
}

float scrollManager::listHeight() const {
    float height = 0;
    // The maximum, not the last row's total, since a custom position function may let a later row
    // end higher than an earlier one. An empty list gives 0.
    for (const ItemEntry& entry : itemList_)
        height = std::max(height, entry.totalHeight);
    return height;
}

void scrollManager::updateHeight() {
    ScrollView& view = *scrollView_;
    // Position and height are read before resizing, which changes both; the correction at the end
    // needs the old values.
    const float oldY = view.innerContainerPosition().y;
    const float oldHeight = view.innerContainerSize().height;
    const float list = listHeight();
    const float panelHeight = contentPanel_->contentSize().height;
    const float visibleHeight = view.contentSize().height;

    if (panelHeight + list < visibleHeight) {
        // A short list rests at the top of the content it had before any item came, even
        // when longer pictures or pages made the content taller meanwhile.
        view.setInnerContainerSize({kContentWidth, restingHeight_});
        contentPanel_->setPositionY(contentPanelInitialY_);
    } else {
        // The panel's own height stays above the rows. With panelHeight 100 and a list of 900, the
        // content is 1000 high and the panel's origin sits at 900, so rows run from there down to
        // 0.
        view.setInnerContainerSize({kContentWidth, panelHeight + list});
        contentPanel_->setPositionY(list);
    }
    // Resizing shows the top; put back what the user was looking at, the new items
    // appearing below it.
    const float newHeight = view.innerContainerSize().height;
    // Growing from 1000 to 1300 with the container at y -200 gives -200 - 300 = -500, so the
    // content's top edge stays at 800 in the view. Content that fits has no offset to restore.
    if (newHeight > visibleHeight) {
        view.setInnerContainerPosition(
            {view.innerContainerPosition().x, oldY - (newHeight - oldHeight)});
    }
}

void scrollManager::removeAllItem() {
    contentPanel_->removeAllChildren();
    itemList_.clear();
    curPageNum_ = 1;
    hasNextPage_ = true;
    // Opening both gates lets page 1 be requested at once, though this method does not request it
    // itself.
    isQueryNextCDing_ = false;
    isQueryNextPageing_ = false;
    // The old list's timers would otherwise cut the next request's cool-down short or
    // report its own lateness over the new list.
    ++generation_;
    unschedule(kCoolDownTag);
    unschedule(kTimeOutTag);
    loadingImage_->setVisible(false);
    if (footer_) {
        footer_->setVisible(false);
        footerText_->setString(footerInitialText_);
    }
    // Set directly, not through updateHeight, whose last step could carry the old list's scroll
    // offset over to the empty one.
    scrollView_->setInnerContainerSize({kContentWidth, restingHeight_});
    contentPanel_->setPositionY(contentPanelInitialY_);
}

}  // namespace pelora
