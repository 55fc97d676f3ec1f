#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render/TextureCache.h"
#include "platform/scene/Node.h"

namespace pelora {

class FileUtils;

// A picture cut into named regions: the text file names its page picture on the first
// line, then one region a line as "name x y w h" in the page's pixels (origin top left).
// Blank lines are skipped. Throws std::runtime_error beginning with `fileName`.
struct SkeletonAtlas {
    std::string page;
    std::map<std::string, Rect, std::less<>> regions;

    static constexpr size_t kMaxRegions = 256;
    static SkeletonAtlas parse(std::string_view text, const std::string& fileName);
};

// A skeleton and its animations, as its JSON file describes them:
//   "bones": [{"name", "parent" (a bone listed before it; none for the root), "length",
//              "x", "y", "rotation" (degrees, clockwise like a node's), "scaleX", "scaleY"}]
//   "slots": [{"name", "bone", "region" (of the atlas), "x", "y", "rotation"}], drawn in
//            order, each region centred on its offset in its bone's space
//   "animations": {"NAME": {"bones": {"BONE": {"rotate": [{"time", "angle", "curve"}],
//                  "translate": [{"time", "x", "y", "curve"}], "scale": [...]}}}}
// Only "name" (and a slot's "bone" and "region", a key's "time") must be given; the pose
// defaults to no offset, no turn, scale 1. Keyframe values are on top of the setup pose:
// angles and offsets add to it, scales multiply it. "curve" is "linear" (the default) or
// "stepped" (the value holds until the next key). An animation lasts until its last key.
struct SkeletonData {
    struct Bone {
        std::string name;
        int parent = -1;
        float length = 0;
        float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    };
    struct Slot {
        std::string name;
        int bone = 0;
        std::string region;
        float x = 0, y = 0, rotation = 0;
    };
    struct Key {
        float time = 0;
        float x = 0, y = 0;  // rotate keeps its angle in x
        bool stepped = false;
    };
    struct BoneTimelines {
        int bone = 0;
        std::vector<Key> rotate, translate, scale;
    };
    struct Animation {
        float duration = 0;
        std::vector<BoneTimelines> bones;
    };

    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::map<std::string, Animation, std::less<>> animations;

    static constexpr size_t kMaxBones = 64;
    static constexpr size_t kMaxSlots = 64;
    static constexpr size_t kMaxAnimations = 32;
    static constexpr size_t kMaxKeys = 1024;

    // Throws std::runtime_error beginning with `fileName` and naming what is wrong.
    static SkeletonData parse(std::string_view json, const std::string& fileName);
};

// A jointed picture that plays one animation of its skeleton, looping or once. Bones are
// posed in the node's own space (origin at the root); the node's position, scale (flips
// included) and turn apply to the whole figure. It plays by itself while in the running
// scene and asks for frames only while an animation moves.
class SkeletonAnimation : public Node {
  public:
    // The local pose of one bone: what the setup pose and the animation make of it.
    struct BonePose {
        float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
    };

    // Reads the skeleton and the atlas through `files`, and the atlas's page picture, named
    // relative to the atlas's folder, through TextureCache::shared(). Shows the setup pose
    // until an animation is set. Throws std::runtime_error naming the file at fault.
    static std::shared_ptr<SkeletonAnimation> create(const FileUtils& files,
                                                     std::string_view skeletonFile,
                                                     std::string_view atlasFile);
    static std::shared_ptr<SkeletonAnimation> create(SkeletonData data, SkeletonAtlas atlas,
                                                     TexturePtr page, std::string fileName);

    SkeletonAnimation(SkeletonData data, SkeletonAtlas atlas, TexturePtr page,
                      std::string fileName);

    // Plays `name` from its start. Throws std::invalid_argument naming the animation and the
    // skeleton's file when there is no such animation (and leaves what plays as it was).
    void setAnimation(std::string_view name, bool loop);
    // Back to the setup pose, still.
    void clearAnimation();
    const std::string& animationName() const { return animation_; }
    // Seconds into the animation (within one loop).
    double animationTime() const { return time_; }
    bool isPlaying() const;

    BonePose bonePose(std::string_view bone) const;
    // A bone's transform into the node's space.
    Affine boneTransform(std::string_view bone) const;

    // One step of the animation; the running scene calls it every frame.
    void advance(double dt);

    void draw(Painter& painter, const Affine& world, float opacity) override;

  protected:
    NodePtr cloneSelf() const override;

  private:
    class Driver;

    int boneIndex(std::string_view bone) const;
    void pose();
    void ensureRunning();

    SkeletonData data_;
    SkeletonAtlas atlas_;
    TexturePtr page_;
    std::string fileName_;
    std::string animation_;
    bool loop_ = false;
    double time_ = 0;
    std::vector<BonePose> poses_;
    std::vector<Affine> transforms_;
    std::weak_ptr<Action> driver_;
};

}  // namespace pelora
