/*
 * Draws the claw machine as a tree of sprites and keeps it in step with the reported claw state.
 * The first state after start() builds the tree if there is none yet, hands it to the underlay and
 * arms the first-frame signal; states given before start() are ignored. Each accepted state is
 * stored and goes through apply(), which has RoomVideoLayout::of() turn it into positions, scales
 * and depths and then copies these onto the sprites. A camera change runs apply() again on the
 * stored state. stop() detaches the tree but keeps it for the next start().
 */
#include "native/desktop/RoomVideo.h"

#include <algorithm>
#include <exception>

#include "native/desktop/OverlayHost.h"
#include "platform/render/Sprite.h"
#include "platform/storage/Log.h"

namespace pelora {

namespace {

constexpr float kCentreX = 375;
// How far the claw's centre may travel either side of the middle, at the nearest depth.
constexpr float kTravel = 420;
constexpr float kFarShrink = 0.22f;
constexpr float kRailY = 1085;
constexpr float kRailRise = 45;
constexpr float kPileY = 585;
constexpr float kPileRise = 75;
// From the rail's centre down to where the cable leaves the carriage.
constexpr float kCarriageDrop = 22;
constexpr float kRestingCable = 36;
// How far into the pile the claw's prongs reach at the bottom.
constexpr float kDipIntoPile = 0.22f;
constexpr float kCableArtHeight = 64;
constexpr float kPrizeSink = 26;

// Draws nothing; tells once, while armed, that the tree it sits in has been drawn.
class DrawnSignal : public Node {
  public:
    std::function<void()> onDrawn;
    void draw(Painter&, const Affine&, float) override {
        // The callback is moved out and the member cleared before the call, so it runs once per
        // arming, and a callback that arms or disarms this node again is not overwritten
        // afterwards.
        if (onDrawn) {
            auto signal = std::move(onDrawn);
            onDrawn = nullptr;
            signal();
        }
    }
};

// Runs from 1 at depth 0 down to 0.78 at depth 1. Lengths as well as pictures are multiplied by
// it, so a piece and its offsets shrink together.
float depthScale(float depth) {
    return 1 - kFarShrink * depth;
}

float screenX(float across, float depth) {
    return kCentreX + (across - 0.5f) * kTravel * depthScale(depth);
}

float pileY(float depth) {
    return kPileY + kPileRise * depth;
}

// Draw order inside the case: farther things first, and at one depth the prize, then the
// shadow on it, then the claw.
int depthOrder(float depth, int layer) {
    // Depth is cut to thousandths, and the factor 4 leaves room for layers 0 to 2 between two
    // steps. A claw (layer 2) at depth 0.25 gets 750 * 4 + 2 = 3002, below anything at depth 0,
    // which starts at 4000.
    return static_cast<int>((1 - depth) * 1000) * 4 + layer;
}

struct Seen {
    float across;
    float depth;
};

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

const char* prizePicture(size_t index) {
    static constexpr const char* kPrizes[] = {"PrizeBear", "PrizeBunny", "PrizeChick"};
    // The pictures repeat after the third, so index 3 is a bear again.
    return kPrizes[index % std::size(kPrizes)];
}

}  // namespace

// Works from the top down: rail, cable top, then the claw between its resting and lowered heights.
// For a claw at depth 0 the cable starts at 1085 - 22 = 1063, and the claw's top goes from 1027 at
// z 0 to 709.8 at z 1; z 0.5 puts it at 868.4 with 194.6 of cable.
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
    // The claw is placed by its top, so its height less the dip is added to the pile's surface. At
    // depth 0 that is 585 + 0.78 * 160, which leaves the prongs 35.2 below the surface.
    const float loweredTop = pileY(claw.depth) + (1 - kDipIntoPile) * kClawHeight * scale;
    // A z outside 0 to 1 would otherwise carry the claw past its resting or lowered height.
    const float z = std::clamp(state.z, 0.0f, 1.0f);
    const float clawTop = restingTop + (loweredTop - restingTop) * z;
    layout.claw = {{x, clawTop}, scale, claw.depth};
    layout.cableLength = cableTop - clawTop;
    // The shadow grows as the claw comes down, from 0.6 of the depth's scale at z 0 to 1.1 at z 1.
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
    // Detaches the picture from the host and disarms the signal, so the callback cannot run for a
    // destroyed owner through a tree still held elsewhere.
    stop();
}

void RoomVideo::start() {
    // Starting again while running drops the old state, so the next one counts as the first and
    // the first-frame callback is armed anew.
    stop();
    started_ = true;
    camera_ = RoomCamera::front;
}

void RoomVideo::stop() {
    started_ = false;
    state_.reset();
    atBottom_ = false;
    if (root_) {
        root_->removeFromParent();
    }
    // A signal not yet fired must not report a frame for a picture that was taken away.
    if (auto signal = std::static_pointer_cast<DrawnSignal>(drawnSignal_)) {
        signal->onDrawn = nullptr;
    }
}

bool RoomVideo::isShown() const {
    // root_ outlives stop(), so its parent has to be checked too.
    return root_ && root_->parent() && state_.has_value();
}

void RoomVideo::setState(const ClawState& state) {
    if (!started_) {
        return;
    }
    // Must be read before state_ is assigned, or no state would ever count as the first.
    const bool first = !state_.has_value();
    state_ = state;
    // Between the two thresholds atBottom_ keeps its value, which tells the way up from the way
    // down. In one drop, z readings of 0.5, 0.96, 0.5 and 0.01 give open, closed, closed, open.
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
            // Undoes the start: further states are ignored instead of retrying the build on each
            // one, until start() is called again.
            state_.reset();
            started_ = false;
            return;
        }
        underlay_.show(root_, zOrder_);
        auto signal = std::static_pointer_cast<DrawnSignal>(drawnSignal_);
        // A copy is handed over because the signal empties its own when it fires; onFirstFrame_
        // stays for later starts.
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
    // Redraws from the last state at once; without one, the new camera is used when the first
    // state arrives.
    if (state_) {
        apply();
    }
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
    // Far above the highest value depthOrder() gives for depths 0 to 1 (4002), so rail and
    // carriage stay in front of claw and prizes.
    world_->addChild(rail_, 1 << 20);
    carriage_ = piece("Carriage", {0.5f, 0.5f});
    carriage_->setName("desktopVideoCarriage");
    world_->addChild(carriage_, (1 << 20) + 1);

    shadow_ = piece("ClawShadow", {0.5f, 0.5f});
    world_->addChild(shadow_);
    claw_ = Node::create();
    claw_->setName("desktopVideoClaw");
    world_->addChild(claw_);
    // Anchored at its bottom on the claw's top, so stretching it in apply() makes it grow upwards
    // to the carriage. The claw pictures are anchored at their top and hang down from the same
    // point.
    cable_ = piece("Cable", {0.5f, 0});
    claw_->addChild(cable_, 0);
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
    // Ordered above the root's other children (0 to 5), so it is drawn after the picture's pieces.
    root->addChild(signal, 100);
    // Set last: if a piece above throws, root_ stays null and the next start builds the whole tree
    // again.
    root_ = root;
}

void RoomVideo::apply() {
    if (!state_ || !root_) {
        return;
    }
    const ClawState& state = *state_;
    layout_ = RoomVideoLayout::of(state, camera_);

    rail_->setPosition(layout_.rail.position);
    rail_->setScale(layout_.rail.scale);
    carriage_->setPosition(layout_.carriage.position);
    carriage_->setScale(layout_.carriage.scale);

    claw_->setPosition(layout_.claw.position);
    claw_->setScale(layout_.claw.scale);
    claw_->setLocalZOrder(depthOrder(layout_.claw.depth, 2));
    // The cable is a child of the claw and inherits its scale, which is divided out here. At depth
    // 1 the resting length 28.08 gives 28.08 / 0.78 / 64 = 0.5625.
    cable_->setScaleY(layout_.cableLength / layout_.claw.scale / kCableArtHeight);
    const bool closed = state.holding || atBottom_;
    clawOpen_->setVisible(!closed);
    clawClosed_->setVisible(closed);
    heldPrize_->setVisible(state.holding);

    shadow_->setPosition(layout_.shadow.position);
    shadow_->setScale(layout_.shadow.scale);
    shadow_->setOpacity(static_cast<uint8_t>(90 + 110 * state.z));
    shadow_->setLocalZOrder(depthOrder(layout_.shadow.depth, 1));

    // Sprites are added but not removed: when five prizes become three, the last two are hidden
    // below and used again later. A sprite's picture comes from its index, so it does not change
    // between states.
    while (prizes_.size() < layout_.prizes.size()) {
        auto prize = piece(prizePicture(prizes_.size()), {0.5f, 0});
        prize->setName("desktopVideoPrize");
        world_->addChild(prize);
        prizes_.push_back(std::move(prize));
    }
    for (size_t i = 0; i < prizes_.size(); ++i) {
        const bool shown = i < layout_.prizes.size();
        prizes_[i]->setVisible(shown);
        if (shown) {
            const RoomVideoLayout::Placed& placed = layout_.prizes[i];
            prizes_[i]->setPosition(placed.position);
            prizes_[i]->setScale(placed.scale);
            prizes_[i]->setLocalZOrder(depthOrder(placed.depth, 0));
        }
    }
}

}  // namespace pelora
