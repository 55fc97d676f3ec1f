/*
 * Shows the invitation card, draws it into a PNG and passes that file's path to the native share
 * command. build wires the buttons and schedules takePicture; pictureReady_ ties the two halves
 * together, as share sends nothing until takePicture has succeeded. The preference
 * isShowShareLayer follows the panel: onEnter schedules the write of 1, and close cancels it and
 * writes 0. closing_ keeps close from running its steps twice.
 */
#include "src/app/views/DollMain/Capture/CaptureLayer.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "native/NativeBridge.h"
#include "platform/base/Lifetime.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Director.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/common/Transitions.h"
#include "src/app/views/DollMain/Capture/CaptureRules.h"
#include "src/app/views/DollManager/MainDataManager.h"

namespace pelora {

namespace {

// Two tags, so that cancelling the pending isShowShareLayer write leaves the picture timer alone.
constexpr int kPictureTag = 8301;
constexpr int kShownTag = 8302;
constexpr const char* kShownKey = "isShowShareLayer";

// A copy of `widget` whose bottom-left corner stands at the origin, for drawing on its own.
NodePtr copyAtOrigin(const Widget& widget) {
    // A node is placed by its anchor, so the offset is the anchor times the scaled size: a 200 by
    // 100 widget with a centred anchor and scale 0.5 goes to (50, 25). Working on a clone leaves
    // the widget on screen where it is.
    NodePtr copy = widget.clone();
    const Size size = copy->contentSize();
    const Vec2 anchor = copy->anchorPoint();
    copy->setPosition(anchor.x * size.width * copy->scaleX(),
                      anchor.y * size.height * copy->scaleY());
    return copy;
}

}  // namespace

std::shared_ptr<CaptureLayer> CaptureLayer::create(AppContext& context) {
    auto panel = std::make_shared<CaptureLayer>(context);
    // Kept out of the constructor because the weak callbacks need a shared owner, which exists
    // only after make_shared.
    panel->build();
    return panel;
}

CaptureLayer::CaptureLayer(AppContext& context) : context_(context) {}

CaptureLayer::~CaptureLayer() = default;

void CaptureLayer::build() {
    setName(kName);
    setContentSize(context_.director().winSize());
    // The card is a large picture of its own; what earlier screens left in the caches goes
    // first.
    if (const auto& dropper = context_.unusedTextureDropper())
        dropper();

    WidgetPtr root = context_.loadLayout(kLayout);
    root->setScale(kLayoutScale);
    addChild(root);
    auto base = seekWidgetByName<Widget>(root, "basePanel");
    background_ = seekWidgetByName<Widget>(base, "Image_5");
    card_ = seekWidgetByName<Widget>(base, "Panel_capture");
    auto code = seekWidgetByName<Text>(card_, "mycode");
    // The result is dropped: the lookup is there to make a layout without Panel_share fail here.
    seekWidgetByName<Widget>(card_, "Panel_share");
    auto exit = seekWidgetByName<Widget>(base, "exitPanel");
    auto label = seekWidgetByName<Text>(base, "Text_7");

    code->setString(context_.preferences().getString("userId"));

    // In a run without a MainDataManager, or for a colour the theme does not give, the layout's
    // own colours stay.
    if (context_.hasMainDataManager()) {
        const MainDataManager& theme = context_.mainDataManager();
        if (auto colour = theme.colorFromViewInfo("contentTextColor", kName)) {
            seekWidgetByName<Text>(card_, "Text_1")->setTextColor(*colour);
            seekWidgetByName<Text>(card_, "Text_1_0")->setTextColor(*colour);
        }
        if (auto colour = theme.colorFromViewInfo("buttonTextColor", kName))
            label->setTextColor(*colour);
    }

    exit->setTouchEnabled(true);
    exit->addClickEventListener(withWeak(this, [](CaptureLayer& panel, Widget&) {
        clickButtonEffect(panel.context_);
        panel.close();
    }));
    // Each target says whether its event is counted before or after share is called. The lambda
    // copies the target, so it holds no reference to the loop variable.
    for (const capture::ShareTarget& target : capture::kShareTargets) {
        seekWidgetByName<Button>(base, target.button)
            ->addClickEventListener(withWeak(this, [target](CaptureLayer& panel, Widget&) {
                clickButtonEffect(panel.context_);
                if (target.count == capture::Count::beforeSending)
                    addAnalyzeTimes(panel.context_, target.event);
                panel.share(target.platform);
                if (target.count == capture::Count::afterSending)
                    addAnalyzeTimes(panel.context_, target.event);
            }));
    }

    // The picture is due at 0.5 s and the touch guard lasts 1 s, which leaves half a second to
    // draw and write the file.
    addCoverLayerWithDelayTime(context_, self(), kTouchGuardSeconds);
    pelora::scheduleOnce(*this, withWeak(this, [](CaptureLayer& panel) { panel.takePicture(); }),
                         kPictureDelay, kPictureTag);
}

void CaptureLayer::onEnter() {
    Node::onEnter();
    // Shown once it has slid into place, which its opener's entrance takes.
    pelora::unschedule(*this, kShownTag);
    // A timer left from an earlier entrance has just been dropped, so entering again restarts the
    // wait instead of adding a second one.
    pelora::scheduleOnce(*this,
                         withWeak(this,
                                  [](CaptureLayer& panel) {
                                      if (!panel.closing_)
                                          panel.context_.preferences().setInt(kShownKey, 1);
                                  }),
                         kTransitionTime, kShownTag);
}

std::string CaptureLayer::picturePath() const {
    // The share kit reads the file from a process of its own: a path relative to this
    // program's folder would name another file there, or none.
    const std::filesystem::path file = context_.fileUtils().writablePath() / capture::kPictureFile;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(file, ec);
    // When no absolute path can be formed, the path as built is returned rather than an empty one.
    return (ec ? file : full).string();
}

bool CaptureLayer::takePicture() {
    // Cleared first, so that a later attempt that fails does not leave share offering the earlier
    // file.
    pictureReady_ = false;
    Renderer* renderer = context_.renderer();
    if (!renderer) {
        context_.diagnostics().writeLog("share card: nothing draws pictures in this run");
        return false;
    }
    try {
        // Both copies are held in locals because renderToPicture gets raw pointers, which must
        // stay valid until it returns.
        const NodePtr background = copyAtOrigin(*background_);
        const NodePtr card = copyAtOrigin(*card_);
        const TexturePtr picture = renderer->renderToPicture(
            {background.get(), card.get()}, {capture::kPictureWidth, capture::kPictureHeight});
        // With ec the call reports filesystem errors instead of throwing, and a folder that
        // already exists is no error.
        std::error_code ec;
        std::filesystem::create_directories(context_.fileUtils().writablePath(), ec);
        Renderer::savePng(*picture, picturePath());
    } catch (const std::exception& e) {
        context_.diagnostics().writeLog(std::string("share card: ") + e.what());
        return false;
    }
    pictureReady_ = true;
    return true;
}

void CaptureLayer::share(std::string_view platform) {
    if (!pictureReady_) {
        showHud(context_, kNoPictureToast, "FAILURE");
        return;
    }
    sendNativeCommand(context_.native(), "SHARE_SNS", capture::shareParam(platform, picturePath()));
}

void CaptureLayer::close() {
    // The panel is still under the finger while it leaves: one tap, one exit.
    if (closing_)
        return;
    closing_ = true;
    // Together with the closing_ test in the timer, this keeps a pending 1 from landing after the
    // 0 written below.
    pelora::unschedule(*this, kShownTag);
    context_.preferences().setInt(kShownKey, 0);
    closeLayerWithActionHorizontal(context_, self());
}

}  // namespace pelora
