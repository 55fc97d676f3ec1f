#pragma once

#include <functional>
#include <string>

#include "platform/ui/Panel.h"

namespace pelora {

class WebView;
using WebViewPtr = std::shared_ptr<WebView>;
class Text;

// A web page inside a screen. A desktop has no page view to embed, so the widget shows a
// panel saying the page is open, with its address, and hands the address to the system
// browser through the opener the platform layer installs.
class WebView : public Panel {
  public:
    // Opens an address in the system browser; false when it could not.
    using UrlOpener = std::function<bool(const std::string& url)>;

    enum class Status { Empty, Opened, OpenFailed, Refused };

    static constexpr const char* kTypeName = "WebView";
    static WebViewPtr create();
    WebView();

    const char* typeName() const override { return kTypeName; }

    // Installed once by the platform layer; returns the opener it replaces.
    static UrlOpener setUrlOpener(UrlOpener opener);

    // Only http and https addresses are handed on: anything else (a file, a script) is
    // refused and shown as such.
    void loadURL(const std::string& url);
    const std::string& url() const { return url_; }
    Status status() const { return status_; }
    // The message the panel shows.
    const std::string& message() const { return message_; }

    void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }
    bool scalesPageToFit() const { return scalesPageToFit_; }

    static bool isWebAddress(const std::string& url);

    void setContentSize(Size size) override;

  protected:
    NodePtr cloneSelf() const override;

  private:
    static UrlOpener& opener();
    void showMessage();
    Text* messageText();

    std::string url_;
    std::string message_;
    Status status_ = Status::Empty;
    bool scalesPageToFit_ = false;
};

}  // namespace pelora
