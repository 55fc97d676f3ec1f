/*
 * Loads a jointed figure from a JSON skeleton and a text atlas, plays its animations and draws it
 * from one page picture. Parsing checks names, links and ranges and turns bone names into indices,
 * so posing and drawing can look things up without testing again. Playback runs from setAnimation
 * through a Driver action to advance, which moves time_ and calls pose; pose fills poses_ and
 * transforms_, and draw reads the transforms. Code that changes animation_ or time_ must therefore
 * call pose again and ask for a redraw.
 */
#include "platform/render/SkeletonAnimation.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>
#include <stdexcept>

#include "platform/render/Painter.h"
#include "platform/scene/Action.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/JsonReader.h"

namespace pelora {

namespace {

using nlohmann::json;

constexpr size_t kMaxFileBytes = 256 * 1024;
// Far beyond any figure we draw; keeps a broken file from turning into infinities.
constexpr double kMaxCoordinate = 100000;
constexpr double kMaxSeconds = 600;

class Checker {
  public:
    explicit Checker(const std::string& fileName) : file_(fileName) {}

    [[noreturn]] void fail(const std::string& where, const std::string& why) const {
        throw std::runtime_error(file_ + ": " + where + (where.empty() ? "" : ": ") + why);
    }

    // Every member of `object` must be one of `allowed`.
    void only(const json& object, const std::string& where,
              std::initializer_list<const char*> allowed) const {
        // The parsers run this on an object first, since it also proves that the value is an
        // object before its members are looked up.
        if (!object.is_object())
            fail(where, "must be an object");
        for (const auto& [key, value] : object.items()) {
            bool known = false;
            for (const char* a : allowed)
                known = known || key == a;
            if (!known)
                fail(where, "unknown key \"" + key + "\"");
        }
    }

    float number(const json& object, const char* key, const std::string& where, double fallback,
                 double min = -kMaxCoordinate, double max = kMaxCoordinate) const {
        if (!object.contains(key))
            return static_cast<float>(fallback);
        const json& v = object.at(key);
        if (!v.is_number())
            fail(where, "\"" + std::string(key) + "\" must be a number");
        const double d = v.get<double>();
        // Written as a negation so that NaN, which fails both comparisons, is refused as well.
        if (!(d >= min && d <= max))
            fail(where, "\"" + std::string(key) + "\" is out of range");
        return static_cast<float>(d);
    }

    std::string text(const json& object, const char* key, const std::string& where) const {
        if (!object.contains(key))
            fail(where, "missing \"" + std::string(key) + "\"");
        const json& v = object.at(key);
        if (!v.is_string() || v.get<std::string>().empty())
            fail(where, "\"" + std::string(key) + "\" must be a non-empty text");
        return v.get<std::string>();
    }

    const json& list(const json& object, const char* key, size_t max) const {
        if (!object.contains(key) || !object.at(key).is_array())
            fail("", "\"" + std::string(key) + "\" must be a list");
        const json& v = object.at(key);
        if (v.size() > max)
            fail("", "more than " + std::to_string(max) + " " + key);
        return v;
    }

  private:
    // A reference, not a copy: the string given to the constructor must outlive the checker.
    const std::string& file_;
};

// Reads one timeline into keys that sample can rely on: at least one, with strictly increasing
// times. Rotation stores its angle in x and leaves y alone. For the others the fallback fills an
// omitted coordinate, 0 for translate and 1 for scale, so that it changes nothing when pose
// applies it.
std::vector<SkeletonData::Key> readKeys(const Checker& check, const json& keys,
                                        const std::string& where, bool rotate, double fallback) {
    if (!keys.is_array() || keys.empty())
        check.fail(where, "must be a non-empty list of keys");
    if (keys.size() > SkeletonData::kMaxKeys)
        check.fail(where, "more than " + std::to_string(SkeletonData::kMaxKeys) + " keys");
    std::vector<SkeletonData::Key> out;
    for (size_t i = 0; i < keys.size(); ++i) {
        const json& k = keys[i];
        const std::string at = where + " key " + std::to_string(i + 1);
        if (rotate)
            check.only(k, at, {"time", "angle", "curve"});
        else
            check.only(k, at, {"time", "x", "y", "curve"});
        if (!k.contains("time"))
            check.fail(at, "missing \"time\"");
        SkeletonData::Key key;
        key.time = check.number(k, "time", at, 0, 0, kMaxSeconds);
        // Compared after the conversion to float, so two times that round to the same float are
        // refused too. sample divides by this difference.
        if (!out.empty() && !(key.time > out.back().time))
            check.fail(at, "times must increase from key to key");
        if (rotate) {
            key.x = check.number(k, "angle", at, 0);
        } else {
            key.x = check.number(k, "x", at, fallback);
            key.y = check.number(k, "y", at, fallback);
        }
        if (k.contains("curve")) {
            const json& c = k.at("curve");
            if (c == "stepped")
                key.stepped = true;
            else if (c != "linear")
                check.fail(at, "\"curve\" must be \"linear\" or \"stepped\"");
        }
        out.push_back(key);
    }
    return out;
}

// The value of a timeline at `t`: held before the first key and after the last.
void sample(const std::vector<SkeletonData::Key>& keys, float t, float& x, float& y) {
    // Needs at least one key; pose skips empty timelines before it calls.
    if (t <= keys.front().time) {
        x = keys.front().x;
        y = keys.front().y;
        return;
    }
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        const SkeletonData::Key& a = keys[i];
        const SkeletonData::Key& b = keys[i + 1];
        // The comparison is strict, so a time equal to b.time belongs to the next pair, or to the
        // last key. A stepped key thus holds its value right up to the next key's time.
        if (t < b.time) {
            // With keys at 1 and 3 seconds and x of 10 and 30, t = 1.5 gives f = 0.25 and x = 15.
            const float f = a.stepped ? 0.0f : (t - a.time) / (b.time - a.time);
            x = a.x + (b.x - a.x) * f;
            y = a.y + (b.y - a.y) * f;
            return;
        }
    }
    x = keys.back().x;
    y = keys.back().y;
}

// Place, then turn clockwise, then scale, as a node's own transform does.
Affine local(float x, float y, float rotation, float scaleX, float scaleY) {
    // scaleX multiplies the first pair and scaleY the second, so scaling acts along the part's own
    // axes before the turn. At 90 degrees with scales of 2 and 1 the first four values come to
    // about 0, -2, 1, 0.
    const float r = rotation * static_cast<float>(std::numbers::pi) / 180.0f;
    const float c = std::cos(r), s = std::sin(r);
    return Affine{c * scaleX, -s * scaleX, s * scaleY, c * scaleY, x, y};
}

// Gives a missing, an unreadable and an oversized file its own message, with the file name in
// front. The size is taken from the file system first, so an oversized file is refused before its
// contents are loaded.
std::string readFile(const FileUtils& files, std::string_view name, size_t limit) {
    const std::string fileName(name);
    const auto path = files.fullPathForFilename(name);
    if (!path)
        throw std::runtime_error(fileName + ": no such file in the resource folders");
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec)
        throw std::runtime_error(fileName + ": cannot be read");
    if (size > limit)
        throw std::runtime_error(fileName + ": larger than " + std::to_string(limit / 1024) +
                                 " KiB");
    std::optional<std::string> text = files.getStringFromFile(name);
    if (!text)
        throw std::runtime_error(fileName + ": cannot be read");
    return std::move(*text);
}

}  // namespace

// Reads a line-based list: the first line with words names the page picture, and those after it
// hold one region each, such as "head 0 64 32 16". Blank lines are skipped but counted, so the
// line numbers in messages match an editor's.
SkeletonAtlas SkeletonAtlas::parse(std::string_view text, const std::string& fileName) {
    if (text.size() > 64 * 1024)
        throw std::runtime_error(fileName + ": larger than 64 KiB");
    SkeletonAtlas atlas;
    int lineNumber = 0;
    for (size_t pos = 0; pos <= text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        // After the last line this moves pos beyond size(), which ends the loop: for "a\nb" pos
        // goes 0, 2, 4 against a size of 3.
        pos = eol + 1;
        ++lineNumber;
        // Windows line ends leave a carriage return that would otherwise stick to the last word.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        std::vector<std::string_view> words;
        for (size_t i = 0; i < line.size();) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            size_t j = i;
            while (j < line.size() && line[j] != ' ' && line[j] != '\t')
                ++j;
            if (j > i)
                words.push_back(line.substr(i, j - i));
            i = j;
        }
        if (words.empty())
            continue;
        const std::string where = fileName + ": line " + std::to_string(lineNumber) + ": ";
        if (atlas.page.empty()) {
            if (words.size() != 1)
                throw std::runtime_error(where + "the first line names the page picture alone");
            atlas.page = std::string(words[0]);
            continue;
        }
        if (words.size() != 5)
            throw std::runtime_error(where + "a region is \"name x y w h\"");
        int v[4] = {};
        for (int i = 0; i < 4; ++i) {
            const std::string_view w = words[static_cast<size_t>(i) + 1];
            // The whole word must be read: "12px" stops early, and a value too large for int sets
            // ec. "-1" does parse and is caught by the range test.
            const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v[i]);
            if (ec != std::errc() || end != w.data() + w.size() || v[i] < 0 || v[i] > 16384)
                throw std::runtime_error(where + "\"" + std::string(w) +
                                         "\" is not a pixel count from 0 to 16384");
        }
        if (v[2] == 0 || v[3] == 0)
            throw std::runtime_error(where + "region \"" + std::string(words[0]) + "\" is empty");
        if (atlas.regions.size() >= kMaxRegions)
            throw std::runtime_error(where + "more than " + std::to_string(kMaxRegions) +
                                     " regions");
        const auto [it, added] = atlas.regions.emplace(
            std::string(words[0]), Rect(static_cast<float>(v[0]), static_cast<float>(v[1]),
                                        static_cast<float>(v[2]), static_cast<float>(v[3])));
        if (!added)
            throw std::runtime_error(where + "region \"" + it->first + "\" appears twice");
    }
    if (atlas.page.empty())
        throw std::runtime_error(fileName + ": names no page picture");
    return atlas;
}

// Works in the order bones, slots, animations, because the latter two refer to bones by name and
// need the full list to turn those names into indices. A fault throws, so no half-read skeleton is
// returned.
SkeletonData SkeletonData::parse(std::string_view text, const std::string& fileName) {
    const Checker check(fileName);
    std::string why;
    const json doc = readJson(text, &why);
    if (doc.is_discarded())
        check.fail("", "not JSON (" + why + ")");
    check.only(doc, "the skeleton", {"bones", "slots", "animations"});

    SkeletonData data;
    // Searches just the bones pushed so far and returns -1 when there is no match. While the bones
    // are being read, this means that a parent is found only among earlier ones.
    auto boneNamed = [&](const std::string& name) {
        for (size_t i = 0; i < data.bones.size(); ++i) {
            if (data.bones[i].name == name)
                return static_cast<int>(i);
        }
        return -1;
    };

    const json& bones = check.list(doc, "bones", kMaxBones);
    if (bones.empty())
        check.fail("", "a skeleton needs a bone");
    for (size_t i = 0; i < bones.size(); ++i) {
        const json& b = bones[i];
        const std::string at = "bone " + std::to_string(i + 1);
        check.only(b, at, {"name", "parent", "length", "x", "y", "rotation", "scaleX", "scaleY"});
        Bone bone;
        bone.name = check.text(b, "name", at);
        const std::string named = "bone \"" + bone.name + "\"";
        if (boneNamed(bone.name) >= 0)
            check.fail(named, "appears twice");
        if (b.contains("parent")) {
            // The parent's index is therefore smaller than the bone's own, which rules out cycles
            // and a bone that is its own parent. pose depends on this to find the parent's
            // transform already computed.
            bone.parent = boneNamed(check.text(b, "parent", named));
            if (bone.parent < 0)
                check.fail(named, "its parent must be a bone listed before it");
        } else if (i > 0) {
            check.fail(named, "only the first bone may go without a parent");
        }
        bone.length = check.number(b, "length", named, 0, 0, kMaxCoordinate);
        bone.x = check.number(b, "x", named, 0);
        bone.y = check.number(b, "y", named, 0);
        bone.rotation = check.number(b, "rotation", named, 0);
        bone.scaleX = check.number(b, "scaleX", named, 1, -1000, 1000);
        bone.scaleY = check.number(b, "scaleY", named, 1, -1000, 1000);
        data.bones.push_back(std::move(bone));
    }

    const json& slots = check.list(doc, "slots", kMaxSlots);
    std::set<std::string, std::less<>> slotNames;
    for (size_t i = 0; i < slots.size(); ++i) {
        const json& s = slots[i];
        const std::string at = "slot " + std::to_string(i + 1);
        check.only(s, at, {"name", "bone", "region", "x", "y", "rotation"});
        Slot slot;
        slot.name = check.text(s, "name", at);
        const std::string named = "slot \"" + slot.name + "\"";
        if (!slotNames.insert(slot.name).second)
            check.fail(named, "appears twice");
        const std::string bone = check.text(s, "bone", named);
        slot.bone = boneNamed(bone);
        if (slot.bone < 0)
            check.fail(named, "no bone \"" + bone + "\"");
        // Just the name is stored here; whether the atlas has such a region is checked in create,
        // where both are at hand.
        slot.region = check.text(s, "region", named);
        slot.x = check.number(s, "x", named, 0);
        slot.y = check.number(s, "y", named, 0);
        slot.rotation = check.number(s, "rotation", named, 0);
        data.slots.push_back(std::move(slot));
    }

    if (!doc.contains("animations") || !doc.at("animations").is_object())
        check.fail("", "\"animations\" must be an object");
    const json& animations = doc.at("animations");
    if (animations.size() > kMaxAnimations)
        check.fail("", "more than " + std::to_string(kMaxAnimations) + " animations");
    for (const auto& [name, a] : animations.items()) {
        const std::string at = "animation \"" + name + "\"";
        check.only(a, at, {"bones"});
        Animation animation;
        if (a.contains("bones")) {
            const json& timelines = a.at("bones");
            if (!timelines.is_object())
                check.fail(at, "\"bones\" must be an object");
            for (const auto& [boneName, t] : timelines.items()) {
                const std::string where = at + " bone \"" + boneName + "\"";
                BoneTimelines lines;
                lines.bone = boneNamed(boneName);
                if (lines.bone < 0)
                    check.fail(where, "no such bone");
                check.only(t, where, {"rotate", "translate", "scale"});
                // A timeline that is left out stays empty, and pose skips empty ones, so that part
                // of the bone keeps its setup values.
                if (t.contains("rotate"))
                    lines.rotate = readKeys(check, t.at("rotate"), where + " rotate", true, 0);
                if (t.contains("translate"))
                    lines.translate =
                        readKeys(check, t.at("translate"), where + " translate", false, 0);
                if (t.contains("scale"))
                    lines.scale = readKeys(check, t.at("scale"), where + " scale", false, 1);
                for (const auto* keys : {&lines.rotate, &lines.translate, &lines.scale}) {
                    // The animation lasts as long as its longest timeline: last keys at 0.5 and
                    // 1.25 seconds give a duration of 1.25. The shorter timeline holds its last
                    // value until then.
                    if (!keys->empty())
                        animation.duration = std::max(animation.duration, keys->back().time);
                }
                animation.bones.push_back(std::move(lines));
            }
        }
        data.animations.emplace(name, std::move(animation));
    }
    return data;
}

// Steps the animation once a frame while it moves; being an action, it is what makes the
// director draw while the figure moves and stop once it stands still.
class SkeletonAnimation::Driver : public Action {
  public:
    void start(Node* target) override {
        Action::start(target);
        // The cast relies on the target being a SkeletonAnimation, which holds because
        // ensureRunning creates the Driver and runs it on the figure itself. The pointer does not
        // own the node.
        skeleton_ = static_cast<SkeletonAnimation*>(target);
    }
    double step(double dt) override {
        if (skeleton_)
            skeleton_->advance(dt);
        return 0;
    }
    // Also true before start and after stop, when there is no skeleton to ask. For a one-shot
    // animation it turns true once advance has clamped time_ to the duration.
    bool isDone() const override { return !skeleton_ || !skeleton_->isPlaying(); }
    void stop() override {
        skeleton_ = nullptr;
        Action::stop();
    }

  private:
    SkeletonAnimation* skeleton_ = nullptr;
};

std::shared_ptr<SkeletonAnimation> SkeletonAnimation::create(const FileUtils& files,
                                                             std::string_view skeletonFile,
                                                             std::string_view atlasFile) {
    const std::string skeletonName(skeletonFile), atlasName(atlasFile);
    SkeletonData data =
        SkeletonData::parse(readFile(files, skeletonFile, kMaxFileBytes), skeletonName);
    SkeletonAtlas atlas = SkeletonAtlas::parse(readFile(files, atlasFile, 64 * 1024), atlasName);
    // The page name is relative to the atlas: "figures/cat.atlas" naming "cat.png" loads
    // "figures/cat.png".
    const std::string folder = std::filesystem::path(atlasName).parent_path().generic_string();
    const std::string pageName = folder.empty() ? atlas.page : folder + "/" + atlas.page;
    TexturePtr page;
    try {
        page = TextureCache::shared().texture(pageName);
    } catch (const std::exception& e) {
        throw std::runtime_error(atlasName + ": its page picture: " + e.what());
    }
    for (const auto& [name, r] : atlas.regions) {
        // Touching the edge is allowed: on a page 256 wide, x 192 with width 64 reaches 256 and
        // passes, while x 193 fails.
        if (r.maxX() > static_cast<float>(page->width()) ||
            r.maxY() > static_cast<float>(page->height()))
            throw std::runtime_error(atlasName + ": region \"" + name + "\" lies outside " +
                                     pageName);
    }
    return create(std::move(data), std::move(atlas), std::move(page), skeletonName);
}

std::shared_ptr<SkeletonAnimation> SkeletonAnimation::create(SkeletonData data, SkeletonAtlas atlas,
                                                             TexturePtr page,
                                                             std::string fileName) {
    if (!page)
        throw std::invalid_argument(fileName + ": no page picture");
    // draw uses the lookup of a slot's region without a test, so a missing region must be refused
    // before the object exists. The constructor itself does not check this.
    for (const SkeletonData::Slot& slot : data.slots) {
        if (!atlas.regions.contains(slot.region))
            throw std::runtime_error(fileName + ": slot \"" + slot.name + "\" shows region \"" +
                                     slot.region + "\", which the atlas does not have");
    }
    return std::make_shared<SkeletonAnimation>(std::move(data), std::move(atlas), std::move(page),
                                               std::move(fileName));
}

SkeletonAnimation::SkeletonAnimation(SkeletonData data, SkeletonAtlas atlas, TexturePtr page,
                                     std::string fileName)
    : data_(std::move(data)),
      atlas_(std::move(atlas)),
      page_(std::move(page)),
      fileName_(std::move(fileName)) {
    // Fills transforms_ with the setup pose, so that draw and the bone queries work before an
    // animation is set.
    pose();
}

// An animation whose duration is 0 counts as standing still even when looped. advance relies on
// this to keep a zero divisor away from fmod.
bool SkeletonAnimation::isPlaying() const {
    if (animation_.empty())
        return false;
    const auto it = data_.animations.find(animation_);
    return it != data_.animations.end() && it->second.duration > 0 &&
           (loop_ || time_ < it->second.duration);
}

void SkeletonAnimation::setAnimation(std::string_view name, bool loop) {
    // The check comes before the first change, so an unknown name leaves the current animation as
    // it was. It also keeps the rule that animation_ is empty or a key of data_.animations, which
    // advance and pose use without testing.
    if (!data_.animations.contains(name))
        throw std::invalid_argument(fileName_ + ": no animation \"" + std::string(name) + "\"");
    animation_ = std::string(name);
    loop_ = loop;
    time_ = 0;
    pose();
    setNeedsRedraw();
    // Comes last because it asks isPlaying about the new state. A driver that still exists is kept
    // and goes on with the new animation, as advance reads animation_ at each step.
    ensureRunning();
}

void SkeletonAnimation::clearAnimation() {
    // Must be empty before pose runs, which then leaves the timelines out and returns the bones to
    // their setup values.
    animation_.clear();
    time_ = 0;
    if (const ActionPtr driver = driver_.lock())
        stopAction(driver);
    pose();
    setNeedsRedraw();
}

// Testing for an expired driver_ keeps two drivers from advancing the same figure, which would
// play it at double speed. A figure that stands still gets none.
void SkeletonAnimation::ensureRunning() {
    if (driver_.expired() && isPlaying()) {
        auto driver = std::make_shared<Driver>();
        driver_ = driver;
        runAction(driver);
    }
}

void SkeletonAnimation::advance(double dt) {
    if (!(dt > 0) || !isPlaying())
        return;
    const double duration = data_.animations.find(animation_)->second.duration;
    time_ += dt;
    // With a duration of 2, time 1.75 and dt 0.5 make 2.25: a loop wraps to 0.25, keeping the
    // excess, and a one-shot stops at 2. pose still runs after that, so the values of the last
    // keys are shown.
    if (loop_)
        time_ = std::fmod(time_, duration);
    else
        time_ = std::min(time_, duration);
    pose();
    setNeedsRedraw();
}

// Rebuilds everything from the setup values rather than from the previous pose, so offsets do not
// add up from frame to frame. Timelines are relative: a bone set up at 30 degrees with a key angle
// of 15 stands at 45, and a scale of 2 with a key of 0.5 becomes 1.
void SkeletonAnimation::pose() {
    poses_.assign(data_.bones.size(), {});
    for (size_t i = 0; i < data_.bones.size(); ++i) {
        const SkeletonData::Bone& b = data_.bones[i];
        poses_[i] = {b.x, b.y, b.rotation, b.scaleX, b.scaleY};
    }
    if (!animation_.empty()) {
        const SkeletonData::Animation& a = data_.animations.find(animation_)->second;
        const float t = static_cast<float>(time_);
        for (const SkeletonData::BoneTimelines& lines : a.bones) {
            BonePose& p = poses_[static_cast<size_t>(lines.bone)];
            float x = 0, y = 0;
            if (!lines.rotate.empty()) {
                sample(lines.rotate, t, x, y);
                p.rotation += x;
            }
            if (!lines.translate.empty()) {
                sample(lines.translate, t, x, y);
                p.x += x;
                p.y += y;
            }
            if (!lines.scale.empty()) {
                sample(lines.scale, t, x, y);
                p.scaleX *= x;
                p.scaleY *= y;
            }
        }
    }
    // Parents come before their children, so one pass in order builds every transform.
    transforms_.assign(data_.bones.size(), Affine::identity());
    for (size_t i = 0; i < data_.bones.size(); ++i) {
        const BonePose& p = poses_[i];
        const Affine own = local(p.x, p.y, p.rotation, p.scaleX, p.scaleY);
        const int parent = data_.bones[i].parent;
        // The parent's transform is applied after the bone's own and carries the bone from its
        // parent's space into the figure's.
        transforms_[i] = parent < 0 ? own : transforms_[static_cast<size_t>(parent)] * own;
    }
}

int SkeletonAnimation::boneIndex(std::string_view bone) const {
    for (size_t i = 0; i < data_.bones.size(); ++i) {
        if (data_.bones[i].name == bone)
            return static_cast<int>(i);
    }
    throw std::invalid_argument(fileName_ + ": no bone \"" + std::string(bone) + "\"");
}

// The values are relative to the parent and date from the last pose, timelines included;
// boneTransform gives the same bone in the figure's space.
SkeletonAnimation::BonePose SkeletonAnimation::bonePose(std::string_view bone) const {
    return poses_[static_cast<size_t>(boneIndex(bone))];
}

Affine SkeletonAnimation::boneTransform(std::string_view bone) const {
    return transforms_[static_cast<size_t>(boneIndex(bone))];
}

void SkeletonAnimation::draw(Painter& painter, const Affine& world, float opacity) {
    // Slots are drawn in the order of the skeleton file, so a later one lies over an earlier one.
    for (const SkeletonData::Slot& slot : data_.slots) {
        const Rect& region = atlas_.regions.find(slot.region)->second;
        const Affine m = world * transforms_[static_cast<size_t>(slot.bone)] *
                         local(slot.x, slot.y, slot.rotation, 1, 1);
        const float w = region.size.width, h = region.size.height;
        // The picture is centred on the slot's origin and so turns about its middle: a 64 x 32
        // region is drawn from (-32, -16).
        painter.drawTexture(m, *page_, region, Rect(-w / 2, -h / 2, w, h), color(), opacity);
    }
}

NodePtr SkeletonAnimation::cloneSelf() const {
    // Calls the constructor directly, since create has already matched these slots against the
    // same atlas. The page picture is shared, not copied. The copy begins the animation at 0 and
    // does not take over time_.
    auto copy = std::make_shared<SkeletonAnimation>(data_, atlas_, page_, fileName_);
    copyBaseInto(*copy);
    if (!animation_.empty())
        copy->setAnimation(animation_, loop_);
    return copy;
}

}  // namespace pelora
