#include "src/app/views/DollUser/DepositRecord/DepositRecordLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/ScrollManager.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollUser/DepositRecord/DepositRecordRules.h"

namespace pelora {

namespace {

// More rows than a page of 20 ever holds; a reply that sends more is cut here.
constexpr size_t kMaxRowsPerPage = 200;

}  // namespace

std::shared_ptr<DepositRecordLayer> DepositRecordLayer::create(AppContext& context) {
    auto screen = std::make_shared<DepositRecordLayer>(context);
    // Kept out of the constructor because the bindings made there need a shared pointer to own the
    // screen already.
    screen->build();
    return screen;
}

DepositRecordLayer::DepositRecordLayer(AppContext& context)
    : Screen(context, kName), dao_(context.daoEnvironment()) {}

DepositRecordLayer::~DepositRecordLayer() = default;

void DepositRecordLayer::build() {
    root_ = mountLayout(kLayout);
    auto backButton = seekWidgetByName<Button>(root_, "backBtn");
    list_ = seekWidgetByName<ScrollView>(root_, "recordLV");
    template_ = seekWidgetByName<Panel>(root_, "Panel_temp");
    emptyPicture_ = seekWidgetByName<Widget>(root_, "Image_none");
    auto date = seekWidgetByName<Text>(template_, "Deposit_time");
    seekWidgetByName<Text>(template_, "cry_count");
    seekWidgetByName<Text>(template_, "Deposit_name");

    applyThemeColor(*date, "dateTextColor", kLayout);
    template_->removeFromParent(false);
    emptyPicture_->setVisible(false);
    list_->setScrollBarEnabled(false);
    list_->setBounceEnabled(true);

    backButton->addClickEventListener(withWeak(this, [](DepositRecordLayer& screen, Widget&) {
        // The page is still under the finger while it leaves: one click, one close.
        if (screen.closing())
            return;
        clickButtonEffect(screen.context_);
        screen.close();
    }));

    loader_ = scrollManager::create(
        context_, list_, bindWeak(this, &DepositRecordLayer::queryPage),
        [](const std::vector<ItemEntry>& items, int index) { return stackItem(items, index); });
    addChild(loader_);
    loader_->queryNextPage();
}

void DepositRecordLayer::queryPage(const PageTicket& ticket) {
    // A new query hides the picture an earlier empty page may have left.
    emptyPicture_->setVisible(false);
    // A receiver per page: one still on its way for a list emptied since reaches nobody.
    receiver_ = std::make_shared<OtherDao::Receiver>();
    // The ticket is captured by value, so each reply carries the page it was asked for, even if
    // another query has started since.
    receiver_->queryRecordsFinish = [this, ticket](const std::string& reply) {
        pageArrived(ticket, reply);
    };
    receiver_->queryRecordsFail = [this](const std::string& reply) { pageRefused(reply); };
    dao_.setCallback(receiver_);
    dao_.depositRecordQuery(ticket.pageNum);
}

void DepositRecordLayer::pageArrived(const PageTicket& ticket, const std::string& reply) {
    // A missing `hasNextPage` is passed on as unset, not as false, and the loader decides what
    // that means.
    const RecordsPageReply page = readRecordsPage(reply, "scoreDetails");
    if (!loader_->queryFinish(ticket, page.hasNextPage))
        return;
    if (page.list.empty()) {
        // Also over rows already listed: the user sees that this page brought nothing.
        emptyPicture_->setVisible(true);
        return;
    }
    size_t count = 0;
    for (const nlohmann::json& record : page.list) {
        // The count goes up before the test, so row 200 is still added and record 201 ends the
        // loop.
        if (++count > kMaxRowsPerPage)
            break;
        const DepositRow model = depositRow(record);
        // Each record gets its own copy, and the names are looked up inside that copy, so the
        // template's texts stay untouched.
        WidgetPtr row = std::dynamic_pointer_cast<Widget>(template_->clone());
        row->setVisible(true);
        seekWidgetByName<Text>(row, "cry_count")->setString(model.amount);
        seekWidgetByName<Text>(row, "Deposit_time")->setString(model.date);
        seekWidgetByName<Text>(row, "Deposit_name")->setString(model.label);
        loader_->insertItem(row);
    }
}

void DepositRecordLayer::pageRefused(const std::string& reply) {
    // A reply with no usable message shows nothing.
    if (auto text = refusalText(reply))
        showHud(context_, *text, "FAILURE");
}

void DepositRecordLayer::close() {
    closeWith(Slide::Up);
}

void DepositRecordLayer::cleanup() {
    // The scene is cleaned up last when the run ends, after the context has gone.
    if (contextAlive())
        clearTextureNextFrame(context_);
    Screen::cleanup();
}

}  // namespace pelora
