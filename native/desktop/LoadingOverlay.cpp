#include "native/desktop/LoadingOverlay.h"

#include <algorithm>
#include <exception>
#include <string>

#include "native/desktop/OverlayHost.h"
#include "platform/scene/Actions.h"
#include "platform/storage/Log.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora {

namespace {

constexpr int kViewZOrder = 30;  // above the text input and the login sheet
constexpr int kClearTimerTag = 1;

}  // namespace

LoadingOverlay::LoadingOverlay(OverlayHost& host, const LayoutLoader& layouts)
    : host_(host), layouts_(layouts) {}

LoadingOverlay::~LoadingOverlay() = default;

bool LoadingOverlay::isShown() const {
    const NodePtr view = view_.lock();
    return view && view->parent();
}

void LoadingOverlay::show() {
    if (const NodePtr view = view_.lock(); view && view->parent()) {
        view->unschedule(kClearTimerTag);
        return;
    }
    try {
        WidgetPtr view = OverlayHost::loadView(layouts_, kLayoutName);
        if (Node* spinner = WidgetLookup::findNode(*view, "loadingSpinner")) {
            spinner->runAction(RepeatForever::create(RotateBy::create(1.0f, 360.0f)));
        }
        host_.show(view, kViewZOrder);
        view_ = view;
        progress_.reset();
    } catch (const std::exception& e) {
        // The app goes on without a splash rather than failing its start.
        logLine(std::string("loading view: ") + e.what());
    }
}

void LoadingOverlay::setProgress(int percent) {
    const NodePtr view = view_.lock();
    if (!view || !view->parent()) {
        return;
    }
    percent = std::clamp(percent, 0, 100);
    Node* bar = WidgetLookup::findNode(*view, "loadingBar");
    Node* clip = bar ? WidgetLookup::findNode(*bar, "loadingBarClip") : nullptr;
    Node* fill = clip ? WidgetLookup::findNode(*clip, "loadingBarFill") : nullptr;
    if (!fill) {
        return;
    }
    // The clip grows over the full-length fill, so the bar's rounded left end never squashes.
    const Size full = fill->contentSize();
    clip->setContentSize({full.width * static_cast<float>(percent) / 100.0f, full.height});
    // The clip cuts the fill square; a round cap over the cut gives the filled part the
    // bar's round end. Below the cap's own width it stays a dot at the start.
    if (Node* cap = WidgetLookup::findNode(*bar, "loadingBarCap")) {
        const float radius = cap->contentSize().width / 2;
        const float start = clip->position().x;
        cap->setPosition(std::max(start + radius, start + clip->contentSize().width),
                         cap->position().y);
        cap->setVisible(percent > 0);
    }
    bar->setVisible(true);
    if (auto* figure = dynamic_cast<Text*>(WidgetLookup::findNode(*view, "loadingPercent"))) {
        figure->setString(std::to_string(percent) + "%");
        figure->setVisible(true);
    }
    progress_ = percent;
}

std::optional<int> LoadingOverlay::progress() const {
    return isShown() ? progress_ : std::nullopt;
}

void LoadingOverlay::clear(double delay) {
    const NodePtr view = view_.lock();
    if (!view || !view->parent()) {
        return;
    }
    if (delay <= 0) {
        view->removeFromParent();
        return;
    }
    view->unschedule(kClearTimerTag);
    view->scheduleOnce(
        [weak = NodeWeak(view)] {
            if (const NodePtr v = weak.lock()) {
                v->removeFromParent();
            }
        },
        static_cast<float>(delay), kClearTimerTag);
}

}  // namespace pelora
