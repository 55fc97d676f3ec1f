/*
 * Draws the claw machine as sprites that follow the claw's state. setState() keeps the newest
 * state and, for the first one after start(), builds the node tree if there is none yet and shows
 * it. apply() then turns state and camera into a layout, and either places it at once or lets a
 * timer walk the pieces there through step(). Both ways end in place(), the one spot where the
 * moving pieces are positioned and where shown_ and shownState_ are recorded, so the next glide
 * can set out from what is on screen.
 */
#include "native/desktop/RoomVideo.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "native/desktop/OverlayHost.h"
#include "platform/render/Sprite.h"
#include "platform/scene/Director.h"
#include "platform/storage/Log.h"

namespace pelora {

namespace {

constexpr float kCentreX = 375;
// How far the claw's centre may travel either side of the middle, at the nearest depth.
constexpr float kTravel = 420;
// A thing at depth 1 is drawn at 0.78 of its nearest size.
constexpr float kFarShrink = 0.22f;
constexpr float kRailY = 1085;
constexpr float kRailRise = 45;
constexpr float kPileY = 585;
constexpr float kPileRise = 75;
// From the rail's centre down to where the cable leaves the carriage.
constexpr float kCarriageDrop = 22;
// Cable left showing when the claw is fully up, before depth scaling.
constexpr float kRestingCable = 36;
// How far into the pile the claw's prongs reach at the bottom.
constexpr float kDipIntoPile = 0.22f;
constexpr float kCableArtHeight = 64;
constexpr float kPrizeSink = 26;
constexpr int kGlideTimer = 0x76696430;
constexpr double kPictureSeconds = 1.0 / RoomVideo::kPicturesPerSecond;
// A glide spans the time between the last two states, within these bounds: a pause in the
// poll must not stretch the next move into slow motion.
constexpr double kLongestGlideSeconds = 0.25;

RoomVideoLayout::Placed blend(const RoomVideoLayout::Placed& a, const RoomVideoLayout::Placed& b,
                              float t) {
    return {{a.position.x + (b.position.x - a.position.x) * t,
             a.position.y + (b.position.y - a.position.y) * t},
            a.scale + (b.scale - a.scale) * t,
            a.depth + (b.depth - a.depth) * t};
}

// Draws nothing; tells once, while armed, that the tree it sits in has been drawn.
class DrawnSignal : public Node {
  public:
    // The callback is moved out and cleared before it runs, so it fires once, and a callback that
    // arms the signal again does not have its new function wiped.
    std::function<void()> onDrawn;
    void draw(Painter&, const Affine&, float) override {
        if (onDrawn) {
            auto signal = std::move(onDrawn);
            onDrawn = nullptr;
            signal();
        }
    }
};

float depthScale(float depth) {
    return 1 - kFarShrink * depth;
}

// The sideways spread shrinks with depth, as the pieces do: across 0 and 1 land at x 165 and 585
// at the nearest depth, but at about 211 and 539 at the farthest.
float screenX(float across, float depth) {
    return kCentreX + (across - 0.5f) * kTravel * depthScale(depth);
}

float pileY(float depth) {
    return kPileY + kPileRise * depth;
}

// Draw order inside the case: farther things first, and at one depth the prize, then the
// shadow on it, then the claw.
int depthOrder(float depth, int layer) {
    // Depth counts in thousandths, and the factor 4 leaves room for layers 0 to 2 within each
    // step: the nearest claw gets 4002, the farthest prize 0. A layer of 4 or more would spill
    // into the next depth.
    return static_cast<int>((1 - depth) * 1000) * 4 + layer;
}

// A place in the case as one camera sees it: across runs 0..1 from the screen's left to its right,
// depth 0..1 away from the camera.
struct Seen {
    float across;
    float depth;
};

// The side view turns the case a quarter: a claw at x 1, y 0 is at across 0, depth 0, so it shows
// at the left and nearest.
Seen seenFrom(RoomCamera camera, float x, float y) {
    if (camera == RoomCamera::front) {
        return {x, y};
    }
    // The side camera stands at the case's right wall: the front is on its left, and the
    // right wall is nearest.
    return {y, 1 - x};
}

std::shared_ptr<Sprite> piece(const char* picture, Vec2 anchor) {
    auto sprite = Sprite::create(std::string("DesktopVideo/") + picture + ".png");
    sprite->setAnchorPoint(anchor);
    return sprite;
}

// Pictures go round by index, so prize 3 is a bear again. A prize keeps its picture only while its
// index in the state stays the same.
const char* prizePicture(size_t index) {
    static constexpr const char* kPrizes[] = {"PrizeBear", "PrizeBunny", "PrizeChick"};
    return kPrizes[index % std::size(kPrizes)];
}

}  // namespace

// Works from the rail downwards: rail height, cable top, then the claw's top between its resting
// and lowered places by z. At depth 0 the cable leaves the carriage at 1063 and the claw's top
// goes from 1027 (z 0) to 709.8 (z 1), so the cable grows from 36 to 353.2.
RoomVideoLayout RoomVideoLayout::of(const ClawState& state, RoomCamera camera) {
    RoomVideoLayout layout;
    const Seen claw = seenFrom(camera, state.x, state.y);
    const float scale = depthScale(claw.depth);
    const float x = screenX(claw.across, claw.depth);
    const float railY = kRailY + kRailRise * claw.depth;
    layout.rail = {{kCentreX, railY}, scale, claw.depth};
    layout.carriage = {{x, railY - 4}, scale, claw.depth};
    const float cableTop = railY - kCarriageDrop * scale;
    const float restingTop = cableTop - kRestingCable * scale;
    // The claw hangs from its top, so its top stops 0.78 of its height above the pile line; at
    // depth 0 that is 124.8 above, leaving 35.2 of the 160 below the line.
    const float loweredTop = pileY(claw.depth) + (1 - kDipIntoPile) * kClawHeight * scale;
    const float z = std::clamp(state.z, 0.0f, 1.0f);
    const float clawTop = restingTop + (loweredTop - restingTop) * z;
    layout.claw = {{x, clawTop}, scale, claw.depth};
    layout.cableLength = cableTop - clawTop;
    // The shadow grows from 0.6 to 1.1 of the depth's scale as the claw comes down to the pile.
    layout.shadow = {{x, pileY(claw.depth) + 6 * scale}, scale * (0.6f + 0.5f * z), claw.depth};
    for (const ClawState::Prize& prize : state.prizes) {
        const Seen seen = seenFrom(camera, prize.x, prize.y);
        const float prizeScale = depthScale(seen.depth);
        layout.prizes.push_back(
            {{screenX(seen.across, seen.depth), pileY(seen.depth) - kPrizeSink * prizeScale},
             prizeScale,
             seen.depth});
    }
    return layout;
}

RoomVideo::RoomVideo(OverlayHost& underlay, std::function<void()> onFirstFrame, int zOrder,
                     std::string rootName)
    : underlay_(underlay),
      onFirstFrame_(std::move(onFirstFrame)),
      zOrder_(zOrder),
      rootName_(std::move(rootName)) {}

RoomVideo::~RoomVideo() {
    // The glide timer's function holds `this`, so it has to be unscheduled before the object goes.
    stop();
}

void RoomVideo::start() {
    // Clearing the old state makes the next one count as the first, which shows the picture again
    // and re-arms the first-frame callback.
    stop();
    started_ = true;
    camera_ = RoomCamera::front;
}

void RoomVideo::stop() {
    started_ = false;
    state_.reset();
    shownState_.reset();
    lastStateAt_.reset();
    atBottom_ = false;
    // The tree is taken off its parent but kept in root_, so a later start() shows the same nodes
    // instead of building them again.
    if (root_) {
        root_->unschedule(kGlideTimer);
        root_->removeFromParent();
    }
    // Disarmed so that a picture taken away before it was drawn reports no first frame. The
    // pointer is null until build() has run.
    if (auto signal = std::static_pointer_cast<DrawnSignal>(drawnSignal_)) {
        signal->onDrawn = nullptr;
    }
}

bool RoomVideo::isShown() const {
    return root_ && root_->parent() && state_.has_value();
}

void RoomVideo::setState(const ClawState& state) {
    if (!started_) {
        return;
    }
    const bool first = !state_.has_value();
    state_ = state;
    // Between the two z limits the flag keeps its value: z 0.5 on the way down leaves the claw
    // open, 0.96 closes it, and 0.5 on the way up finds it still closed. Any other phase opens it,
    // unless a prize is held.
    const bool dropping = state.phase == "DROPPING" || state.phase == "RESULT";
    // The claw closes at the bottom of a drop and stays closed on the way up, doll or not.
    if (!dropping || state.z <= 0.02f) {
        atBottom_ = false;
    } else if (state.z >= 0.95f) {
        atBottom_ = true;
    }
    if (first) {
        try {
            if (!root_) {
                build();
            }
        } catch (const std::exception& e) {
            logLine(std::string("room video: ") + e.what());
            // After a failed build further states are ignored until start() is called again, so
            // the failure is not repeated and logged with every state.
            state_.reset();
            started_ = false;
            return;
        }
        underlay_.show(root_, zOrder_);
        auto signal = std::static_pointer_cast<DrawnSignal>(drawnSignal_);
        // Copied, not moved, because each start() needs the callback afresh.
        signal->onDrawn = onFirstFrame_;
        signal->setNeedsRedraw();
    }
    apply();
}

void RoomVideo::setCamera(RoomCamera camera) {
    if (camera_ == camera) {
        return;
    }
    camera_ = camera;
    if (state_) {
        // Makes apply() place the new view at once; a glide would slide the pieces between two
        // unrelated viewpoints. Before the first state there is nothing to place, and the camera
        // is only remembered.
        cameraChanged_ = true;
        apply();
    }
}

double RoomVideo::now() const {
    const Director* director = root_ ? root_->director() : nullptr;
    return director != nullptr ? director->time() : 0;
}

void RoomVideo::build() {
    auto root = Node::create();
    root->setName(rootName_);
    root->setAnchorPoint({0, 0});
    root->setContentSize({750, 1334});

    auto background = piece("Background", {0, 0});
    root->addChild(background, 0);
    auto back = piece("CaseBack", {0, 0});
    back->setPosition(75, 430);
    root->addChild(back, 1);
    auto pile = piece("PrizePile", {0.5f, 0});
    pile->setPosition(kCentreX, 440);
    root->addChild(pile, 2);

    // The moving pieces share this node, so their depth orders are compared only with each other,
    // and the whole group stays between the pile behind and the chute and case front before it.
    world_ = Node::create();
    world_->setName("desktopVideoCase");
    root->addChild(world_, 3);

    auto chute = piece("PrizeChute", {0, 0});
    chute->setName("desktopVideoChute");
    chute->setPosition(95, 445);
    root->addChild(chute, 4);
    auto front = piece("CaseFront", {0, 0});
    front->setPosition(45, 240);
    root->addChild(front, 5);

    rail_ = piece("Rail", {0.5f, 0.5f});
    // 1 << 20 is far above the 4002 that depthOrder() can reach for depths in 0..1, so rail and
    // carriage stay over the claw and prizes.
    world_->addChild(rail_, 1 << 20);
    carriage_ = piece("Carriage", {0.5f, 0.5f});
    carriage_->setName("desktopVideoCarriage");
    world_->addChild(carriage_, (1 << 20) + 1);

    shadow_ = piece("ClawShadow", {0.5f, 0.5f});
    world_->addChild(shadow_);
    claw_ = Node::create();
    claw_->setName("desktopVideoClaw");
    world_->addChild(claw_);
    cable_ = piece("Cable", {0.5f, 0});
    claw_->addChild(cable_, 0);
    // Order 1 puts the held prize over the cable but behind the claw's prongs. It is a child of
    // the claw, so it moves and scales with it.
    heldPrize_ = piece("PrizeBunny", {0.5f, 0.5f});
    heldPrize_->setName("desktopVideoHeldPrize");
    heldPrize_->setPosition(0, -112);
    claw_->addChild(heldPrize_, 1);
    clawOpen_ = piece("ClawOpen", {0.5f, 1});
    clawOpen_->setName("desktopVideoClawOpen");
    claw_->addChild(clawOpen_, 2);
    clawClosed_ = piece("ClawClosed", {0.5f, 1});
    clawClosed_->setName("desktopVideoClawClosed");
    claw_->addChild(clawClosed_, 2);

    auto signal = std::make_shared<DrawnSignal>();
    drawnSignal_ = signal;
    // The highest order among the root's children, so the signal's turn comes after the pieces.
    root->addChild(signal, 100);
    // Set last: if a piece throws, root_ stays null and the next start() builds from the
    // beginning.
    root_ = root;
}

void RoomVideo::apply() {
    if (!state_ || !root_) {
        return;
    }
    const ClawState& state = *state_;
    layout_ = RoomVideoLayout::of(state, camera_);
    const double at = now();
    // Without a previous state there is nothing to glide from. The distances below are taken from
    // shownState_, the state last placed, not from one that arrived and was replaced between two
    // pictures.
    const std::optional<double> previous = lastStateAt_;
    // States closer together than one picture (a replay dragged along) have no motion to
    // show between them: each is shown as it comes.
    const bool glide = shownState_ && previous && at - *previous >= kPictureSeconds &&
                       !cameraChanged_ && root_->director() != nullptr &&
                       std::fabs(state.x - shownState_->x) <= kLongestGlide &&
                       std::fabs(state.y - shownState_->y) <= kLongestGlide &&
                       std::fabs(state.z - shownState_->z) <= kLongestGlide;
    cameraChanged_ = false;
    lastStateAt_ = at;
    if (!glide) {
        root_->unschedule(kGlideTimer);
        place(layout_);
        return;
    }
    // The next picture is due with the glide's next step; nothing is placed before it, so
    // states arriving between two pictures make no picture of their own.
    glideFrom_ = shown_;
    glideStart_ = at;
    // States 0.1 s apart give a glide of 0.1 s, about three pictures; a gap of 0.4 s is cut to
    // 0.25. The glide condition keeps this at one picture's time or more, so step() never divides
    // by zero.
    glideSeconds_ = std::min(at - *previous, kLongestGlideSeconds);
    // A timer already running keeps its beat and simply heads for the new target.
    if (!root_->isScheduled(kGlideTimer)) {
        root_->schedule([this] { step(); }, static_cast<float>(kPictureSeconds), kGlideTimer);
    }
}

void RoomVideo::step() {
    const float t = static_cast<float>(std::min(1.0, (now() - glideStart_) / glideSeconds_));
    // The last step places the target itself, without rounding from the blend, and ends the timer.
    if (t >= 1) {
        root_->unschedule(kGlideTimer);
        place(layout_);
        return;
    }
    // Starts as a copy of the target, then only the claw's own pieces are blended back; prizes
    // take their new places at the first step.
    RoomVideoLayout shown = layout_;
    shown.rail = blend(glideFrom_.rail, layout_.rail, t);
    shown.carriage = blend(glideFrom_.carriage, layout_.carriage, t);
    shown.claw = blend(glideFrom_.claw, layout_.claw, t);
    shown.shadow = blend(glideFrom_.shadow, layout_.shadow, t);
    shown.cableLength = glideFrom_.cableLength + (layout_.cableLength - glideFrom_.cableLength) * t;
    place(shown);
}

void RoomVideo::place(const RoomVideoLayout& shown) {
    const ClawState& state = *state_;
    shown_ = shown;
    shownState_ = state;
    rail_->setPosition(shown.rail.position);
    rail_->setScale(shown.rail.scale);
    carriage_->setPosition(shown.carriage.position);
    carriage_->setScale(shown.carriage.scale);

    claw_->setPosition(shown.claw.position);
    claw_->setScale(shown.claw.scale);
    claw_->setLocalZOrder(depthOrder(shown.claw.depth, 2));
    // The cable is a child of the claw and already carries its scale, so that is divided out
    // first. At rest this gives 36 / 64 = 0.5625 at any depth.
    cable_->setScaleY(shown.cableLength / shown.claw.scale / kCableArtHeight);
    const bool closed = state.holding || atBottom_;
    clawOpen_->setVisible(!closed);
    clawClosed_->setVisible(closed);
    heldPrize_->setVisible(state.holding);

    shadow_->setPosition(shown.shadow.position);
    shadow_->setScale(shown.shadow.scale);
    // Opacity runs from 90 with the claw up to 200 at the bottom. This z is the state's own, not
    // the clamped one of the layout, and must lie in 0..1.
    shadow_->setOpacity(static_cast<uint8_t>(90 + 110 * state.z));
    shadow_->setLocalZOrder(depthOrder(shown.shadow.depth, 1));

    // Sprites are added as needed and never removed: after five prizes, a state with three hides
    // the last two and keeps them for later.
    while (prizes_.size() < layout_.prizes.size()) {
        auto prize = piece(prizePicture(prizes_.size()), {0.5f, 0});
        prize->setName("desktopVideoPrize");
        world_->addChild(prize);
        prizes_.push_back(std::move(prize));
    }
    for (size_t i = 0; i < prizes_.size(); ++i) {
        const bool present = i < layout_.prizes.size();
        prizes_[i]->setVisible(present);
        if (present) {
            const RoomVideoLayout::Placed& placed = layout_.prizes[i];
            prizes_[i]->setPosition(placed.position);
            prizes_[i]->setScale(placed.scale);
            prizes_[i]->setLocalZOrder(depthOrder(placed.depth, 0));
        }
    }
}

}  // namespace pelora
