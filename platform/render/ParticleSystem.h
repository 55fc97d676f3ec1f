#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render/Painter.h"
#include "platform/render/TextureCache.h"
#include "platform/scene/Node.h"

namespace pelora {

class FileUtils;

// What an effect file says. Every key of the file is one field here, under the same name;
// colours are 0..1, angles degrees counter-clockwise from +x (90 is straight up), spins
// degrees clockwise like a node's rotation, sizes the particle's height in units (its width
// follows the picture's shape), speeds units a second, gravity units a second squared.
// A variance v spreads a value evenly over [value - v, value + v].
struct ParticleConfig {
    struct Color {
        float r = 1, g = 1, b = 1, a = 1;
    };

    std::string textureFileName;
    int maxParticles = 0;
    float emissionRate = 0;  // particles a second
    float duration = -1;     // seconds of emission; -1 for ever
    float life = 1, lifeVariance = 0;
    float startSize = 0, startSizeVariance = 0, endSize = 0, endSizeVariance = 0;
    Color startColor, startColorVariance, endColor, endColorVariance;
    float speed = 0, speedVariance = 0;
    float angle = 0, angleVariance = 0;
    float gravityX = 0, gravityY = 0;
    float positionVarianceX = 0, positionVarianceY = 0;
    float startSpin = 0, startSpinVariance = 0, endSpin = 0, endSpinVariance = 0;
    bool blendAdditive = false;

    static constexpr int kMaxParticles = 2000;

    // Reads an effect file's text: an XML plist whose one <dict> holds every key above,
    // exactly once, and nothing else. Colours are the keys startColorRed, startColorGreen,
    // startColorBlue, startColorAlpha, the same with Variance after them
    // (startColorVarianceRed...), and likewise for endColor. Throws std::runtime_error
    // that begins with `fileName` and names the key that is wrong.
    static ParticleConfig parse(std::string_view plist, const std::string& fileName);
};

// A fountain of small pictures, each born at the node's origin (spread by the position
// variance), flying off at its angle and speed, pulled by gravity, growing or shrinking,
// turning and changing colour from start to end over its life. Particles live in the
// node's own space, so moving or scaling the node moves or scales the whole effect.
//
// The effect runs by itself once the node is in the running scene, one step a frame, and
// asks for frames while it runs. An effect of finite duration stops emitting when its
// duration is up and, when its last particle dies, stops running (and asking for frames).
// Random choices come from the node's own generator, so one seed gives one effect, frame
// for frame.
class ParticleSystem : public Node {
  public:
    static constexpr uint32_t kDefaultSeed = 1;

    // Reads the effect file through `files` (the search folders) and its picture, named
    // relative to the file's folder, through TextureCache::shared(). Throws
    // std::runtime_error naming the file (or the picture) when either is missing or wrong.
    static std::shared_ptr<ParticleSystem> create(const FileUtils& files, std::string_view fileName,
                                                  uint32_t seed = kDefaultSeed);
    static std::shared_ptr<ParticleSystem> create(ParticleConfig config, TexturePtr texture,
                                                  uint32_t seed = kDefaultSeed);

    ParticleSystem(ParticleConfig config, TexturePtr texture, uint32_t seed);

    const ParticleConfig& config() const { return config_; }
    size_t particleCount() const { return particles_.size(); }
    // Emitting, or with particles still alive.
    bool isActive() const { return emitting_ || !particles_.empty(); }
    bool isEmitting() const { return emitting_; }
    // Seconds since the effect (re)started.
    double elapsed() const { return elapsed_; }

    // No new particles; those alive finish their lives.
    void stopSystem();
    // Clears every particle and starts again from the beginning, with the same seed.
    void resetSystem();

    // One step of the simulation; the running scene calls it every frame.
    void advance(double dt);

    void draw(Painter& painter, const Affine& world, float opacity) override;

  protected:
    NodePtr cloneSelf() const override;

  private:
    class Driver;
    struct Particle {
        Vec2 position, velocity;
        float age = 0, life = 1;
        float startSize = 0, endSize = 0;
        ParticleConfig::Color startColor, endColor;
        float startSpin = 0, endSpin = 0;
    };

    // Evenly in [-1, 1].
    float spread();
    void emit();
    void ensureRunning();

    ParticleConfig config_;
    TexturePtr texture_;
    uint32_t seed_;
    uint64_t random_ = 0;
    std::vector<Particle> particles_;
    std::vector<TexturedQuad> quads_;
    bool emitting_ = true;
    double elapsed_ = 0;
    // Particles the emission rate has asked for since the start, whether or not there was
    // room for them.
    uint64_t emitted_ = 0;
    std::weak_ptr<Action> driver_;
};

}  // namespace pelora
