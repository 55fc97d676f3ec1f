#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "native/desktop/RoomChannel.h"
#include "platform/scene/Geometry.h"
#include "platform/scene/Node.h"

namespace pelora {

class OverlayHost;
class Sprite;

// Which of the machine's two cameras the picture is taken from: the front one, looking
// into the case (the screen's horizontal is the case's x), or the side one on the right,
// looking across it (the screen's horizontal is the case's depth y, front on the left).
enum class RoomCamera { front, side };

// Where the pieces of the machine's picture go for one claw state and camera, in design
// coordinates (750 x 1334, origin bottom left). Depth is how far from the camera a thing
// is (0 nearest, 1 farthest): far things are smaller and higher up, as a camera above the
// floor sees them.
struct RoomVideoLayout {
    struct Placed {
        Vec2 position;  // the piece's anchor
        float scale = 1;
        float depth = 0;
    };
    Placed rail;                 // centre of the gantry's rail
    Placed carriage;             // centre of the carriage on the rail
    Placed claw;                 // top centre of the claw
    float cableLength = 0;       // from the carriage down to the claw
    Placed shadow;               // the claw's shadow on the pile
    std::vector<Placed> prizes;  // bottom centre of each prize, in the state's order

    static RoomVideoLayout of(const ClawState& state, RoomCamera camera);

    // The case's opening, where the claw travels.
    static constexpr float kInsideLeft = 85;
    static constexpr float kInsideRight = 665;
    static constexpr float kClawHeight = 160;
};

// The desktop's stand-in for the machine's live video: a picture of the claw machine drawn
// beneath the app's scene (the room's layout lies over it), following the claw's state as
// the room's state poll reports it. The picture appears with the first state after start();
// `onFirstFrame` runs (once per start) when that picture has been drawn.
//
// Like a camera's, the picture changes at most kPicturesPerSecond times a second: between
// two nearby states (about ten a second) the claw glides from where it is shown to where
// the newer one puts it, over the time the states came apart, one step a picture; a state
// far from the last (the first, a camera switch, a replay's jump) is shown at once. A claw
// at rest makes no pictures at all.
class RoomVideo {
  public:
    // `zOrder` places the picture among the host's other views; `rootName` names its root
    // (a replay's picture is told apart from the live one by it).
    RoomVideo(OverlayHost& underlay, std::function<void()> onFirstFrame, int zOrder = 0,
              std::string rootName = kRootName);
    ~RoomVideo();
    RoomVideo(const RoomVideo&) = delete;
    RoomVideo& operator=(const RoomVideo&) = delete;

    // Waits for the first state; the camera starts at the front.
    void start();
    // Takes the picture away.
    void stop();
    void setState(const ClawState& state);
    void setCamera(RoomCamera camera);

    RoomCamera camera() const { return camera_; }
    bool isStarted() const { return started_; }
    // The picture is on screen (a state has arrived since start()).
    bool isShown() const;
    // The last layout applied (tests).
    const RoomVideoLayout& layout() const { return layout_; }

    static constexpr const char* kRootName = "desktopVideo";
    static constexpr int kPicturesPerSecond = 30;
    // How far the claw may move between two states (in case units, 0..1) and still glide.
    static constexpr float kLongestGlide = 0.25f;

  private:
    void build();
    // Shows the state: its layout at once, or the start of a glide to it.
    void apply();
    // Places the pieces for `shown` (the claw's) and the rest of the state.
    void place(const RoomVideoLayout& shown);
    // One picture of a glide.
    void step();
    double now() const;

    OverlayHost& underlay_;
    std::function<void()> onFirstFrame_;
    int zOrder_ = 0;
    std::string rootName_;
    RoomCamera camera_ = RoomCamera::front;
    bool started_ = false;
    std::optional<ClawState> state_;
    // The claw has reached the bottom of the drop under way.
    bool atBottom_ = false;
    RoomVideoLayout layout_;
    // What the pieces show now, and where the glide under way started.
    RoomVideoLayout shown_;
    RoomVideoLayout glideFrom_;
    std::optional<ClawState> shownState_;
    double glideStart_ = 0;
    double glideSeconds_ = 0;
    std::optional<double> lastStateAt_;
    bool cameraChanged_ = false;
    NodePtr root_;
    NodePtr world_;
    std::shared_ptr<Sprite> rail_;
    std::shared_ptr<Sprite> carriage_;
    std::shared_ptr<Sprite> cable_;
    NodePtr claw_;
    std::shared_ptr<Sprite> clawOpen_;
    std::shared_ptr<Sprite> clawClosed_;
    std::shared_ptr<Sprite> heldPrize_;
    std::shared_ptr<Sprite> shadow_;
    std::vector<std::shared_ptr<Sprite>> prizes_;
    std::shared_ptr<Node> drawnSignal_;
};

}  // namespace pelora
