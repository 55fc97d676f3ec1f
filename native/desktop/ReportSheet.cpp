/*
 * Shows a sheet of fixed reasons and passes the chosen one's text to a callback. open() loads the
 * layout, wires its buttons and only then hands the view to the overlay host, so a layout that
 * fails to load or wire is never shown. The sheet keeps just a weak reference to the view, and
 * whether it is open is read from the view itself.
 */
#include "native/desktop/ReportSheet.h"

#include <exception>

#include "native/desktop/OverlayHost.h"
#include "platform/storage/Log.h"
#include "platform/ui/Button.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {
constexpr int kViewZOrder = 12;  // above the login sheet, under the loading view
}  // namespace

ReportSheet::ReportSheet(OverlayHost& host, const LayoutLoader& layouts,
                         std::function<void(const std::string&)> onChosen)
    : host_(host), layouts_(layouts), onChosen_(std::move(onChosen)) {}

ReportSheet::~ReportSheet() = default;

// Layout names count from 1, so index 0 gives "reportReason1".
std::string ReportSheet::reasonButtonName(size_t index) {
    return "reportReason" + std::to_string(index + 1);
}

// A view that something else detached from its parent counts as closed, even if it still exists.
bool ReportSheet::isOpen() const {
    const NodePtr view = view_.lock();
    return view && view->parent();
}

void ReportSheet::open() {
    if (isOpen()) {
        return;
    }
    WidgetPtr view;
    try {
        view = OverlayHost::loadView(layouts_, kLayoutName);
        // The listeners capture this, and the view may outlive the sheet object; the watch lets a
        // late click end without touching it.
        const auto alive = alive_.watch();
        for (size_t i = 0; i < kReasons.size(); ++i) {
            auto button = seekWidgetByName<Button>(view, reasonButtonName(i));
            // The text shown is the text answered: both come from the one list.
            button->setTitleText(kReasons[i]);
            button->addClickEventListener([this, alive, i](Widget&) {
                if (!alive.expired()) {
                    choose(i);
                }
            });
        }
        seekWidgetByName<Button>(view, "reportCancel")
            ->addClickEventListener([this, alive](Widget&) {
                if (!alive.expired()) {
                    close();
                }
            });
    } catch (const std::exception& e) {
        // Without its sheet there is nothing to report with; the app asked for no answer.
        logLine(std::string("report sheet: ") + e.what());
        return;
    }
    host_.show(view, kViewZOrder);
    view_ = view;
}

void ReportSheet::close() {
    if (const NodePtr view = view_.lock()) {
        view->removeFromParent();
    }
    view_.reset();
}

void ReportSheet::choose(size_t index) {
    if (!isOpen() || index >= kReasons.size()) {
        return;
    }
    // Closing comes first, so the callback finds the sheet closed and may open it again, and a
    // second click is stopped by the isOpen() check above.
    close();
    if (onChosen_) {
        onChosen_(kReasons[index]);
    }
}

}  // namespace pelora
