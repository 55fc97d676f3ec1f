/*
 * Runs the appeal form: it collects a phone number and a reason, checks them, and sends them with
 * the record's id as one accusation. create() is the way in, because build() finds the widgets and
 * wires the taps that every later step relies on. A claim button leads to submit(), which hands
 * the sending to an AppealRequest node and then slides the form away without waiting for the
 * reply. submit() and close() share leaving_, so whichever exit starts first is the one that runs.
 * The request owns its dao and receiver, and its reply handlers never touch the form.
 */
#include "src/app/views/DollUser/AppealConfirm/AppealConfirm.h"

#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "src/app/common/Transitions.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/dao/OtherDao.h"
#include "src/app/views/DollUser/AppealConfirm/AppealRules.h"
#include "src/app/views/DollUser/RecordsRefresh.h"

namespace pelora {

namespace {

constexpr float kLayoutHeight = 667.0f;
// Passed to the text entry as its limit; 11 characters are just enough for the longest phone the
// rules accept, 99999999999.
constexpr int kPhoneLimit = 11;
constexpr int kReasonLimit = 100;

// One appeal on its way. It hangs on a node that outlives the form and takes itself away
// once the reply has been heard; what the reply does needs only the context.
class AppealRequest : public Node {
  public:
    explicit AppealRequest(AppContext& context)
        : context_(context), dao_(context.daoEnvironment()) {}

    // Expects to hang on its host already, because every outcome ends in removeFromParent(): an
    // accepted reply, a failed one, or a call that could not be made.
    void send(const std::string& reason, const BareNumber& recordId, const BareNumber& phone,
              int accType) {
        setName("AppealRequest");
        receiver_ = std::make_shared<OtherDao::Receiver>();
        receiver_->addAccusationFinish = withWeak(this, [](AppealRequest& request, const auto&) {
            showHud(request.context_, AppealConfirm::kAcceptedToast, "SUCCESS");
            request.context_.notifications().postObserver(kReloadActionRecord);
            // Removal comes last: once submit() has returned, the host may hold the only lasting
            // reference to this node.
            request.removeFromParent();
        });
        receiver_->addAccusationFailed = withWeak(this, [](AppealRequest& request, const auto&) {
            showHud(request.context_, AppealConfirm::kFailedToast, "FAILURE");
            request.removeFromParent();
        });
        // The receiver is in place before the call goes out, so a reply has somewhere to land.
        dao_.setCallback(receiver_);
        // A false return means no reply is waited for, so the node must take itself away here or
        // it would stay on the host.
        if (!dao_.addAccusation(reason, recordId, "APPEAL", "", phone, accType))
            removeFromParent();
    }

  private:
    AppContext& context_;
    OtherDao dao_;
    std::shared_ptr<OtherDao::Receiver> receiver_;
};

}  // namespace

// Building is a separate step after make_shared, since the weak handlers made in build() need an
// object that a shared_ptr already owns.
std::shared_ptr<AppealConfirm> AppealConfirm::create(AppContext& context, std::string recordId) {
    auto form = std::make_shared<AppealConfirm>(context, std::move(recordId));
    form->build();
    return form;
}

AppealConfirm::AppealConfirm(AppContext& context, std::string recordId)
    : Screen(context, kName), recordId_(std::move(recordId)) {}

AppealConfirm::~AppealConfirm() = default;

void AppealConfirm::build() {
    WidgetPtr root = mountLayout(kLayout);
    panelRoot_ = seekWidgetByName<Widget>(root, "Panel_root");
    seekWidgetByName<Widget>(root, "Panel_view1")->setVisible(false);
    auto form = seekWidgetByName<Widget>(root, "Panel_view2");
    // The result is dropped on purpose: the lookup only makes a layout without this panel fail
    // here, while the form is being built.
    seekWidgetByName<Widget>(form, "Panel_act2");
    phoneText_ = seekWidgetByName<Text>(form, "Text_enter_phone");
    reasonText_ = seekWidgetByName<Text>(form, "Text_enter");
    applyTheme(root);

    // Captures form by reference, which holds only because the helper is used up within build();
    // the click handlers themselves keep just the action and a weak reference to the form.
    auto on = [this, &form](const char* name, auto action) {
        auto widget = seekWidgetByName<Widget>(form, name);
        widget->setTouchEnabled(true);
        widget->addClickEventListener(withWeak(this, [action](AppealConfirm& self, Widget&) {
            clickButtonEffect(self.context_);
            action(self);
        }));
    };
    on("Image_phonebg", [](AppealConfirm& self) { self.enterPhone(); });
    on("Button_enter", [](AppealConfirm& self) { self.enterReason(); });
    on("Button_wawa", [](AppealConfirm& self) { self.submit(appeal::kDollAccType); });
    on("Button_gold", [](AppealConfirm& self) { self.submit(appeal::kCoinsAccType); });
    on("Button_closedlg", [](AppealConfirm& self) { self.close(); });

    // The panel starts one layout width to the right and moves back by the same width, so it comes
    // to rest exactly where the layout put it.
    const Vec2 at = panelRoot_->position();
    panelRoot_->setPosition({at.x + kLayoutWidth, at.y});
    panelRoot_->runAction(EaseSineOut::create(MoveBy::create(kTransitionTime, {-kLayoutWidth, 0})));
}

// Needs phoneText_ and reasonText_ to be set already. A colour the theme does not define leaves
// the layout's own colour in place.
void AppealConfirm::applyTheme(const std::shared_ptr<Widget>& root) {
    applyThemeColor(*seekWidgetByName<Text>(root, "Text_enter1"), "contentTextColor", kLayout);
    if (auto colour = themeColor("inputTextColor", kLayout)) {
        phoneText_->setTextColor(*colour);
        reasonText_->setTextColor(*colour);
    }
    if (auto colour = themeColor("buttonTextColor", kLayout)) {
        seekWidgetByName<Text>(root, "Text_1")->setTextColor(*colour);
        seekWidgetByName<Text>(root, "Text_1_0")->setTextColor(*colour);
    }
}

// The phone is kept nowhere but in the label, and submit() reads it back from there.
void AppealConfirm::enterPhone() {
    openTextEntry(context_, {kPhoneLimit, "请输入您的手机"}, weakFrom(this),
                  withWeak(this, [](AppealConfirm& self, const std::string& text) {
                      self.phoneText_->setString(text);
                  }));
}

// The reason is stored apart from its label, so the text the layout shows before the first entry
// is never taken for a reason: until then reason_ is empty.
void AppealConfirm::enterReason() {
    openTextEntry(context_, {kReasonLimit, "请输入您的问题"}, weakFrom(this),
                  withWeak(this, [](AppealConfirm& self, const std::string& text) {
                      self.reason_ = text;
                      self.reasonText_->setString(text);
                  }));
}

void AppealConfirm::submit(int accType) {
    // The form is already on its way out: a second tap must not file a second appeal.
    if (leaving_)
        return;
    const std::string phone = phoneText_->string();
    // A problem keeps the form open with leaving_ still false, so the user can correct the entry
    // and tap again.
    if (auto problem = appeal::appealProblem(reason_, phone)) {
        showHud(context_, *problem, "FAILURE");
        return;
    }
    std::shared_ptr<Node> host = context_.session().mainLayer();
    if (!host)
        host = context_.director().runningScenePtr();
    // This local reference keeps the request alive through send(), even when send() removes it
    // from the host straight away.
    auto request = std::make_shared<AppealRequest>(context_);
    if (host)
        host->addChild(request);
    request->send(reason_, BareNumber(recordId_), BareNumber(phone), accType);
    leave();
}

// Sets leaving_ before the slide starts, so taps during the transition find the form already
// closed to them. The form is removed only after the move has finished.
void AppealConfirm::leave() {
    leaving_ = true;
    panelRoot_->runAction(Sequence::create(
        {EaseSineIn::create(MoveBy::create(kTransitionTime, {0, kLayoutHeight})),
         CallFunc::create(withWeak(this, [](AppealConfirm& self) { self.removeFromParent(); }))}));
}

// Leaves sideways, back the way the form came in, and files nothing. Because it sets leaving_ too,
// a claim tapped during this slide is ignored.
void AppealConfirm::close() {
    if (leaving_)
        return;
    leaving_ = true;
    panelRoot_->runAction(Sequence::create(
        {EaseSineOut::create(MoveBy::create(kTransitionTime, {kLayoutWidth, 0})),
         CallFunc::create(withWeak(this, [](AppealConfirm& self) { self.removeFromParent(); }))}));
}

}  // namespace pelora
