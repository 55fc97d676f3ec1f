/*
 * Lays out widgets in a column or a row inside the inner container of a scroll view. items_ holds
 * their order, and the same widgets are children of the container. Methods that change the list
 * end in refreshView, which sizes the container, places the items one after another and restores
 * the scroll distance. A copy starts with its items still to be collected, so methods that use
 * items_ call syncItems first.
 */
#include "platform/ui/ListView.h"

#include <algorithm>
#include <cmath>

namespace pelora {

ListViewPtr ListView::create() {
    auto v = std::make_shared<ListView>();
    v->innerContainer();
    return v;
}

void ListView::syncItems() {
    if (!itemsFromChildren_)
        return;
    // A copy's items arrive as cloned children of its container.
    itemsFromChildren_ = false;
    items_.clear();
    for (const NodePtr& child : innerContainer().children()) {
        if (auto w = std::dynamic_pointer_cast<Widget>(child))
            items_.push_back(std::move(w));
    }
}

const std::vector<WidgetPtr>& ListView::items() {
    syncItems();
    return items_;
}

WidgetPtr ListView::item(size_t index) {
    syncItems();
    return index < items_.size() ? items_[index] : nullptr;
}

long ListView::indexOf(const Widget& item) {
    syncItems();
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == &item)
            return static_cast<long>(i);
    }
    return -1;
}

void ListView::pushBackCustomItem(WidgetPtr item) {
    syncItems();
    insertCustomItem(std::move(item), items_.size());
}

void ListView::insertCustomItem(WidgetPtr item, size_t index) {
    if (!item)
        return;
    syncItems();
    if (item->parent())
        item->removeFromParent(false);
    // An index past the end appends: 5 in a list of two becomes 2.
    index = std::min(index, items_.size());
    items_.insert(items_.begin() + static_cast<long>(index), item);
    innerContainer().addChild(item);
    refreshView();
}

void ListView::removeItem(size_t index) {
    syncItems();
    if (index >= items_.size())
        return;
    // This copy of the pointer is needed because erase destroys the slot in items_ before the
    // widget is detached.
    WidgetPtr item = items_[index];
    items_.erase(items_.begin() + static_cast<long>(index));
    item->removeFromParent();
    refreshView();
}

void ListView::removeLastItem() {
    syncItems();
    if (!items_.empty())
        removeItem(items_.size() - 1);
}

void ListView::removeAllItems() {
    syncItems();
    // Detaches the widgets directly instead of through removeItem, so the layout runs once and
    // items_ does not change during the loop.
    for (const WidgetPtr& item : items_)
        item->removeFromParent();
    items_.clear();
    refreshView();
}

void ListView::setItemsMargin(float margin) {
    margin_ = margin;
    refreshView();
}

void ListView::setGravity(Gravity gravity) {
    gravity_ = gravity;
    refreshView();
}

void ListView::setDirection(Direction direction) {
    // A list runs one way only.
    ScrollView::setDirection(direction == Direction::Both ? Direction::Vertical : direction);
    refreshView();
}

void ListView::setContentSize(Size size) {
    ScrollView::setContentSize(size);
    refreshView();
}

void ListView::refreshView() {
    syncItems();
    // An item taken out of the container by other means is no longer an item.
    Panel* container = &innerContainer();
    std::erase_if(items_, [container](const WidgetPtr& w) { return w->parent() != container; });
    const bool vertical = direction() != Direction::Horizontal;
    const Size view = contentSize();

    float total = 0;
    for (const WidgetPtr& item : items_) {
        const Size s = item->contentSize();
        // A mirrored item has a negative scale but still takes up room, hence fabs. Heights of 40
        // and 60 with a margin of 10 give 110, as margins lie only between items.
        total +=
            vertical ? s.height * std::fabs(item->scaleY()) : s.width * std::fabs(item->scaleX());
    }
    if (!items_.empty())
        total += margin_ * static_cast<float>(items_.size() - 1);

    // Keep what has been scrolled past: the distance from the top (or left edge).
    const Vec2 oldPos = innerContainerPosition();
    const Size oldInner = innerContainerSize();
    // Measured before the resize below changes both values. With a view of 200 and a container of
    // 500 the top is at y = -300, so y = -180 means 120 scrolled past.
    const float scrolledPast = vertical ? (oldPos.y - (view.height - oldInner.height)) : -oldPos.x;

    setInnerContainerSize(vertical ? Size(view.width, total) : Size(total, view.height));
    const Size inner = innerContainerSize();

    // Gives the anchor's position, not the left edge. For a space of 300, an extent of 100 and an
    // anchor of 0.5, start gives 50, center 150 and end 250.
    auto across = [&](float space, float extent, float anchor) {
        switch (gravity_) {
            case Gravity::Start:
                return anchor * extent;
            case Gravity::End:
                return space - extent + anchor * extent;
            case Gravity::Center:
                break;
        }
        return (space - extent) / 2 + anchor * extent;
    };

    // y grows upwards, so a column is filled from the top down. In a height of 110, items of 40
    // and 60 with a margin of 10 get their bottoms at 70 and 0.
    float cursor = vertical ? inner.height : 0;
    for (const WidgetPtr& item : items_) {
        const Size s = item->contentSize();
        const float w = s.width * std::fabs(item->scaleX());
        const float h = s.height * std::fabs(item->scaleY());
        const Vec2 a = item->anchorPoint();
        if (vertical) {
            const float bottom = cursor - h;
            item->setPosition(across(inner.width, w, a.x), bottom + a.y * h);
            cursor = bottom - margin_;
        } else {
            // Start is the top of a horizontal list.
            const float y = gravity_ == Gravity::Start ? inner.height - h + a.y * h
                            : gravity_ == Gravity::End ? a.y * h
                                                       : (inner.height - h) / 2 + a.y * h;
            item->setPosition(cursor + a.x * w, y);
            cursor += w + margin_;
        }
    }

    // The vertical case counts from where the resize left the container, taken as the top. If it
    // grew from 500 to 600 in a view of 200, the top is -400 and 120 scrolled past gives -280.
    if (scrolledPast > 0) {
        const Vec2 top = innerContainerPosition();
        setInnerContainerPosition(vertical ? Vec2(top.x, top.y + scrolledPast)
                                           : Vec2(-scrolledPast, top.y));
    }
}

NodePtr ListView::cloneSelf() const {
    auto v = std::make_shared<ListView>();
    copyScrollViewInto(*v);
    v->margin_ = margin_;
    v->gravity_ = gravity_;
    // Raised after copyScrollViewInto, since a refreshView before the cloned children arrive would
    // use the flag up on an empty container.
    v->itemsFromChildren_ = true;
    return v;
}

}  // namespace pelora
