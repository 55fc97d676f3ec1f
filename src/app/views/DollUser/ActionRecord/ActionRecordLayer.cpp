/*
 * Drives a paged list of round records from request to finished rows. A load starts at the loader,
 * which calls queryPage with a ticket; the reply comes back through the current receiver to
 * pageArrived, and addRows joins it with the local catalogue before fillRow dresses a clone of the
 * template. The tab filter isSuccess_ must be set before a load, because both the request and the
 * ship bar read it. Held ids, held records and the bar's text are kept between calls so that
 * ship() can hand them to the shipping form. Replays run beside this on their own DAO and
 * receiver.
 */
#include "src/app/views/DollUser/ActionRecord/ActionRecordLayer.h"

#include "native/NativeBridge.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/ScrollManager.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollUser/DepositRecord/DepositRecordRules.h"
#include "src/app/views/DollUser/RecordsRefresh.h"
#include "src/app/views/DollUser/SendDoll/SendDollRules.h"

namespace pelora {

using nlohmann::json;

namespace {

constexpr const char* kPictureName = "recordPicture";

}  // namespace

// build() runs only after make_shared has returned, so the callbacks it binds weakly refer to an
// object a shared_ptr already holds.
std::shared_ptr<ActionRecordLayer> ActionRecordLayer::create(AppContext& context,
                                                             CatalogueReader catalogue) {
    auto screen = std::make_shared<ActionRecordLayer>(context, std::move(catalogue));
    screen->build();
    return screen;
}

ActionRecordLayer::ActionRecordLayer(AppContext& context, CatalogueReader catalogue)
    : Screen(context, kName),
      catalogue_(std::move(catalogue)),
      dao_(context.daoEnvironment()),
      replayDao_(context.daoEnvironment()) {}

ActionRecordLayer::~ActionRecordLayer() = default;

// The order matters: widgets are found first, then the template is detached, the handlers are
// bound, and the loader is made last, since its first request needs the list, the empty picture
// and the filter in place.
void ActionRecordLayer::build() {
    root_ = mountLayout(kLayout);
    auto backButton = seekWidgetByName<Button>(root_, "backBtn");
    auto myPanel = seekWidgetByName<Widget>(root_, "myPanel");
    auto allPanel = seekWidgetByName<Widget>(root_, "allPanel");
    myMark_ = seekWidgetByName<Widget>(root_, "mycatch_btn");
    myCaption_ = seekWidgetByName<Text>(root_, "mycatch_text");
    allMark_ = seekWidgetByName<Widget>(root_, "allcatch_btn");
    allCaption_ = seekWidgetByName<Text>(root_, "allcatch_text");
    list_ = seekWidgetByName<ScrollView>(root_, "recordLV");
    template_ = seekWidgetByName<Panel>(root_, "Panel_temp");
    buyPanel_ = seekWidgetByName<Widget>(root_, "buyPanel");
    buyText_ = seekWidgetByName<Text>(buyPanel_, "buy_text");
    buyButton_ = seekWidgetByName<Button>(buyPanel_, "buy_btn");
    emptyPicture_ = seekWidgetByName<Widget>(root_, "Image_none");
    // The row's parts are looked up now, so that a layout without them fails on opening
    // rather than on the first reply.
    for (const char* part : {"result", "time", "tradeno", "tradestatus", "item_name"})
        seekWidgetByName<Text>(template_, part);
    seekWidgetByName<Panel>(template_, "itemImagePanel");
    seekWidgetByName<Widget>(template_, "Image_36");
    seekWidgetByName<Widget>(template_, "operateBtn");
    seekWidgetByName<Button>(template_, kReplayButton);
    seekWidgetByName<Widget>(root_, "tipPanel")->setVisible(false);

    // The template leaves the tree so that it never shows as a row itself; template_ keeps it
    // alive for addRows to clone.
    template_->removeFromParent(false);
    emptyPicture_->setVisible(false);
    buyPanel_->setVisible(false);
    list_->setScrollBarEnabled(false);
    list_->setBounceEnabled(true);
    // The list starts at full height because the ship bar stays hidden until a page with held
    // dolls arrives.
    list_->setPosition(0, 0);
    list_->setContentSize(kFullListSize);

    backButton->addClickEventListener(withWeak(this, [](ActionRecordLayer& screen, Widget&) {
        // The page is still under the finger while it leaves: one click, one close.
        if (screen.closing())
            return;
        clickButtonEffect(screen.context_);
        screen.close();
    }));
    // The tabs are plain widgets rather than buttons, so touch is switched on explicitly.
    myPanel->setTouchEnabled(true);
    myPanel->addClickEventListener(
        withWeak(this, [](ActionRecordLayer& screen, Widget&) { screen.selectTab(true); }));
    allPanel->setTouchEnabled(true);
    allPanel->addClickEventListener(
        withWeak(this, [](ActionRecordLayer& screen, Widget&) { screen.selectTab(false); }));
    buyButton_->addClickEventListener(
        withWeak(this, [](ActionRecordLayer& screen, Widget&) { screen.ship(); }));

    // The forms opened from here say when a record changed; only an open list hears it.
    listen(kResetActionRecord, &ActionRecordLayer::resetToMyCatches);
    listen(kReloadActionRecord, &ActionRecordLayer::reloadList);

    applyTheme();
    // This must agree with the initial value of isSuccess_, which is already the filter of my
    // catches; showTab changes only the looks.
    showTab(true);

    // The loader decides when a page is due and calls queryPage for it; the weak binding keeps it
    // from extending the screen's life.
    loader_ = scrollManager::create(
        context_, list_, bindWeak(this, &ActionRecordLayer::queryPage),
        [](const std::vector<ItemEntry>& items, int index) { return stackItem(items, index); });
    addChild(loader_);

    reportScreenOpened(context_, self());
    loader_->queryNextPage();
}

void ActionRecordLayer::applyTheme() {
    applyThemeColor(*buyButton_, "sendTextColor", kLayout);
}

// Touches marks and captions only; the callers set the filter and reload. A colour the theme does
// not give leaves that caption as it was.
void ActionRecordLayer::showTab(bool myCatches) {
    myMark_->setVisible(myCatches);
    allMark_->setVisible(!myCatches);
    auto selected = themeColor("tagSelectTextColor", kLayout);
    auto normal = themeColor("tagNormalTextColor", kLayout);
    if (auto colour = myCatches ? selected : normal)
        myCaption_->setTextColor(*colour);
    if (auto colour = myCatches ? normal : selected)
        allCaption_->setTextColor(*colour);
}

// The filter is changed before reloadList, because the request made there reads it. Tapping the
// tab already shown loads the list afresh.
void ActionRecordLayer::selectTab(bool myCatches) {
    clickButtonEffect(context_);
    showTab(myCatches);
    isSuccess_ = myCatches ? kMyCatches : "";
    if (myCatches)
        actionIdList_.clear();
    reloadList();
    addCoverLayerWithDelayTime(context_, self(), kTouchCoverTime);
}

// The rows go first, so that the next page asked for is the first one and its rows do not land
// under the old ones.
void ActionRecordLayer::reloadList() {
    loader_->removeAllItem();
    loader_->queryNextPage();
}

// Does what selectTab(true) does without the click effect and touch cover, and also drops the held
// records, since a record that has just changed must not be offered from the old page.
void ActionRecordLayer::resetToMyCatches() {
    isSuccess_ = kMyCatches;
    actionIdList_.clear();
    heldRecords_.clear();
    showTab(true);
    reloadList();
}

// The empty picture is hidden for every request and comes back only if the reply has no records.
void ActionRecordLayer::queryPage(const PageTicket& ticket) {
    emptyPicture_->setVisible(false);
    // A receiver per page: one still on its way for a list emptied since reaches nobody.
    receiver_ = std::make_shared<OtherDao::Receiver>();
    // The ticket is copied into the callback, so the loader can tell which request this reply
    // belongs to.
    receiver_->queryRecordsFinish = [this, ticket](const std::string& reply) {
        pageArrived(ticket, reply);
    };
    receiver_->queryRecordsFail = [this](const std::string& reply) { pageRefused(reply); };
    dao_.setCallback(receiver_);
    dao_.actionRecordQuery(ticket.pageNum, isSuccess_, {});
}

// The loader judges the ticket before anything on the screen changes: when queryFinish returns
// false, the reply is dropped, and neither rows nor the empty picture come from it.
void ActionRecordLayer::pageArrived(const PageTicket& ticket, const std::string& reply) {
    const RecordsPageReply page = readRecordsPage(reply, "userDollActions");
    if (!loader_->queryFinish(ticket, page.hasNextPage))
        return;
    if (page.list.empty()) {
        emptyPicture_->setVisible(true);
        buyPanel_->setVisible(false);
        return;
    }
    addRows(page.list);
}

void ActionRecordLayer::pageRefused(const std::string& reply) {
    if (auto text = refusalText(reply))
        showHud(context_, *text, "FAILURE");
}

// Reads the catalogue anew for each page. With no reader or no catalogue text it adds no rows and
// leaves the held dolls and the ship bar as they were.
void ActionRecordLayer::addRows(const json& records) {
    const std::optional<std::string> text =
        catalogue_ ? catalogue_(context_, kDollCatalogueQuery) : std::nullopt;
    if (!text)
        return;
    const RecordPage page = buildRecordPage(records, readDollCatalogue(*text));

    // These are replaced, not added to: if the first page holds three dolls and the second one,
    // the bar offers one after the second page. All four come from the same page, so text, ids and
    // records agree.
    shipName_ = page.heldName;
    shipCount_ = page.heldCount;
    actionIdList_ = page.actionIdList;
    heldRecords_ = page.heldRecords;
    for (const RecordRow& model : page.rows) {
        WidgetPtr row = std::dynamic_pointer_cast<Widget>(template_->clone());
        row->setVisible(true);
        loader_->insertItem(row);
        fillRow(row, model);
    }

    // Outside the my catches filter shipBar answers with a hidden bar and the full list, so the
    // same lines also undo an earlier shortening.
    const ShipBar bar = shipBar(isSuccess_, shipName_, shipCount_);
    buyPanel_->setVisible(bar.visible);
    list_->setPosition(bar.listPosition);
    list_->setContentSize(bar.listSize);
    if (bar.visible) {
        shipText_ = bar.text;
        buyText_->setString(shipText_);
    }
}

// Fills one clone from its model. Every part is looked up inside the row, as all clones share the
// same widget names.
void ActionRecordLayer::fillRow(const WidgetPtr& row, const RecordRow& model) {
    auto result = seekWidgetByName<Text>(row, "result");
    result->setString(model.result);
    result->setTextColor(model.resultColour);
    // The two result colours are fixed and far apart (a light cyan, a dark red): no one pill
    // carries both legibly, so each result sits on its own.
    seekWidgetByName<ImageView>(row, "Image_result")
        ->loadTexture(model.won ? "DollUser/ResultPill.png" : "DollUser/ResultPillLost.png");
    seekWidgetByName<Text>(row, "time")->setString(model.time);
    seekWidgetByName<Text>(row, "tradeno")->setString(model.tradeNo);
    seekWidgetByName<Text>(row, "item_name")->setString(model.doll.itemName);

    const RowState& state = model.state;
    // For a state rowState does not know, the whole block is skipped and the clone keeps what the
    // template had, including its touch setting.
    if (state.known) {
        auto status = seekWidgetByName<Text>(row, "tradestatus");
        status->setString(state.text);
        // A theme without sendTextColor leaves the optional empty, and the text then keeps the
        // template's colour.
        std::optional<Color3B> colour = state.colour;
        if (state.themeColour)
            colour = themeColor("sendTextColor", kLayout);
        if (colour)
            status->setTextColor(*colour);
        seekWidgetByName<Widget>(row, "Image_36")->setVisible(state.markVisible);
        seekWidgetByName<Widget>(row, "operateBtn")->setVisible(state.buttonVisible);
        row->setTouchEnabled(state.touchable);
    }
    // The state button is drawn on the row; the row itself takes the tap.
    seekWidgetByName<Widget>(row, "operateBtn")->setTouchEnabled(false);
    // The replay button takes its own touch, so the row never hears it, whatever the
    // row's own touch rules are.
    auto replay = seekWidgetByName<Button>(row, kReplayButton);
    // A round without a usable id, or one marked as having no replay, gets neither a visible nor a
    // touchable button.
    const std::optional<int64_t> actionId = replayableRound(model.record);
    replay->setVisible(actionId.has_value());
    replay->setTouchEnabled(actionId.has_value());
    if (actionId) {
        replay->addClickEventListener(
            withWeak(this, [actionId = *actionId](ActionRecordLayer& screen, Widget&) {
                screen.askReplay(actionId);
            }));
    }
    // The record is copied into the handler, because the page model it came from is gone when
    // addRows returns, long before a tap.
    if (state.tap != RowTap::none) {
        row->addClickEventListener(withWeak(
            this, [tap = state.tap, record = model.record](ActionRecordLayer& screen, Widget&) {
                screen.rowTapped(tap, record);
            }));
    }
    placePicture(row, model.doll);
}

// Puts a panel of the fitted size into the row's frame and gives it to the download as the target.
// Size and place are set beforehand, so they do not depend on when the image comes.
void ActionRecordLayer::placePicture(const WidgetPtr& row, const CatalogueDoll& doll) {
    auto frame = seekWidgetByName<Panel>(row, "itemImagePanel");
    // The fitted picture may be larger than its frame; clipping cuts off what hangs over.
    frame->setClippingEnabled(true);
    const Size frameSize = frame->contentSize();
    const Size size = fittedPictureSize(frameSize, doll.imgDetail);
    auto picture = Panel::create();
    picture->setName(kPictureName);
    picture->setContentSize(size);
    picture->setPosition(centredPicturePosition(frameSize, size));
    frame->addChild(picture);
    downImageUtils(context_, doll.itemImg + ".png", picture);
}

// Opens the form as a child of this screen, handing it the whole record. Only rows with a tap
// other than none get here, as fillRow binds no handler for the rest.
void ActionRecordLayer::rowTapped(RowTap tap, const json& record) {
    clickButtonEffect(context_);
    if (tap == RowTap::shipmentInfo)
        openChild(context_.screens().makeForRecord(kPostScreen, context_, record), kPostZOrder);
    else if (tap == RowTap::appeal)
        openChild(context_.screens().makeForRecord(kAppealScreen, context_, record), 0);
    addCoverLayerWithDelayTime(context_, self(), kTouchCoverTime);
}

// replayReceiver_ doubles as the busy flag: it is set before the request goes out and cleared on
// success, on failure, and when the request could not be started. Any exit that left it set would
// make every later tap return at the first check.
void ActionRecordLayer::askReplay(int64_t actionId) {
    if (replayReceiver_)
        return;  // the replay asked for first is still coming
    clickButtonEffect(context_);
    auto receiver = std::make_shared<ReplayDao::Receiver>();
    receiver->queryRoundReplayFinish = [this](const std::string& reply) { replayArrived(reply); };
    // The request layer has shown the server's words; the next tap may ask again.
    receiver->queryRoundReplayFail = [this](const std::string&) { replayReceiver_.reset(); };
    replayReceiver_ = receiver;
    replayDao_.setCallback(receiver);
    // A false return means no request is under way, so the flag is taken back at once.
    if (!replayDao_.queryRoundReplay(actionId))
        replayReceiver_.reset();
}

// The flag is cleared before the reply is read, so a reply without a replay object still lets the
// player ask again.
void ActionRecordLayer::replayArrived(const std::string& reply) {
    replayReceiver_.reset();
    if (const std::optional<std::string> param = replayParam(reply))
        sendNativeCommand(context_.native(), kPlayReplayCommand, *param);
    else
        showHud(context_, "回放无法播放", "FAILURE");
}

// Builds the order from the bar's text, ids and records as addRows last stored them. If no form is
// made, nothing opens.
void ActionRecordLayer::ship() {
    clickButtonEffect(context_);
    addAnalyzeTimes(context_, "DoShipping");
    const json order = senddoll::shipmentRecord({shipText_, actionIdList_}, heldRecords_);
    NodePtr form = context_.screens().makeForRecord(kShipScreen, context_, order);
    if (form)
        openScreen(form, Slide::Right);
    addCoverLayerWithDelayTime(context_, self(), kTouchCoverTime);
}

// A null screen is passed over, so a form that could not be made leaves the list as it is.
void ActionRecordLayer::openChild(const NodePtr& screen, int zOrder) {
    if (screen)
        addChild(screen, zOrder);
}

void ActionRecordLayer::close() {
    closeWith(Slide::Up);
}

void ActionRecordLayer::cleanup() {
    // The scene is cleaned up last when the run ends, after the context has gone.
    if (contextAlive())
        clearTextureNextFrame(context_);
    // The base cleanup runs in either case, with or without a living context.
    Screen::cleanup();
}

}  // namespace pelora
