#pragma once

namespace pelora {

// A timing curve: maps the linear fraction of an action's time (0..1) to the fraction of its
// movement. Every curve gives exactly 0 at 0 and exactly 1 at 1, so an eased action still
// lands on its end value; the back curves leave 0..1 on the way (they overshoot).
class Easing {
  public:
    static Easing linear() { return Easing(Kind::Linear, 1); }
    static Easing sineIn() { return Easing(Kind::SineIn, 1); }
    static Easing sineOut() { return Easing(Kind::SineOut, 1); }
    static Easing sineInOut() { return Easing(Kind::SineInOut, 1); }
    static Easing backIn() { return Easing(Kind::BackIn, 1); }
    static Easing backOut() { return Easing(Kind::BackOut, 1); }
    // t to the power of `rate`: slow start for rate > 1.
    static Easing in(float rate) { return Easing(Kind::In, rate); }
    // t to the power of 1 / `rate`: slow end for rate > 1.
    static Easing out(float rate) { return Easing(Kind::Out, rate); }
    static Easing inOut(float rate) { return Easing(Kind::InOut, rate); }

    float operator()(float t) const;

  private:
    enum class Kind { Linear, SineIn, SineOut, SineInOut, BackIn, BackOut, In, Out, InOut };
    Easing(Kind kind, float rate) : kind_(kind), rate_(rate) {}

    Kind kind_;
    float rate_;
};

}  // namespace pelora
