#pragma once

#include <cstddef>
#include <vector>

#include "platform/ui/ScrollView.h"

namespace pelora {

class ListView;
using ListViewPtr = std::shared_ptr<ListView>;

// A scroll view whose content is a row (or column) of items laid out in order, top to
// bottom (or left to right), with an optional gap between neighbours. The content grows
// with the items; adding or removing one keeps the part scrolled past where it was.
class ListView : public ScrollView {
  public:
    // Where an item stands across the list: left, centre or right of a vertical list;
    // top, centre or bottom of a horizontal one.
    enum class Gravity { Start, Center, End };

    static constexpr const char* kTypeName = "ListView";
    static ListViewPtr create();

    const char* typeName() const override { return kTypeName; }

    void pushBackCustomItem(WidgetPtr item);
    // `index` past the end appends.
    void insertCustomItem(WidgetPtr item, size_t index);
    // Out-of-range indices change nothing.
    void removeItem(size_t index);
    void removeLastItem();
    void removeAllItems();

    const std::vector<WidgetPtr>& items();
    size_t itemCount() { return items().size(); }
    // Null past the end.
    WidgetPtr item(size_t index);
    // -1 when the widget is not an item of this list.
    long indexOf(const Widget& item);

    void setItemsMargin(float margin);
    float itemsMargin() const { return margin_; }
    void setGravity(Gravity gravity);
    Gravity gravity() const { return gravity_; }

    void setDirection(Direction direction) override;
    void setContentSize(Size size) override;
    // Lays the items out again, e.g. after one changed its size.
    void refreshView();

  protected:
    NodePtr cloneSelf() const override;

  private:
    void syncItems();

    std::vector<WidgetPtr> items_;
    bool itemsFromChildren_ = false;
    float margin_ = 0;
    Gravity gravity_ = Gravity::Center;
};

}  // namespace pelora
