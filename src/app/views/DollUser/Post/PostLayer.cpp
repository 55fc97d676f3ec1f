/*
 * Shows the shipment details of one record and opens the courier's page or the help page from
 * them. build sends the query and shows the layout's own text until sendInfoArrived replaces it
 * and stores expressId_ for the courier's address. showContent splits a text into one widget per
 * line, shortens the long ones until they fit the card and places them downwards. The hidden
 * content_ is the pattern for those widgets, marks where the column starts and keeps the whole
 * text.
 */
#include "src/app/views/DollUser/Post/PostLayer.h"

#include <algorithm>
#include <ctime>

#include "platform/scene/Director.h"
#include "platform/storage/JsonReader.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WebView.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "src/app/views/DollUser/Post/PostRules.h"
#include "src/app/views/DollUser/PostQuestion/PostQuestionLayer.h"

namespace pelora {

namespace {

// The window width at which the layout is shown unscaled; a window 750 wide doubles it.
constexpr float kLayoutWidth = 375.0f;

}  // namespace

std::shared_ptr<PostLayer> PostLayer::create(AppContext& context, std::string recordId) {
    auto screen = std::make_shared<PostLayer>(context, std::move(recordId));
    screen->build();
    return screen;
}

PostLayer::PostLayer(AppContext& context, std::string recordId)
    : context_(context), recordId_(std::move(recordId)), otherDao_(context.daoEnvironment()) {}

PostLayer::~PostLayer() = default;

void PostLayer::build() {
    setName(kName);
    const Size win = context_.director().winSize();
    setContentSize(win);
    addChild(makePageCover(context_));

    receiver_ = std::make_shared<OtherDao::Receiver>();
    receiver_->querySendInfoFinish = [this](const std::string& reply) { sendInfoArrived(reply); };
    otherDao_.setCallback(receiver_);
    otherDao_.querySendInfo(recordId_);

    WidgetPtr root = context_.loadLayout(kLayout);
    root->setScale(win.width / kLayoutWidth);
    addChild(root);
    panelRoot_ = seekWidgetByName<Widget>(root, "Panel_root");
    content_ = seekWidgetByName<Text>(root, "Text_content");
    content_->setVisible(false);
    showContent(content_->string());
    if (context_.hasMainDataManager()) {
        const MainDataManager& theme = context_.mainDataManager();
        if (auto colour = theme.colorFromViewInfo("buttonTextColor", kLayout))
            seekWidgetByName<Text>(root, "Text_28")->setTextColor(*colour);
        if (auto colour = theme.colorFromViewInfo("qaTextColor", kLayout))
            seekWidgetByName<Text>(root, "Text_30")->setTextColor(*colour);
    }

    // root is captured by reference, which holds because this helper is called only within build.
    // The click handlers it installs keep just the method to call.
    auto on = [this, &root](const char* name, void (PostLayer::*action)()) {
        seekWidgetByName<Widget>(root, name)
            ->addClickEventListener(withWeak(this, [action](PostLayer& screen, Widget&) {
                clickButtonEffect(screen.context_);
                (screen.*action)();
            }));
    };
    on("Button_close", &PostLayer::close);
    on("Button_ok", &PostLayer::openCourierPage);
    on("Button_question", &PostLayer::openQuestions);

    slidePageIn(panelRoot_);
}

void PostLayer::sendInfoArrived(const std::string& reply) {
    const nlohmann::json details = readJson(reply);
    // Kept for openCourierPage, which passes an empty id if it's opened before a reply has come.
    expressId_ = post::expressIdOf(details);
    showContent(post::sendInfoText(details, static_cast<int64_t>(std::time(nullptr))));
}

void PostLayer::showContent(std::string text) {
    for (const std::shared_ptr<Text>& line : lines_)
        line->removeFromParent();
    lines_.clear();
    std::vector<std::string> details;
    size_t start = 0;
    // With "<=" an empty text still gives one empty line, so lines_ is never empty below. "a\nb"
    // has size 3: the starts are 0 and 2, and the next one, 4, ends the loop.
    while (start <= text.size()) {
        // When no newline is left, find returns the largest size_t and min turns it into the end
        // of the text.
        const size_t end = std::min(text.find('\n', start), text.size());
        auto line = std::dynamic_pointer_cast<Text>(content_->clone());
        line->setName("Text_line");
        // The clone comes from a hidden widget and has to be shown.
        line->setVisible(true);
        details.push_back(text.substr(start, end - start));
        line->setStringWithinLines(details.back(), kMaxLinesOfADetail);
        lines_.push_back(line);
        start = end + 1;
    }
    // The text's anchor is its top left: its position is the column's top.
    const float top = content_->positionY();
    const float room = top - kBottomPadding;
    // The card holds every detail only while each keeps to a few lines: an address or a name
    // as long as the server takes would run past its foot, so the detail with the most lines
    // gives one up, cut with "…", until all of them fit (one line each at the least).
    auto heights = [this] {
        // Measured anew at each call, since cutting a detail changes its height.
        std::vector<float> out;
        for (const std::shared_ptr<Text>& line : lines_)
            out.push_back(line->textSize().height);
        return out;
    };
    // Each pass takes one line from the longest detail, the first of equals. Line counts of 1, 3,
    // 2 go to 1, 2, 2, then 1, 1, 2, then 1, 1, 1, stopping as soon as the heights fit. The gaps
    // are not in the total; lineTops gets the room to settle them.
    for (;;) {
        std::vector<float> h = heights();
        float total = 0;
        for (float one : h)
            total += one;
        size_t longest = 0;
        for (size_t i = 1; i < lines_.size(); ++i) {
            if (lines_[i]->lineCount() > lines_[longest]->lineCount())
                longest = i;
        }
        if (total <= room || lines_[longest]->lineCount() <= 1)
            break;
        // Cut from the whole detail, not from the widget's text, which may already be shortened.
        lines_[longest]->setStringWithinLines(details[longest], lines_[longest]->lineCount() - 1);
    }
    const std::vector<float> tops = post::lineTops(heights(), kLineGap, room);
    for (size_t i = 0; i < lines_.size(); ++i) {
        // Offsets run down from the column's top while y runs up, hence the subtraction: a top of
        // 300 and an offset of 40 give 260.
        lines_[i]->setPosition({content_->positionX(), top - tops[i]});
        content_->parent()->addChild(lines_[i]);
    }
    content_->setString(std::move(text));
}

void PostLayer::openCourierPage() {
    // One page is enough: a second tap would only stack the same page again.
    if (webView_)
        return;
    const Size visible = context_.director().visibleSize();
    const Vec2 origin = context_.director().visibleOrigin();
    webView_ = WebView::create();
    webView_->setContentSize({visible.width, visible.height - kWebViewTopMargin});
    webView_->setAnchorPoint({0.5f, 0.5f});
    // Lowering the centre by half the margin leaves all of it free at the top. With a visible
    // height of 800 and an origin of 0, the view is 660 high, centred at 330, and reaches from 0
    // to 660.
    webView_->setPosition(
        {origin.x + visible.width / 2, origin.y + visible.height / 2 - kWebViewTopMargin / 2});
    webView_->setScalesPageToFit(true);
    addChild(webView_);
    webView_->loadURL(post::courierPageUrl(context_.session().courierUrl(), expressId_));
}

void PostLayer::openQuestions() {
    addChild(PostQuestionLayer::create(context_), kQuestionZOrder);
}

void PostLayer::close() {
    if (closing_)
        return;
    closing_ = true;
    // The screen leaves its parent only when the slide ends; closing_ keeps a second tap from
    // starting another slide meanwhile.
    slidePageOut(panelRoot_, withWeak(this, [](PostLayer& screen) { screen.removeFromParent(); }));
}

}  // namespace pelora
