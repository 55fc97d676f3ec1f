/*
 * Runs the player's controls for one turn at a machine: a count-in, then a countdown during which
 * direction presses send commands, then a single catch. Buttons and keys lead to the same press
 * and release methods, and the countdown's end leads to the same doCatch() as the catch button.
 * countingIn_ and isCatch_ mark the turn's stages and decide which input counts, while couldQuery_
 * spaces out the direction commands. The room is held weakly through RoomHost, so each use locks
 * it first and gives up when it is gone.
 */
#include "src/app/views/DollMain/Opertion/OpertionLayer.h"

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
#include "src/app/views/DollMain/Room/RoomHost.h"

namespace pelora {

namespace {

// One tag for each timer, so that cancelling the repeat leaves the countdown and the query gap
// running.
constexpr int kCountdownTag = 5301;
constexpr int kRepeatTag = 5302;
constexpr int kQueryTag = 5303;

// The count-in's numbers after the layout's first one.
constexpr const char* kCountPictures[] = {"DollRoom/rednum_2.png", "DollRoom/rednum_1.png"};

}  // namespace

std::shared_ptr<opertionLayer> opertionLayer::create(AppContext& context,
                                                     std::weak_ptr<RoomHost> host) {
    auto panel = std::make_shared<opertionLayer>(context, std::move(host));
    panel->build();
    return panel;
}

opertionLayer::opertionLayer(AppContext& context, std::weak_ptr<RoomHost> host)
    : Screen(context, kName), host_(std::move(host)), dollDao_(context.daoEnvironment()) {}

opertionLayer::~opertionLayer() = default;

void opertionLayer::build() {
    // One factor serves both axes, so the panel fills the host's width and keeps the authored
    // proportions.
    const float scale = kHostWidth / kAuthoredWidth;
    setContentSize({kHostWidth, kAuthoredHeight * scale});

    root_ = mountLayout(kLayout, scale);
    timeText_ = seekWidgetByName<Text>(root_, "Text_time");
    countImage_ = seekWidgetByName<ImageView>(root_, "Image_321");
    cover_ = seekWidgetByName<Panel>(root_, "Panel_cover");
    wireDirection(seekWidgetByName<Button>(root_, "Button_up"), Direction::up);
    wireDirection(seekWidgetByName<Button>(root_, "Button_right"), Direction::right);
    wireDirection(seekWidgetByName<Button>(root_, "Button_down"), Direction::down);
    wireDirection(seekWidgetByName<Button>(root_, "Button_left"), Direction::left);
    catchButton_ = seekWidgetByName<Button>(root_, "Button_catch");
    catchButton_->addClickEventListener(
        withWeak(this, [](opertionLayer& panel, Widget&) { panel.pressCatch(); }));
    wireKeys();

    startCountIn();
}

void opertionLayer::wireDirection(const std::shared_ptr<Button>& button, Direction direction) {
    button->addTouchEventListener(
        withWeak(this, [direction](opertionLayer& panel, Widget&, TouchEventType type) {
            switch (type) {
                case TouchEventType::Began:
                    panel.pressDirection(direction);
                    break;
                case TouchEventType::Moved:
                    break;
                case TouchEventType::Ended:
                // A finger that slides off the button ends the repeat just as a lifted one does;
                // otherwise the commands would go on without a finger down.
                case TouchEventType::Canceled:
                    panel.releaseDirection();
                    break;
            }
        }));
}

void opertionLayer::wireKeys() {
    // On the desktop the arrows are the direction buttons and the space bar the catch
    // button: a key down is a finger down, a key up a finger up.
    auto keys = std::make_shared<KeyListener>();
    // The result tells whether the key was used; once the panel is gone the listener answers
    // false.
    keys->onKeyDown = withWeakOr(this, false, [](opertionLayer& panel, Key key) {
        switch (key) {
            case Key::Up:
                panel.pressDirection(Direction::up);
                return true;
            case Key::Right:
                panel.pressDirection(Direction::right);
                return true;
            case Key::Down:
                panel.pressDirection(Direction::down);
                return true;
            case Key::Left:
                panel.pressDirection(Direction::left);
                return true;
            case Key::Space:
                panel.pressCatch();
                return true;
        }
        return false;
    });
    keys->onKeyUp = withWeakOr(this, false, [](opertionLayer& panel, Key key) {
        // The catch acts on key down, so letting go of space has nothing to do. Returning before
        // releaseDirection() keeps a held arrow repeating.
        if (key == Key::Space)
            return true;
        panel.releaseDirection();
        return true;
    });
    setKeyListener(std::move(keys));
}

// Plays three numbers, the layout's own picture and then the two in kCountPictures; each grows,
// stays and fades. That makes 13 steps: 3 for the first number, 4 for each of the other two with
// its reset, a last reset and the call to endCountIn().
void opertionLayer::startCountIn() {
    cover_->setVisible(true);
    countImage_->setVisible(true);
    countImage_->setScale(0);
    countImage_->setOpacity(255);

    // Builds new action objects on each call, since each number needs its own set in the sequence.
    auto showNumber = []() -> std::vector<FiniteActionPtr> {
        return {EaseBackOut::create(ScaleTo::create(kGrowTime, 1.0f)), DelayTime::create(kStayTime),
                FadeOut::create(kFadeTime)};
    };
    // A fade leaves the image transparent and at full size, so the next number needs both values
    // put back. A null picture keeps the current texture.
    auto reset = [this](const char* picture) {
        return CallFunc::create(withWeak(this, [picture](opertionLayer& panel) {
            panel.countImage_->setScale(0);
            panel.countImage_->setOpacity(255);
            if (picture)
                panel.countImage_->loadTexture(picture);
        }));
    };
    std::vector<FiniteActionPtr> steps = showNumber();
    for (const char* picture : kCountPictures) {
        steps.push_back(reset(picture));
        for (auto& step : showNumber())
            steps.push_back(std::move(step));
    }
    steps.push_back(reset(nullptr));
    steps.push_back(
        CallFunc::create(withWeak(this, [](opertionLayer& panel) { panel.endCountIn(); })));
    countImage_->runAction(Sequence::create(std::move(steps)));
}

// Clearing countingIn_ is what lets pressDirection() and pressCatch() act.
void opertionLayer::endCountIn() {
    countingIn_ = false;
    cover_->setVisible(false);
    startCountdown();
}

void opertionLayer::startCountdown() {
    // A drop during the count-in (the player left) leaves nothing to count down to.
    if (isCatch_)
        return;
    schedule(bindWeak(this, &opertionLayer::countdownTick), kCountdownTick, kCountdownTag);
}

// The label is the countdown's only store: each tick reads the seconds from its text and writes
// the new value back, so other text set there changes the time left.
void opertionLayer::countdownTick() {
    const opertion::CountdownStep step =
        opertion::countdownTick(opertion::readSeconds(timeText_->string()));
    if (step.finished) {
        // doCatch() cancels this timer too, but returns before doing so when a catch has already
        // been made.
        unschedule(kCountdownTag);
        doCatch();
    }
    timeText_->setString(std::to_string(step.value));
}

bool opertionLayer::isCountingDown() const {
    return isScheduled(kCountdownTag);
}
bool opertionLayer::isRepeating() const {
    return isScheduled(kRepeatTag);
}

void opertionLayer::pressDirection(Direction button) {
    if (countingIn_ || isCatch_)
        return;
    auto host = host_.lock();
    if (!host)
        return;
    // The word is settled at the press and repeated as it is, so a camera change takes effect only
    // at the next press.
    const std::string word(opertion::directionWord(button, host->isCameraMain()));
    // A new direction replaces the one being repeated, so at most one repeat timer runs.
    unschedule(kRepeatTag);
    sendDirection(word);
    schedule(withWeak(this, [word](opertionLayer& panel) { panel.sendDirection(word); }),
             kRepeatInterval, kRepeatTag);
}

void opertionLayer::releaseDirection() {
    unschedule(kRepeatTag);
}

// A command that falls within the gap after the previous one is dropped, not queued; while the
// button is held, a later repeat tries again.
void opertionLayer::sendDirection(const std::string& word) {
    if (!couldQuery_)
        return;
    auto host = host_.lock();
    if (!host)
        return;
    // The reply is timed for the room's signal badge; a failed command times nothing, as
    // its toast already says what went wrong.
    const double sentAt = context_.director().time();
    Director* director = &context_.director();
    // The reply may come after the panel or even the context is gone. The callback therefore
    // captures no panel, and it checks this token before it touches the raw director pointer.
    std::weak_ptr<const void> contextAlive = context_.lifetime();
    dollDao_.dollCommand(
        word, host->machineId(),
        [weakHost = host_, word, sentAt, director, contextAlive](bool success, const std::string&) {
            if (!success || contextAlive.expired())
                return;
            if (auto room = weakHost.lock())
                room->directionAnswered(word, director->time() - sentAt);
        });
    // Closed only after a command has gone out, so a missing host does not use up the gap.
    couldQuery_ = false;
    scheduleOnce(withWeak(this, [](opertionLayer& panel) { panel.couldQuery_ = true; }), kQueryGap,
                 kQueryTag);
}

void opertionLayer::pressCatch() {
    if (countingIn_)
        return;
    clickButtonEffect(context_);
    doCatch();
}

// Reached from the catch button, the space bar and the countdown; isCatch_ lets only the first of
// them through. It is set before the host is checked, so the turn is over even when the room is
// gone.
void opertionLayer::doCatch() {
    if (isCatch_)
        return;
    isCatch_ = true;
    unschedule(kCountdownTag);
    auto host = host_.lock();
    if (!host)
        return;
    // Set before the command goes out, so the room is already waiting when a result arrives.
    host->setWaitingResult(true);
    dollDao_.dollCommand(kCatchCommand, host->machineId());
    host->showCatchingCover();
    addAnalyzeTimes(context_, kCatchEvent);
}

}  // namespace pelora
