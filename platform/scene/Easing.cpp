#include "platform/scene/Easing.h"

#include <cmath>
#include <numbers>

namespace pelora {

namespace {
constexpr float kHalfPi = std::numbers::pi_v<float> / 2;
constexpr float kPi = std::numbers::pi_v<float>;
// The customary overshoot of the back curves (about 10 %).
constexpr float kBackOvershoot = 1.70158f;
}  // namespace

float Easing::operator()(float t) const {
    // The ends are exact whatever the rounding of the curve, so eased actions land on
    // their end values.
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    switch (kind_) {
        case Kind::Linear:
            return t;
        case Kind::SineIn:
            return 1 - std::cos(t * kHalfPi);
        case Kind::SineOut:
            return std::sin(t * kHalfPi);
        case Kind::SineInOut:
            return -0.5f * (std::cos(kPi * t) - 1);
        case Kind::BackIn:
            return t * t * ((kBackOvershoot + 1) * t - kBackOvershoot);
        case Kind::BackOut: {
            const float u = t - 1;
            return u * u * ((kBackOvershoot + 1) * u + kBackOvershoot) + 1;
        }
        case Kind::In:
            return std::pow(t, rate_);
        case Kind::Out:
            return std::pow(t, 1 / rate_);
        case Kind::InOut: {
            const float u = t * 2;
            return u < 1 ? 0.5f * std::pow(u, rate_) : 1 - 0.5f * std::pow(2 - u, rate_);
        }
    }
    return t;
}

}  // namespace pelora
