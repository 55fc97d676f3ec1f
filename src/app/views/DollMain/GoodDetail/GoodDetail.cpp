/*
 * Shows a record's pictures in one scrolling column, kept hidden until they have been reported as
 * arrived. build() prepares the widgets, starts listening and slides the content in; when the
 * slide ends, loadPictures() clones a panel for each name and requests its picture.
 * pictureArrived() counts the reports in arrived_, and the one that reaches the number of names
 * triggers layOutAndShow(). close() may come at any point and ends with the screen's removal.
 */
#include "src/app/views/DollMain/GoodDetail/GoodDetail.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/ScrollManager.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/GoodDetail/GoodDetailRules.h"

namespace pelora {

namespace {

constexpr float kLayoutHeight = 667.0f;
constexpr float kSpinnerSize = 48.0f;
constexpr int kSpinnerZOrder = 100;
constexpr int kShowListTag = 4401;

}  // namespace

std::shared_ptr<goodDetail> goodDetail::create(AppContext& context, const nlohmann::json& record) {
    auto screen = std::make_shared<goodDetail>(context, record);
    screen->build();
    return screen;
}

goodDetail::goodDetail(AppContext& context, nlohmann::json record)
    : Screen(context, kName), record_(std::move(record)) {}

goodDetail::~goodDetail() = default;

void goodDetail::build() {
    const Size window = context_.director().winSize();
    pictureNames_ = detailPictureNames(record_);
    // First, so that the room behind takes no touches.
    addChild(getBgCover(context_));

    root_ = mountLayout(kLayout);
    auto closeButton = seekWidgetByName<Button>(root_, "Button_close");
    scroll_ = seekWidgetByName<ScrollView>(root_, "ScrollView_1");
    template_ = seekWidgetByName<Widget>(root_, "Panel_temple");
    auto title = seekWidgetByName<Widget>(root_, "Panel_title");
    auto info = seekWidgetByName<Widget>(root_, "Panel_info");

    spinner_ = ImageView::create(kSpinnerPicture);
    spinner_->setName("detailSpinner");
    spinner_->setContentSize({kSpinnerSize, kSpinnerSize});
    spinner_->setPosition(kLayoutWidth / 2, kLayoutHeight / 2);
    root_->addChild(spinner_, kSpinnerZOrder);
    // One full turn a second, until layOutAndShow() stops it.
    spinner_->runAction(RepeatForever::create(RotateBy::create(1.0f, 360.0f)));

    closeButton->addTouchEventListener(
        withWeak(this, [](goodDetail& screen, Widget&, TouchEventType type) {
            // The release counts, not the press. closing() is asked here as well as in close() so
            // that a late tap does not set off the click effect again.
            if (type != TouchEventType::Ended || screen.closing())
                return;
            clickButtonEffect(screen.context_);
            screen.close();
        }));

    scroll_->setScrollBarEnabled(false);
    scroll_->setBounceEnabled(true);
    // template_ keeps the panel alive outside the tree, for loadPictures() to clone. The title and
    // info panels are taken out and not kept.
    template_->removeFromParent(false);
    title->removeFromParent();
    info->removeFromParent();

    // A plain stack: every picture is on the one page there is.
    loader_ = scrollManager::create(
        context_, scroll_, [](const PageTicket&) {},
        [](const std::vector<ItemEntry>& items, int index) {
            return stackItem(items, index, kPictureGap, kBottomRoom);
        });
    loader_->setHasNextPage(false);
    addChild(loader_);

    scroll_->setVisible(false);

    // Listening starts before loadPictures() makes its first request, so no report can come too
    // early to be counted.
    listenMessage(kPictureMessage, &goodDetail::pictureArrived);

    reportScreenOpened(context_, self());
    // Lowered by one window height and raised by the same, the content ends at its layout
    // position. The pictures wait for the end of the slide.
    root_->setPositionY(root_->positionY() - window.height);
    root_->runAction(Sequence::create(
        {EaseSineOut::create(MoveBy::create(kTransitionTime, {0, window.height})),
         CallFunc::create(withWeak(this, [](goodDetail& screen) { screen.loadPictures(); }))}));
}

void goodDetail::loadPictures() {
    for (const std::string& name : pictureNames_) {
        NodePtr panel = template_->clone();
        panel->setVisible(true);
        downImageUtils(context_, name + ".png", panel, 2);
        // Panels go in by the order of the names, so the order in which the pictures arrive does
        // not change the column.
        loader_->insertItem(panel);
    }
    // Nothing to wait for: an empty list must not spin for ever.
    if (pictureNames_.empty())
        layOutAndShow();
}

void goodDetail::pictureArrived(const NotificationParam&) {
    ++arrived_;
    // The message's parameter is not read; each message counts as one picture. With three names
    // the third message lays out the list, and a fourth no longer equals the size and does
    // nothing.
    if (arrived_ == pictureNames_.size())
        layOutAndShow();
}

void goodDetail::layOutAndShow() {
    // The layout is done while the list is still hidden, and the list appears one transition time
    // later.
    loader_->updateAllItem();
    scheduleOnce(withWeak(this,
                          [](goodDetail& screen) {
                              screen.scroll_->setVisible(true);
                              screen.spinner_->setVisible(false);
                              screen.spinner_->stopAllActions();
                          }),
                 kTransitionTime, kShowListTag);
}

void goodDetail::close() {
    if (!beginClosing())
        return;
    const float height = context_.director().winSize().height;
    // A close during the slide-in ends it there: no pictures are asked for.
    root_->stopAllActions();
    // The slide starts from wherever root_ stands. It must be started after stopAllActions(),
    // which would otherwise drop it together with the removal at its end.
    root_->runAction(
        Sequence::create({EaseSineIn::create(MoveBy::create(kTransitionTime, {0, -height})),
                          CallFunc::create(withWeak(this, [](goodDetail& screen) {
                              reportScreenClosed(screen.context_, screen.self());
                              screen.removeFromParent();
                          }))}));
}

}  // namespace pelora
