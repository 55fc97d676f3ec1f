/*
 * Lets the player choose or type a request line, then turns it into a shared link to a payment
 * page. A bubble or the text entry sets requestText_, send opens the share panel, and a share
 * button stores platform_ and asks the server for an order. The reply comes back through receiver_
 * to orderCreated, which joins the stored platform and text with the new order and hands them to
 * the native side. platform_ is therefore the sign that a share is still waiting for its reply.
 */
#include "src/app/views/DollUser/PayAnother/PayAnotherLayer.h"

#include "native/NativeBridge.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/TextEntry.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollUser/PayAnother/PayAnotherRules.h"

namespace pelora {

namespace {

// Both slides of the share panel carry this tag, so that starting one can stop the other.
constexpr int kShareMoveTag = 6301;

}  // namespace

std::shared_ptr<PayAnotherLayer> PayAnotherLayer::create(AppContext& context) {
    auto layer = std::make_shared<PayAnotherLayer>(context);
    layer->build();
    return layer;
}

PayAnotherLayer::PayAnotherLayer(AppContext& context)
    : Screen(context, kName), otherDao_(context.daoEnvironment()) {}

PayAnotherLayer::~PayAnotherLayer() = default;

void PayAnotherLayer::build() {
    // The screen owns the receiver, so a reply after it has gone reaches no one.
    receiver_ = std::make_shared<OtherDao::Receiver>();
    receiver_->createDollPayOtherFinish = bindWeak(this, &PayAnotherLayer::orderCreated);
    receiver_->createDollPayOtherFail = bindWeak(this, &PayAnotherLayer::orderFailed);
    otherDao_.setCallback(receiver_);
    requestText_.clear();
    platform_.clear();

    WidgetPtr root = mountLayout(kLayout);

    auto base = seekWidgetByName<Widget>(root, "basePanel");
    linesPanel_ = seekWidgetByName<Widget>(base, "textContentPanel");
    bubbleTemplate_ = seekWidgetByName<Widget>(linesPanel_, "textPanelCopy");
    auto templateText = seekWidgetByName<Text>(bubbleTemplate_, "textText");
    // Looked up only so that a template without it fails here; addBubble finds the background
    // again in each clone.
    seekWidgetByName<Widget>(bubbleTemplate_, "textBg");
    input_ = seekWidgetByName<Text>(base, "inputCode");
    auto closeButton = seekWidgetByName<Button>(base, "closeBtn");
    auto sendButton = seekWidgetByName<Button>(base, "sendButton");
    loadingPanel_ = seekWidgetByName<Widget>(base, "loadingPanel");
    auto loadingImage = seekWidgetByName<Widget>(loadingPanel_, "loadingImage");
    sharePanel_ = seekWidgetByName<Panel>(base, "sharePanel");

    // The template is only a pattern for the bubbles; it is kept, off the screen, until
    // the screen goes.
    bubbleTemplate_->removeFromParent();

    loadingPanel_->setVisible(false);
    // The picture turns from the start and for as long as the screen lives; showing or hiding its
    // panel is all that marks a request under way.
    loadingImage->runAction(RepeatForever::create(RotateBy::create(kSpinSeconds, 360)));
    sharePanel_->setVisible(false);
    sharePanel_->setPosition(0, kShareHiddenY);

    applyThemeColor(*input_, "inputTextColor", kName);
    applyThemeColor(*sendButton, "buttonTextColor", kName);
    // The colour goes on the template before the loop below clones it, so that each bubble carries
    // it.
    applyThemeColor(*templateText, "contentTextColor", kName);

    for (const payanother::ReadyLine& line : payanother::kReadyLines)
        addBubble(line.text, line.x, line.y);
    setRequestText({});

    input_->setTouchEnabled(true);
    input_->addClickEventListener(
        withWeak(this, [](PayAnotherLayer& layer, Widget&) { layer.typeLine(); }));
    sendButton->addClickEventListener(withWeak(this, [](PayAnotherLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.send();
    }));
    closeButton->addClickEventListener(withWeak(this, [](PayAnotherLayer& layer, Widget&) {
        clickButtonEffect(layer.context_);
        layer.close();
    }));
    // A tap on the panel itself, outside its buttons, slides it away again.
    sharePanel_->setTouchEnabled(true);
    sharePanel_->addClickEventListener(
        withWeak(this, [](PayAnotherLayer& layer, Widget&) { layer.closeSharePanel(); }));
    for (const payanother::ShareTarget& target : payanother::kShareTargets) {
        seekWidgetByName<Button>(sharePanel_, target.button)
            ->addClickEventListener(
                withWeak(this, [platform = target.platform](PayAnotherLayer& layer, Widget&) {
                    clickButtonEffect(layer.context_);
                    layer.choosePlatform(platform);
                }));
    }
}

void PayAnotherLayer::addBubble(std::string_view line, float x, float y) {
    auto bubble = std::static_pointer_cast<Widget>(bubbleTemplate_->clone());
    auto text = seekWidgetByName<Text>(bubble, "textText");
    auto background = seekWidgetByName<Widget>(bubble, "textBg");
    text->setString(std::string(line));
    const Size size{text->textSize().width + payanother::kBubblePadding, payanother::kBubbleHeight};
    background->setContentSize(size);
    bubble->setContentSize(size);
    text->setPosition(size.width / 2, size.height / 2);
    bubble->setPosition(x, y);
    background->setTouchEnabled(true);
    // The handler keeps its own copy of the line, as the view passed in need not outlive this
    // call.
    background->addClickEventListener(
        withWeak(this, [text = std::string(line)](PayAnotherLayer& layer, Widget&) {
            layer.setRequestText(text);
        }));
    linesPanel_->addChild(bubble);
}

// The placeholder goes to the field alone. requestText_ stays empty behind it, which is what send
// tests, so the prompt itself can't be sent as a request.
void PayAnotherLayer::setRequestText(const std::string& text) {
    requestText_ = text;
    input_->setString(text.empty() ? std::string(payanother::kPlaceholder) : text);
}

void PayAnotherLayer::typeLine() {
    openTextEntry(context_, {payanother::kTextLimit, std::string(payanother::kPlaceholder)},
                  weakFrom(this), bindWeak(this, &PayAnotherLayer::setRequestText));
}

void PayAnotherLayer::send() {
    if (requestText_.empty()) {
        showHud(context_, "邀请内容不能为空哟", "FAILURE");
        return;
    }
    openSharePanel();
}

void PayAnotherLayer::openSharePanel() {
    // A closing slide may still be running; left alone, it would go on moving the panel down and
    // then hide it.
    sharePanel_->stopActionByTag(kShareMoveTag);
    sharePanel_->setPosition(0, kShareHiddenY);
    sharePanel_->setVisible(true);
    auto move = MoveTo::create(kTransitionTime, {0, 0});
    move->setTag(kShareMoveTag);
    sharePanel_->runAction(move);
}

void PayAnotherLayer::closeSharePanel() {
    sharePanel_->stopActionByTag(kShareMoveTag);
    // Hide comes after the move in the sequence, so the panel stays visible until it has slid out.
    // openSharePanel makes it visible again.
    auto move =
        Sequence::create({MoveTo::create(kTransitionTime, {0, kShareHiddenY}), Hide::create()});
    move->setTag(kShareMoveTag);
    sharePanel_->runAction(move);
}

// The platform is kept in a member because the link can be built only when the reply brings the
// order.
void PayAnotherLayer::choosePlatform(std::string_view platform) {
    platform_ = std::string(platform);
    otherDao_.createDollPayOther(requestText_);
    loadingPanel_->setVisible(true);
}

void PayAnotherLayer::orderCreated(const std::string& reply) {
    loadingPanel_->setVisible(false);
    // No share is waiting, for instance when a second reply comes after the first was already
    // shared.
    if (platform_.empty())
        return;
    const std::optional<std::string> payOrder = payanother::payOrderOf(reply);
    if (!payOrder) {
        // A page without an order would be a dead link: nothing is shared.
        orderFailed(reply);
        return;
    }
    // The order comes from the reply, while the host and the user id are read now, when the link
    // is built.
    const std::string url = payanother::payOtherUrl(
        context_.session().shareHost(), context_.preferences().getString("userId"), *payOrder);
    sendNativeCommand(context_.native(), "SHARE_SNS",
                      payanother::shareParam(platform_, requestText_, url));
    // Cleared once the share is handed over, so that a further reply doesn't share again.
    platform_.clear();
    closeSharePanel();
}

// The share panel and the request text are left as they are, so the player can tap a platform
// again.
void PayAnotherLayer::orderFailed(const std::string&) {
    loadingPanel_->setVisible(false);
    showHud(context_, "无法连接服务器", "FAILURE");
}

void PayAnotherLayer::close() {
    // A second tap during the slide would start a second removal.
    closeWith(Slide::Up);
}

// The template was taken out of the tree in build, so this member has to let go of it; the base
// class does the rest.
void PayAnotherLayer::cleanup() {
    bubbleTemplate_.reset();
    Screen::cleanup();
}

}  // namespace pelora
