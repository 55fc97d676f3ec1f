/*
 * Takes a complaint with an optional phone and QQ number and files it as one report. build
 * remembers each field's prompt and makes the panels tappable; a tap on a field goes through enter
 * to the text entry, whose result comes back to show. submit checks the complaint and sends what
 * the fields hold through dao_. Acceptance closes the form by a notification to the settings,
 * while a failure leaves it open with its words kept.
 */
#include "src/app/views/DollSetting/Suggest/SuggestLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "src/app/dao/BareNumber.h"
#include "src/app/views/DollSetting/Setting/SettingLayer.h"
#include "src/app/views/DollSetting/Suggest/SuggestRules.h"

namespace pelora {

std::shared_ptr<SuggestLayer> SuggestLayer::create(AppContext& context) {
    auto form = std::make_shared<SuggestLayer>(context);
    form->build();
    return form;
}

SuggestLayer::SuggestLayer(AppContext& context)
    : Screen(context, kName), dao_(context.daoEnvironment()) {}

SuggestLayer::~SuggestLayer() = default;

void SuggestLayer::build() {
    // The settings' scale applies: the page is laid out in its units.
    WidgetPtr root = mountLayout(kLayout, Fit::Parent);
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    auto suggestPanel = seekWidgetByName<Widget>(base, "suggestPanel");
    auto emailPanel = seekWidgetByName<Widget>(base, "emailPanel");
    auto qqPanel = seekWidgetByName<Widget>(base, "qqPanel");
    auto uploadPanel = seekWidgetByName<Widget>(base, "uploadPanel");
    buttonText_ = seekWidgetByName<Text>(uploadPanel, "Text_1");
    tipImage_ = seekWidgetByName<Widget>(suggestPanel, "tipImage");

    // Ties each field to the panel that shows it; the phone number sits in emailPanel.
    const std::pair<Field*, std::shared_ptr<Widget>> fields[] = {
        {&complaint_, suggestPanel}, {&phone_, emailPanel}, {&qq_, qqPanel}};
    for (const auto& [field, panel] : fields) {
        field->text = seekWidgetByName<Text>(panel, "tipText");
        // The prompt and its colour are read from the layout before anything is typed, because
        // show overwrites both and needs them to restore an emptied field.
        field->prompt = field->text->string();
        field->promptColour = field->text->textColor();
    }
    applyTheme();

    receiver_ = std::make_shared<OtherDao::Receiver>();
    receiver_->addAccusationFinish = withWeak(this, [](SuggestLayer& form, const std::string&) {
        showHud(form.context_, kAcceptedToast, "SUCCESS");
        // The settings listen for this name and slide the form away, so the toast is raised first,
        // while the form is still there.
        form.context_.notifications().postObserver(SettingLayer::kCloseName);
    });
    receiver_->addAccusationFailed = withWeak(this, [](SuggestLayer& form, const std::string&) {
        showHud(form.context_, kFailedToast, "FAILURE");
    });
    dao_.setCallback(receiver_);

    // The action gets the form as its argument instead of capturing it, so it runs only on the
    // form the weak handle yields.
    auto on = [this](const std::shared_ptr<Widget>& widget, auto action) {
        widget->setTouchEnabled(true);
        widget->addClickEventListener(withWeak(this, [action](SuggestLayer& form, Widget&) {
            clickButtonEffect(form.context_);
            action(form);
        }));
    };
    on(suggestPanel,
       [](SuggestLayer& form) { form.enter(&SuggestLayer::complaint_, "请输入建议"); });
    on(emailPanel, [](SuggestLayer& form) { form.enter(&SuggestLayer::phone_, "请输入手机号"); });
    on(qqPanel, [](SuggestLayer& form) { form.enter(&SuggestLayer::qq_, "请输入QQ"); });
    on(uploadPanel, [](SuggestLayer& form) { form.submit(); });
}

void SuggestLayer::applyTheme() {
    applyThemeColor(*buttonText_, "buttonTextColor", kLayout);
    inputColour_ = themeColor("inputTextColor", kLayout);
}

// The field is passed as a pointer to member: the callback applies it to the form it is given and
// holds no address inside the form while the entry is open.
void SuggestLayer::enter(Field SuggestLayer::*field, const char* title) {
    openTextEntry(context_, {kTextLimit, title}, weakFrom(this),
                  withWeak(this, [field](SuggestLayer& form, const std::string& text) {
                      form.show(form.*field, text);
                  }));
}

void SuggestLayer::show(Field& field, const std::string& typed) {
    // The typed text is kept apart from the text on screen, so a prompt is never sent as if the
    // player had written it.
    field.typed = typed;
    // An emptied field shows its prompt again, and the complaint its hint.
    if (typed.empty()) {
        field.text->setString(field.prompt);
        field.text->setTextColor(field.promptColour);
    } else {
        field.text->setString(typed);
        // Without an inputTextColor in the theme the text keeps the colour it has.
        if (inputColour_)
            field.text->setTextColor(*inputColour_);
    }
    // The fields are told apart by address; only the complaint has a hint image.
    if (&field == &complaint_)
        tipImage_->setVisible(typed.empty());
}

void SuggestLayer::submit() {
    // Only the complaint can stop the sending; the other two fields are never a reason to refuse.
    if (auto problem = suggest::complaintProblem(complaint_.typed)) {
        showHud(context_, *problem, "FAILURE");
        return;
    }
    // Every tap files one report: the player may mean to send the same words twice.
    const std::optional<int64_t> phone = suggest::phoneToSend(phone_.typed);
    const std::optional<std::string> qq = suggest::qqToSend(qq_.typed);
    // A phone or QQ number that yields no value is sent as an empty one, so the report still goes
    // out.
    dao_.addAccusation(complaint_.typed, std::nullopt, suggest::kForeignType, qq.value_or(""),
                       phone ? BareNumber(*phone) : BareNumber(""), std::nullopt);
}

}  // namespace pelora
