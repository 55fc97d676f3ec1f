#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "native/desktop/ShareRequest.h"
#include "platform/base/Lifetime.h"
#include "platform/scene/Node.h"

namespace pelora {

class LayoutLoader;
class OverlayHost;
class Text;

// The desktop's stand-in for the phone's share kits: a sheet (layout "DesktopShareSheet")
// showing what would be shared where (the platform; the title, text and link of a link
// share, or the picture of a picture share), with shareSheetOpen, which hands a web link to
// the desktop's browser, and shareSheetClose. A share has no answer: the app awaits none.
class ShareSheet {
  public:
    ShareSheet(OverlayHost& host, const LayoutLoader& layouts, BrowserLauncher launch);
    ~ShareSheet();
    ShareSheet(const ShareSheet&) = delete;
    ShareSheet& operator=(const ShareSheet&) = delete;

    // Shows the request, in place of one shown already.
    void open(ShareRequest request);
    void close();
    bool isOpen() const;
    // The request on show, when the sheet is open.
    const std::optional<ShareRequest>& request() const { return request_; }

    static constexpr const char* kLayoutName = "DesktopShareSheet";
    // A share picture larger than this is not one the app drew.
    static constexpr std::uintmax_t kMaxPictureBytes = 16 * 1024 * 1024;

  private:
    void openLink();
    void showPicture(const NodePtr& view, const std::string& path);
    void setStatus(const std::string& text);

    OverlayHost& host_;
    const LayoutLoader& layouts_;
    BrowserLauncher launch_;
    std::optional<ShareRequest> request_;
    NodeWeak view_;
    std::weak_ptr<Text> status_;
    LifetimeToken alive_;
};

}  // namespace pelora
