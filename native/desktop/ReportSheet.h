#pragma once

#include <array>
#include <functional>
#include <string>

#include "platform/base/Lifetime.h"
#include "platform/scene/Node.h"

namespace pelora {

class LayoutLoader;
class OverlayHost;

// The desktop's stand-in for the phone's machine report form: a sheet (layout
// "DesktopReportSheet") with a few reasons to choose from, as buttons reportReason1 ...
// reportReasonN, and reportCancel. A chosen reason is answered with its text; a cancel
// answers nothing.
class ReportSheet {
  public:
    static constexpr std::array<const char*, 4> kReasons = {"娃娃机没有反应", "画面卡住了",
                                                            "爪子抓不起来", "其他问题"};
    static constexpr const char* kLayoutName = "DesktopReportSheet";

    ReportSheet(OverlayHost& host, const LayoutLoader& layouts,
                std::function<void(const std::string& reason)> onChosen);
    ~ReportSheet();

    // Opens the sheet; when it is open already it stays as it is.
    void open();
    void close();
    bool isOpen() const;

    static std::string reasonButtonName(size_t index);

  private:
    void choose(size_t index);

    OverlayHost& host_;
    const LayoutLoader& layouts_;
    std::function<void(const std::string&)> onChosen_;
    NodeWeak view_;
    LifetimeToken alive_;
};

}  // namespace pelora
