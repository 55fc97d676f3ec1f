#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scene/Node.h"
#include "platform/ui/ScrollView.h"

namespace pelora {

class AppContext;
class ImageView;
class Panel;
class Text;
class Widget;

// What one page request is: the page to fetch, and the list it is for. The list changes
// identity every time it is emptied, so an answer that comes back for the list as it was
// before can be told from an answer for the list as it is now.
struct PageTicket {
    int pageNum = 1;
    uint64_t generation = 0;
};

// One item of the list. `targetPos` and `totalHeight` are what the position function last
// computed for it; the next item is placed from them.
struct ItemEntry {
    std::shared_ptr<Node> itemPanel;
    int index = 0;  // counted from 1, renumbered on every insertion
    Vec2 targetPos;
    // From the content panel's origin down to this item's bottom edge.
    float totalHeight = 0;
};

// Where the position function puts item `index`, and how far down the list reaches there.
struct ItemPlace {
    Vec2 position;
    float totalHeight = 0;
};

// The common column: items one under the other, each `gap` taller than its panel, the
// first reaching `firstExtra` further down (room below the last item).
ItemPlace stackItem(const std::vector<ItemEntry>& items, int index, float gap = 0,
                    float firstExtra = 0);

// A vertical scroll view turned into a list that grows page by page from the server. The
// consumer turns bouncing on; pulling past the end of the list asks the consumer's page
// query for the next page, with a 2-second cool-down, one page in flight at a time, a
// spinning loading image meanwhile and the toast "请求超时！" when no answer comes within
// 5 seconds. Items hang below a content panel in list order, placed by the consumer's
// position function; the content is kept as tall as the items need.
//
// The loader is a node: the consumer adds it to itself so that its timers go with the
// screen. It takes over the scroll view's event listener.
//
// A consumer answers a page with queryFinish(ticket, ...) and adds that page's items only
// when it says yes: a page asked for before removeAllItem belongs to a list that no longer
// exists.
class scrollManager : public Node {
  public:
    using PageQuery = std::function<void(const PageTicket& ticket)>;
    using PositionFunction =
        std::function<ItemPlace(const std::vector<ItemEntry>& items, int index)>;

    static constexpr float kContentWidth = 375.0f;
    static constexpr float kCoolDown = 2.0f;
    static constexpr float kTimeOut = 5.0f;
    static constexpr float kMoveTime = 0.3f;
    static constexpr int kFooterZOrder = 10;
    static constexpr const char* kLoadingPicture = "Normal/loading.png";
    static constexpr const char* kTimeOutToast = "请求超时！";
    static constexpr const char* kNoMoreText = "没有更多内容了..";

    // Throws LayoutError when the view has a `Panel_load` footer without its `Text_load`.
    static std::shared_ptr<scrollManager> create(AppContext& context,
                                                 std::shared_ptr<ScrollView> scrollView,
                                                 PageQuery queryService,
                                                 PositionFunction getItemPos);

    scrollManager(AppContext& context, std::shared_ptr<ScrollView> scrollView,
                  PageQuery queryService, PositionFunction getItemPos);
    ~scrollManager() override;

    // Asks for page curPageNum() when a next page exists, the cool-down has passed and no
    // page is in flight; otherwise nothing.
    void queryNextPage();
    // The consumer's answer for the page of `ticket`. True when it is the page in flight
    // of the current list: the loader takes it and the consumer goes on to insert the
    // page's items. False for an answer to a page of a list emptied since, or to a page
    // already answered: the loader changes nothing and the consumer drops the reply.
    [[nodiscard]] bool queryFinish(const PageTicket& ticket, std::optional<bool> hasNextPage);

    // Appends `panel` at the end of the list, placed at once.
    void insertItem(std::shared_ptr<Node> panel);
    // Places every item again (after items changed their size), moving in 0.3 s.
    void updateAllItem();
    // Empties the list and starts again at page 1. An answer still on its way for the old
    // list will be refused, and its time-out stays silent.
    void removeAllItem();

    int curPageNum() const { return curPageNum_; }
    std::optional<bool> hasNextPage() const { return hasNextPage_; }
    // False right after creation switches paging off: the list is then a plain stack.
    void setHasNextPage(std::optional<bool> value) { hasNextPage_ = value; }
    const std::vector<ItemEntry>& itemList() const { return itemList_; }
    bool isQueryNextCDing() const { return isQueryNextCDing_; }
    bool isQueryNextPageing() const { return isQueryNextPageing_; }

    const std::shared_ptr<ScrollView>& scrollView() const { return scrollView_; }
    // The panel the items hang under.
    const std::shared_ptr<Node>& contentPanel() const { return contentPanel_; }
    const std::shared_ptr<ImageView>& loadingImage() const { return loadingImage_; }
    // Null when the view has no footer.
    const std::shared_ptr<Widget>& footer() const { return footer_; }

  private:
    void build();
    void onScrollEvent(ScrollViewEvent event);
    void timedOut(uint64_t generation);
    void placeItem(ItemEntry& entry, bool animated);
    void updateHeight();
    float listHeight() const;

    AppContext& context_;
    std::shared_ptr<ScrollView> scrollView_;
    PageQuery queryService_;
    PositionFunction getItemPos_;

    std::shared_ptr<Node> contentPanel_;
    float contentPanelInitialY_ = 0;
    // The content's height while the list is shorter than the view.
    float restingHeight_ = 0;
    std::shared_ptr<Widget> footer_;
    std::shared_ptr<Text> footerText_;
    std::string footerInitialText_;
    std::shared_ptr<ImageView> loadingImage_;

    int curPageNum_ = 1;
    std::optional<bool> hasNextPage_ = true;
    bool isQueryNextCDing_ = false;
    bool isQueryNextPageing_ = false;
    uint64_t generation_ = 0;
    std::vector<ItemEntry> itemList_;
};

}  // namespace pelora
