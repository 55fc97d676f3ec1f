#include "platform/scene/Director.h"

namespace pelora {

class Director::Busy {
  public:
    explicit Busy(Director& d) : d_(d) { ++d_.busy_; }
    ~Busy() {
        if (--d_.busy_ == 0) {
            // Released outside the counted section, so destructors that remove more nodes
            // release them at once instead of into a list being cleared.
            std::vector<NodePtr> gone;
            gone.swap(d_.keptAlive_);
        }
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

  private:
    Director& d_;
};

Director::Director(Size frameSize, Size designSize)
    : frameSize_(frameSize),
      designSize_(designSize),
      viewport_(Viewport::fit(frameSize, designSize)) {}

Director::~Director() {
    if (running_) {
        ScenePtr last = std::move(running_);
        if (last->isRunning())
            last->exitTree();
        last->cleanup();
    }
    keptAlive_.clear();
}

void Director::setRenderer(std::function<void(Scene&)> renderer) {
    renderer_ = std::move(renderer);
    needsFrame_ = true;
}

std::optional<double> Director::secondsUntilWork() const {
    if (needsFrame() || !queuedTouches_.empty() || !queuedKeys_.empty() || queue_->pending() > 0)
        return 0.0;
    return scheduler_.secondsUntilDue();
}

void Director::setFrameSize(Size frame) {
    needsFrame_ = true;
    frameSize_ = frame;
    viewport_ = Viewport::fit(frameSize_, designSize_);
    if (running_)
        running_->setContentSize(viewport_.visibleSize);
}

Vec2 Director::frameToDesign(Vec2 framePoint) const {
    return viewport_.frameToDesign(framePoint, frameSize_);
}

void Director::runWithScene(ScenePtr scene) {
    setScene(std::move(scene));
}

void Director::replaceScene(ScenePtr scene) {
    setScene(std::move(scene));
}

void Director::setScene(ScenePtr scene) {
    if (scene == running_)
        return;
    Busy busy(*this);
    if (running_) {
        ScenePtr old = std::move(running_);
        keepAliveThroughFrame(old);
        // Touches that began on the old scene end with it.
        touches_.cancelAll();
        if (old->isRunning())
            old->exitTree();
        old->cleanup();
    }
    needsFrame_ = true;
    running_ = std::move(scene);
    if (!running_)
        return;
    if (running_->parent())
        running_->removeFromParent(false);
    running_->setContentSize(viewport_.visibleSize);
    running_->enterTree(this);
}

void Director::tick(double dt) {
    // A clock that ran backwards (or NaN) moves nothing.
    if (!(dt >= 0))
        dt = 0;
    Busy busy(*this);
    scheduler_.beginFrame();
    time_ += dt;

    if (!queuedTouches_.empty()) {
        // A touch may light up what it lands on; the widget decides nothing about frames.
        needsFrame_ = true;
        dispatchingTouches_.clear();
        dispatchingTouches_.swap(queuedTouches_);
        for (const QueuedTouch& t : dispatchingTouches_) {
            touches_.dispatch(running_.get(), t.phase, t.id, t.location);
        }
        dispatchingTouches_.clear();
    }
    if (!queuedKeys_.empty()) {
        needsFrame_ = true;
        std::vector<QueuedKey> keys;
        keys.swap(queuedKeys_);
        for (const QueuedKey& k : keys)
            keys_.dispatch(running_.get(), k.phase, k.key);
    }

    queue_->drain();
    // An action that ends this frame still takes its last step here, and that step shows.
    const bool actionsRan = scheduler_.nodesWithActions() > 0;
    scheduler_.update(dt);

    if (renderer_ && running_ && (needsFrame_ || actionsRan)) {
        const ScenePtr scene = running_;
        renderer_(*scene);
        ++framesDrawn_;
        // Cleared after drawing: what drawing itself settles (a label laying out its text)
        // is already in the picture.
        needsFrame_ = false;
    }
}

void Director::queueTouch(TouchPhase phase, int id, Vec2 location) {
    queuedTouches_.push_back({phase, id, location});
}

void Director::dispatchTouch(TouchPhase phase, int id, Vec2 location) {
    Busy busy(*this);
    needsFrame_ = true;
    touches_.dispatch(running_.get(), phase, id, location);
}

void Director::cancelAllTouches() {
    Busy busy(*this);
    queuedTouches_.clear();
    touches_.cancelAll();
}

void Director::queueKey(KeyPhase phase, Key key) {
    queuedKeys_.push_back({phase, key});
}

void Director::dispatchKey(KeyPhase phase, Key key) {
    Busy busy(*this);
    needsFrame_ = true;
    keys_.dispatch(running_.get(), phase, key);
}

void Director::releaseAllKeys() {
    Busy busy(*this);
    queuedKeys_.clear();
    keys_.releaseAll();
}

void Director::keepAliveThroughFrame(NodePtr node) {
    if (busy_ > 0 && node)
        keptAlive_.push_back(std::move(node));
}

}  // namespace pelora
