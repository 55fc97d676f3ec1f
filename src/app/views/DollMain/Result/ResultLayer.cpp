/*
 * Builds the end-of-round panel and turns its three ways out into calls on the room. build()
 * mounts the layout, fills in texts and pictures from the result rules and starts two tagged
 * timers, one for the animation and one for the play-again count. A tap on either button and the
 * end of the count all pass through finish(), which lets the first one act and turns the others
 * away. The room is held weakly, so once it is gone a way out still uses up the panel but calls
 * nothing.
 */
#include "src/app/views/DollMain/Result/ResultLayer.h"

#include "platform/base/Lifetime.h"
#include "platform/render/ParticleSystem.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/CommonHelpers.h"
#include "src/app/views/DollMain/Result/ResultRules.h"
#include "src/app/views/DollMain/Room/RoomHost.h"

namespace pelora {

namespace {

constexpr int kFrameTag = 5401;
constexpr int kAgainTag = 5402;

}  // namespace

std::shared_ptr<resultLayer> resultLayer::create(AppContext& context, std::weak_ptr<RoomHost> host,
                                                 bool win, int consolationFlag) {
    // build() runs after make_shared has returned, so a shared_ptr already owns the panel when the
    // timers and buttons bind weak callbacks to it.
    auto panel = std::make_shared<resultLayer>(context, std::move(host), win, consolationFlag);
    panel->build();
    return panel;
}

resultLayer::resultLayer(AppContext& context, std::weak_ptr<RoomHost> host, bool win,
                         int consolationFlag)
    : Screen(context, kName),
      host_(std::move(host)),
      win_(win),
      consolationFlag_(win ? 0 : consolationFlag),
      secondsLeft_(result::kAgainSeconds) {}

resultLayer::~resultLayer() = default;

bool resultLayer::offersConsolation() const {
    return result::offersConsolation(win_, consolationFlag_);
}

void resultLayer::build() {
    const float scale = kHostWidth / kAuthoredWidth;
    setContentSize({kHostWidth, kAuthoredHeight * scale});

    root_ = mountLayout(kLayout, scale);
    card_ = seekWidgetByName<ImageView>(root_, "Image_resbg");
    cover_ = seekWidgetByName<ImageView>(root_, "Image_resCover");
    effectNode_ = seekWidgetByName<Widget>(root_, "Node_effect");
    auto again = seekWidgetByName<Button>(root_, "Button_ok");
    auto stop = seekWidgetByName<Button>(root_, "Button_no");
    againText_ = seekWidgetByName<Text>(again, "Text_left");
    stopText_ = seekWidgetByName<Text>(stop, "Text_1");

    // The confetti behind a won card, in the panel's own units (the layout's are halved).
    if (win_) {
        auto confetti = ParticleSystem::create(context_.fileUtils(), kEffectFile);
        confetti->setName("winEffect");
        confetti->setPosition(kEffectPosition);
        confetti->setScaleX(kEffectScaleX);
        addChild(confetti, -1);
    }

    card_->loadTexture(result::cardPicture(win_));
    seekWidgetByName<Text>(root_, "Text_caption")->setString(result::captionText(win_));
    context_.native().playEffect(win_ ? kWinSound : kLoseSound, false, false);
    // The first picture is set here rather than left to the timer, which then steps on from
    // frame_; six frames at 0.3 s make a loop of 1.8 s. finish() does not stop this timer, so the
    // card keeps moving until the panel goes.
    showFrame(1);
    schedule(withWeak(this,
                      [](resultLayer& panel) { panel.showFrame(result::nextFrame(panel.frame_)); }),
             kFrameInterval, kFrameTag);

    stopText_->setString(result::stopText(win_, consolationFlag_));
    againText_->setString(result::againText(secondsLeft_));
    schedule(bindWeak(this, &resultLayer::againTick), kAgainTick, kAgainTag);

    again->addClickEventListener(
        withWeak(this, [](resultLayer& panel, Widget&) { panel.playAgain(); }));
    stop->addClickEventListener(withWeak(this, [](resultLayer& panel, Widget&) { panel.stop(); }));
}

void resultLayer::showFrame(int n) {
    frame_ = n;
    cover_->loadTexture(result::framePicture(win_, n));
}

// Counting from 10, the first tick shows 9 and the ninth shows 1; the tenth reaches 0 and ends the
// round.
void resultLayer::againTick() {
    --secondsLeft_;
    if (secondsLeft_ > 0) {
        againText_->setString(result::againText(secondsLeft_));
        return;
    }
    // The last second stays on the button: the panel goes with the round.
    unschedule(kAgainTag);
    if (!finish())
        return;
    if (auto host = host_.lock())
        host->gameOver();
}

// Returns true to the first caller and false to later ones. Stopping the count here keeps it from
// running on while the room still has the panel.
bool resultLayer::finish() {
    if (finished_)
        return false;
    finished_ = true;
    unschedule(kAgainTag);
    return true;
}

void resultLayer::playAgain() {
    if (!finish())
        return;
    clickButtonEffect(context_);
    if (auto host = host_.lock())
        host->restart();
}

void resultLayer::stop() {
    if (!finish())
        return;
    clickButtonEffect(context_);
    if (offersConsolation())
        context_.notifications().postObserver(kConsolationNotification);
    if (auto host = host_.lock()) {
        // A tap on stop also reports leaving the queue, before gameOver(); the count running out
        // calls gameOver() alone.
        host->leftGameQueue();
        host->gameOver();
    }
}

}  // namespace pelora
