/*
 * Turns the text of an effect file into a checked ParticleConfig, then simulates and draws the
 * particles it describes. Loading parses the file, fetches its picture and builds a node that
 * starts its own driver action. Each frame the driver calls advance, which ages and moves the
 * living, drops the dead and emits what the rate owes; draw then turns the survivors into one
 * batch of quads for the painter. The config and the seed fix everything the generator yields, so
 * the order in which random numbers are drawn is part of an effect's look.
 */
#include "platform/render/ParticleSystem.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>
#include <set>
#include <stdexcept>

#include "platform/render/Plist.h"
#include "platform/scene/Action.h"
#include "platform/storage/FileUtils.h"

namespace pelora {

namespace {

// The bound for values with no natural limit of their own. It is still enforced: a speed of
// 2000000 is refused.
constexpr float kHuge = 1e6f;

// Ties a key to the field it fills through a pointer to member, so parse can read all the plain
// numbers in one loop. A new numeric key needs a row in kNumbers, or parse will refuse it as
// unknown.
struct NumberKey {
    const char* name;
    float ParticleConfig::*field;
    float min, max;
};

using C = ParticleConfig;
// Bounds keep a typo (a life of 1e9 s, a size of a million) from becoming an effect that
// never ends or fills the screen; nothing we would design comes near them.
constexpr NumberKey kNumbers[] = {
    {"emissionRate", &C::emissionRate, 0, 10000},
    {"life", &C::life, 0, 60},
    {"lifeVariance", &C::lifeVariance, 0, 60},
    {"startSize", &C::startSize, 0, 4096},
    {"startSizeVariance", &C::startSizeVariance, 0, 4096},
    {"endSize", &C::endSize, 0, 4096},
    {"endSizeVariance", &C::endSizeVariance, 0, 4096},
    {"speed", &C::speed, -kHuge, kHuge},
    {"speedVariance", &C::speedVariance, 0, kHuge},
    {"angle", &C::angle, -kHuge, kHuge},
    {"angleVariance", &C::angleVariance, 0, 360},
    {"gravityX", &C::gravityX, -kHuge, kHuge},
    {"gravityY", &C::gravityY, -kHuge, kHuge},
    {"positionVarianceX", &C::positionVarianceX, 0, kHuge},
    {"positionVarianceY", &C::positionVarianceY, 0, kHuge},
    {"startSpin", &C::startSpin, -kHuge, kHuge},
    {"startSpinVariance", &C::startSpinVariance, 0, kHuge},
    {"endSpin", &C::endSpin, -kHuge, kHuge},
    {"endSpinVariance", &C::endSpinVariance, 0, kHuge},
};

// The prefix is joined to each channel name to form a key, as in "startColorVariance" + "Red", so
// four rows here and four channels cover sixteen keys.
struct ColorKey {
    const char* prefix;
    ParticleConfig::Color ParticleConfig::*field;
};
constexpr ColorKey kColors[] = {
    {"startColor", &C::startColor},
    {"startColorVariance", &C::startColorVariance},
    {"endColor", &C::endColor},
    {"endColorVariance", &C::endColorVariance},
};
constexpr std::pair<const char*, float ParticleConfig::Color::*> kChannels[] = {
    {"Red", &ParticleConfig::Color::r},
    {"Green", &ParticleConfig::Color::g},
    {"Blue", &ParticleConfig::Color::b},
    {"Alpha", &ParticleConfig::Color::a},
};

// Formats a number for an error message. to_string writes six decimals, so 0.5 arrives as
// "0.500000" and leaves as "0.5". The decimal point stops the trimming from eating whole-number
// zeros: 60 goes from "60.000000" to "60." and then "60".
std::string text(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    return s;
}

std::string describe(float min, float max) {
    if (max >= kHuge)
        return "at least " + text(min);
    return "from " + text(min) + " to " + text(max);
}

float lerp(float a, float b, float t) {
    return a + (b - a) * t;
}

// Clamps before scaling, since 2.0 would otherwise become 510 and wrap to 254 in a byte. Halves
// round up: 0.5 gives 127.5 and so 128.
uint8_t toByte(float v) {
    return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

}  // namespace

// Reads every expected key through take, which also notes its name, and finally refuses any key
// that was never asked for. The first problem met is the one thrown, and no partly filled config
// gets out.
ParticleConfig ParticleConfig::parse(std::string_view plist, const std::string& fileName) {
    std::map<std::string, PlistValue, std::less<>> dict;
    try {
        // parseDict is given only the text, so its errors are caught and thrown again with the
        // file's name in front.
        dict = Plist::parseDict(plist);
    } catch (const std::exception& e) {
        throw std::runtime_error(fileName + ": " + e.what());
    }
    auto fail = [&](const std::string& why) -> std::runtime_error {
        return std::runtime_error(fileName + ": " + why);
    };
    std::set<std::string, std::less<>> known;
    // Returns a reference into dict, which must therefore stay unchanged for the rest of parse.
    auto take = [&](const std::string& key) -> const PlistValue& {
        known.insert(key);
        const auto it = dict.find(key);
        if (it == dict.end())
            throw fail("missing key \"" + key + "\"");
        return it->second;
    };
    auto number = [&](const std::string& key, float min, float max) {
        const PlistValue& v = take(key);
        if (v.kind != PlistValue::Kind::Real && v.kind != PlistValue::Kind::Integer)
            throw fail("\"" + key + "\" must be a number (<real> or <integer>)");
        // Written as a negated "in range" test so that NaN, which fails every comparison, is
        // refused too.
        if (!(v.number >= min && v.number <= max))
            throw fail("\"" + key + "\" must be " + describe(min, max) + ", not " + text(v.number));
        return static_cast<float>(v.number);
    };

    ParticleConfig c;
    const PlistValue& texture = take("textureFileName");
    if (texture.kind != PlistValue::Kind::String || texture.text.empty())
        throw fail("\"textureFileName\" must be a picture's name (<string>)");
    c.textureFileName = texture.text;

    const PlistValue& max = take("maxParticles");
    if (max.kind != PlistValue::Kind::Integer || max.number < 1 || max.number > kMaxParticles)
        throw fail("\"maxParticles\" must be an <integer> from 1 to " +
                   std::to_string(kMaxParticles));
    c.maxParticles = static_cast<int>(max.number);

    c.duration = number("duration", -1, kHuge);
    // The range check above lets through everything from -1 up, so a value such as -0.5 has to be
    // caught here.
    if (c.duration < 0 && c.duration != -1)
        throw fail("\"duration\" must be -1 (for ever) or at least 0");
    for (const NumberKey& k : kNumbers)
        c.*k.field = number(k.name, k.min, k.max);
    for (const ColorKey& k : kColors) {
        for (const auto& [channel, field] : kChannels)
            (c.*k.field).*field = number(std::string(k.prefix) + channel, 0, 1);
    }

    const PlistValue& additive = take("blendAdditive");
    if (additive.kind != PlistValue::Kind::Bool)
        throw fail("\"blendAdditive\" must be <true/> or <false/>");
    c.blendAdditive = additive.flag;

    // Must come after the last take: a key read later than this loop would be reported as unknown.
    // This is what catches a misspelt extra key.
    for (const auto& [key, value] : dict) {
        if (!known.contains(key))
            throw fail("unknown key \"" + key + "\"");
    }
    return c;
}

// Steps the effect once a frame while it is active. Being an action, it is what makes the
// director draw every frame while the effect moves, and stop drawing once it is over.
class ParticleSystem::Driver : public Action {
  public:
    // The cast is unchecked, so a Driver may only be run on a ParticleSystem; ensureRunning is
    // where it is made, and it runs it on its own node.
    void start(Node* target) override {
        Action::start(target);
        system_ = static_cast<ParticleSystem*>(target);
    }
    double step(double dt) override {
        if (system_)
            system_->advance(dt);
        return 0;
    }
    // Done once emission has ended and the last particle is gone, or once stop has cleared the
    // pointer.
    bool isDone() const override { return !system_ || !system_->isActive(); }
    void stop() override {
        system_ = nullptr;
        Action::stop();
    }

  private:
    ParticleSystem* system_ = nullptr;
};

std::shared_ptr<ParticleSystem> ParticleSystem::create(const FileUtils& files,
                                                       std::string_view fileName, uint32_t seed) {
    const std::string name(fileName);
    const auto path = files.fullPathForFilename(fileName);
    if (!path)
        throw std::runtime_error(name + ": no such effect file in the resource folders");
    // The size is checked before the text is read, so an oversized file is never loaded into
    // memory. The error_code form lets a failure here be reported under the effect's name like the
    // others.
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    if (ec || size > Plist::kMaxBytes)
        throw std::runtime_error(name + ": " + (ec ? "cannot be read" : "larger than 64 KiB"));
    const std::optional<std::string> text = files.getStringFromFile(fileName);
    if (!text)
        throw std::runtime_error(name + ": cannot be read");
    ParticleConfig config = ParticleConfig::parse(*text, name);
    // The picture sits beside its effect file, as the two are made together.
    const std::string folder = std::filesystem::path(name).parent_path().generic_string();
    // Built from the name as it was asked for, not from the resolved path: "effects/fire.plist"
    // naming "spark.png" gives "effects/spark.png".
    const std::string picture =
        folder.empty() ? config.textureFileName : folder + "/" + config.textureFileName;
    TexturePtr texture;
    try {
        texture = TextureCache::shared().texture(picture);
    } catch (const std::exception& e) {
        throw std::runtime_error(name + ": its picture: " + e.what());
    }
    return create(std::move(config), std::move(texture), seed);
}

std::shared_ptr<ParticleSystem> ParticleSystem::create(ParticleConfig config, TexturePtr texture,
                                                       uint32_t seed) {
    if (!texture)
        throw std::invalid_argument("ParticleSystem needs a picture");
    // The constructor does not start the driver, so this is done as a separate step. A system
    // built directly stays still until advance or resetSystem is called.
    auto system = std::make_shared<ParticleSystem>(std::move(config), std::move(texture), seed);
    system->ensureRunning();
    return system;
}

ParticleSystem::ParticleSystem(ParticleConfig config, TexturePtr texture, uint32_t seed)
    : config_(std::move(config)), texture_(std::move(texture)), seed_(seed), random_(seed) {
    // A config need not have come from parse, and its default maxParticles is 0, so the limit is
    // enforced again. emit never goes past it, which means the reserved storage never has to grow.
    config_.maxParticles = std::clamp(config_.maxParticles, 1, ParticleConfig::kMaxParticles);
    particles_.reserve(static_cast<size_t>(config_.maxParticles));
}

float ParticleSystem::spread() {
    // splitmix64: the same numbers on every platform and standard library, unlike the
    // standard distributions.
    uint64_t z = (random_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    // The shift keeps the top 53 bits, as many as a double holds exactly. A shifted value of 2^52
    // gives 0.5 here and 0 as the result. Rounding to float can turn the very largest values into
    // exactly 1.
    const double unit = static_cast<double>(z >> 11) * 0x1.0p-53;  // [0, 1)
    return static_cast<float>(unit * 2.0 - 1.0);
}

// Only a weak reference is kept, so expiry tells that the previous driver has been let go. The
// test matters because two living drivers would each call advance and run the effect at double
// speed.
void ParticleSystem::ensureRunning() {
    if (driver_.expired()) {
        auto driver = std::make_shared<Driver>();
        driver_ = driver;
        runAction(driver);
    }
}

// The driver is left alone: it has to go on stepping the remaining particles until isActive turns
// false.
void ParticleSystem::stopSystem() {
    emitting_ = false;
}

void ParticleSystem::resetSystem() {
    particles_.clear();
    emitting_ = true;
    elapsed_ = 0;
    emitted_ = 0;
    random_ = seed_;
    setNeedsRedraw();
    // The lock lasts only for this if statement. Held any longer, it would keep the old driver
    // from expiring, and ensureRunning would then start no new one.
    if (const ActionPtr driver = driver_.lock())
        stopAction(driver);
    ensureRunning();
}

// Takes seventeen numbers from the generator for each particle, even where a variance is 0 or the
// system is full. Adding, removing or reordering a spread call changes how every existing effect
// looks for a given seed.
void ParticleSystem::emit() {
    const ParticleConfig& c = config_;
    Particle p;
    p.life = std::max(0.0f, c.life + c.lifeVariance * spread());
    p.position = {c.positionVarianceX * spread(), c.positionVarianceY * spread()};
    const float angle =
        (c.angle + c.angleVariance * spread()) * static_cast<float>(std::numbers::pi) / 180.0f;
    const float speed = c.speed + c.speedVariance * spread();
    p.velocity = {std::cos(angle) * speed, std::sin(angle) * speed};
    p.startSize = std::max(0.0f, c.startSize + c.startSizeVariance * spread());
    p.endSize = std::max(0.0f, c.endSize + c.endSizeVariance * spread());
    auto color = [this](const ParticleConfig::Color& base, const ParticleConfig::Color& var) {
        return ParticleConfig::Color{std::clamp(base.r + var.r * spread(), 0.0f, 1.0f),
                                     std::clamp(base.g + var.g * spread(), 0.0f, 1.0f),
                                     std::clamp(base.b + var.b * spread(), 0.0f, 1.0f),
                                     std::clamp(base.a + var.a * spread(), 0.0f, 1.0f)};
    };
    p.startColor = color(c.startColor, c.startColorVariance);
    p.endColor = color(c.endColor, c.endColorVariance);
    p.startSpin = c.startSpin + c.startSpinVariance * spread();
    p.endSpin = c.endSpin + c.endSpinVariance * spread();
    // A particle with no life would be born dead; it still took its turn of the generator,
    // so the rest of the effect does not depend on it.
    if (p.life > 0 && particles_.size() < static_cast<size_t>(config_.maxParticles))
        particles_.push_back(p);
}

void ParticleSystem::advance(double dt) {
    // Also turns away NaN, which would otherwise spread into every position and into elapsed_.
    if (!(dt > 0))
        return;
    const float step = static_cast<float>(dt);
    // The living first, so a particle born this frame starts its life at its origin.
    for (Particle& p : particles_) {
        p.age += step;
        // Velocity changes before position, so gravity already counts in the same step: from rest,
        // with gravityY -100 and a step of 0.1, velocity becomes -10 and the particle moves by -1.
        p.velocity.x += config_.gravityX * step;
        p.velocity.y += config_.gravityY * step;
        p.position.x += p.velocity.x * step;
        p.position.y += p.velocity.y * step;
    }
    // Removing the dead before emitting frees their places for this frame's newcomers. The order
    // of the rest is kept, so older particles are drawn beneath newer ones.
    std::erase_if(particles_, [](const Particle& p) { return p.age >= p.life; });

    if (emitting_) {
        const double before = elapsed_;
        elapsed_ += dt;
        double until = elapsed_;
        if (config_.duration >= 0 && elapsed_ >= config_.duration) {
            // The last step counts only up to the duration. With a rate of 60, a duration of 1 and
            // a step from 0.9 to 1.15, the total is 60, not 69, so 6 are owed after the first 54.
            // A duration of 0 emits nothing.
            until = std::max(before, static_cast<double>(config_.duration));
            emitting_ = false;
        }
        // Counted from the start rather than summed frame by frame, so sixty steps of a
        // sixtieth make exactly a second's worth.
        const double due = std::floor(config_.emissionRate * until + 1e-6);
        const uint64_t total = due > 0 ? static_cast<uint64_t>(due) : 0;
        // A frame long enough to owe more than the system can hold only fills it.
        uint64_t owed = total > emitted_ ? total - emitted_ : 0;
        owed = std::min<uint64_t>(owed, static_cast<uint64_t>(config_.maxParticles));
        for (uint64_t i = 0; i < owed; ++i)
            emit();
        // Records the full total, including particles cut by the limit or refused by emit. At a
        // rate of 10000, a first step of 0.5 with room for 100 tries 100 but records 5000;
        // otherwise the shortfall would pour out in later frames.
        emitted_ = total;
    } else {
        elapsed_ += dt;
    }
    // Asked for even when the last particle has just died, so that it is also cleared from the
    // screen.
    setNeedsRedraw();
}

void ParticleSystem::draw(Painter& painter, const Affine& world, float opacity) {
    if (particles_.empty())
        return;
    const float w = static_cast<float>(texture_->width());
    const float h = static_cast<float>(texture_->height());
    // Size is the height and the width follows: a 64 by 32 picture at size 20 is drawn 40 wide and
    // 20 high.
    const float aspect = h > 0 ? w / h : 1;
    const Color3B tint = color();
    quads_.clear();
    for (const Particle& p : particles_) {
        const float t = p.life > 0 ? std::clamp(p.age / p.life, 0.0f, 1.0f) : 1;
        const float size = lerp(p.startSize, p.endSize, t);
        const float halfH = size / 2, halfW = size * aspect / 2;
        // Clockwise on screen, as a node turns.
        const float spin =
            lerp(p.startSpin, p.endSpin, t) * static_cast<float>(std::numbers::pi) / 180.0f;
        const float cs = std::cos(spin), sn = std::sin(spin);
        // Turns an offset from the centre clockwise with y up, then moves it to the particle. At a
        // spin of 90 the offset (-halfW, halfH) becomes (halfH, halfW), so the picture's top-left
        // corner ends up at the top right.
        auto corner = [&](float x, float y) {
            return Vec2{p.position.x + x * cs + y * sn, p.position.y - x * sn + y * cs};
        };
        TexturedQuad q;
        q.corners[0] = corner(-halfW, halfH);
        q.corners[1] = corner(halfW, halfH);
        q.corners[2] = corner(halfW, -halfH);
        q.corners[3] = corner(-halfW, -halfH);
        q.source = Rect(0, 0, w, h);
        // The node's colour multiplies red, green and blue in whole numbers, so a tint of 255
        // leaves them unchanged. Alpha takes no tint; the node's opacity reaches it through
        // drawQuads.
        q.color = {
            static_cast<uint8_t>(toByte(lerp(p.startColor.r, p.endColor.r, t)) * tint.r / 255),
            static_cast<uint8_t>(toByte(lerp(p.startColor.g, p.endColor.g, t)) * tint.g / 255),
            static_cast<uint8_t>(toByte(lerp(p.startColor.b, p.endColor.b, t)) * tint.b / 255),
            toByte(lerp(p.startColor.a, p.endColor.a, t))};
        quads_.push_back(q);
    }
    painter.drawQuads(world, *texture_, quads_, opacity,
                      config_.blendAdditive ? BlendMode::Additive : BlendMode::Normal);
}

// Copies the recipe but not the moment: living particles, elapsed time and generator state stay
// behind, so the clone plays the same effect from its beginning.
NodePtr ParticleSystem::cloneSelf() const {
    auto copy = std::make_shared<ParticleSystem>(config_, texture_, seed_);
    copyBaseInto(*copy);
    copy->ensureRunning();
    return copy;
}

}  // namespace pelora
