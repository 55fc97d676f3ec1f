/*
 * Hands a web address to an opener function and shows the result as centred text on a panel.
 * loadURL() stores the address, sets the status and calls showMessage(), which builds the message
 * from those two and lays it out in a Text child; a later resize lays it out again. The opener is
 * one function shared by all instances and has to be installed before loadURL() can succeed.
 */
#include "platform/ui/WebView.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/Text.h"

namespace pelora {

namespace {

constexpr Color3B kPanelColor{0xff, 0xf6, 0xe9};
constexpr Color3B kTextColor{0x4a, 0x23, 0x6e};
constexpr float kFontSize = 15;
constexpr float kTextMargin = 20;

}  // namespace

WebView::UrlOpener& WebView::opener() {
    static UrlOpener instance;
    return instance;
}

WebView::UrlOpener WebView::setUrlOpener(UrlOpener opener) {
    UrlOpener previous = std::move(WebView::opener());
    WebView::opener() = std::move(opener);
    return previous;
}

WebViewPtr WebView::create() {
    return std::make_shared<WebView>();
}

WebView::WebView() {
    setBackgroundColor(kPanelColor);
}

bool WebView::isWebAddress(const std::string& url) {
    std::string lower(url.substr(0, 8));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const bool scheme = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    const bool hasHost = url.size() > (lower.rfind("https://", 0) == 0 ? 8u : 7u);
    const bool clean = std::none_of(url.begin(), url.end(),
                                    [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
    return scheme && hasHost && clean;
}

void WebView::loadURL(const std::string& url) {
    url_ = url;
    if (!isWebAddress(url)) {
        status_ = Status::Refused;
    } else if (const UrlOpener& open = opener(); open && open(url)) {
        status_ = Status::Opened;
    } else {
        // Also the result when no opener is installed, since an empty function is not called.
        status_ = Status::OpenFailed;
    }
    showMessage();
}

Text* WebView::messageText() {
    for (const NodePtr& child : children()) {
        if (auto* t = dynamic_cast<Text*>(child.get()))
            return t;
    }
    auto t = Text::create("", kFontSize);
    t->setTextColor(kTextColor);
    t->setTextHorizontalAlignment(TextAlignment::Center);
    Text* raw = t.get();
    addChild(t);
    return raw;
}

void WebView::showMessage() {
    switch (status_) {
        case Status::Empty:
            message_.clear();
            break;
        case Status::Opened:
            message_ = "页面已在浏览器中打开\n" + url_;
            break;
        case Status::OpenFailed:
            message_ = "无法打开浏览器，请手动访问\n" + url_;
            break;
        case Status::Refused:
            message_ = "不支持的页面地址";
            break;
    }
    Text* text = messageText();
    const Size s = contentSize();
    // The floor of 1 matters because 0 would turn wrapping off: a width of 300 gives 260, a width
    // of 30 gives -10 and so 1.
    text->setTextAreaWidth(std::max(s.width - 2 * kTextMargin, 1.0f));
    text->setString(message_);
    text->setAnchorPoint({0.5f, 0.5f});
    text->setPosition(s.width / 2, s.height / 2);
}

void WebView::setContentSize(Size size) {
    // The panel takes its size first, since showMessage() reads it back through contentSize().
    Panel::setContentSize(size);
    if (status_ != Status::Empty)
        showMessage();
}

NodePtr WebView::cloneSelf() const {
    auto w = std::make_shared<WebView>();
    copyPanelInto(*w);
    // The state is copied field by field; going through loadURL() would open the page again.
    w->url_ = url_;
    w->message_ = message_;
    w->status_ = status_;
    w->scalesPageToFit_ = scalesPageToFit_;
    return w;
}

}  // namespace pelora
