/*
 * Plain value types for the scene's 2D maths: points, sizes, rectangles, colours and affine
 * transforms. A Rect is built from a Vec2 and a Size, and an Affine carries points and rectangles
 * from one coordinate space to another. Transforms chain by multiplication and inverted() leads
 * back. Equality compares floats exactly, with no tolerance.
 */
#pragma once

#include <cmath>
#include <cstdint>

namespace pelora {

struct Vec2 {
    float x = 0;
    float y = 0;

    constexpr Vec2() = default;
    constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}

    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float s) const { return {x * s, y * s}; }
    constexpr Vec2& operator+=(Vec2 o) {
        x += o.x;
        y += o.y;
        return *this;
    }
    constexpr bool operator==(const Vec2&) const = default;
    float length() const { return std::hypot(x, y); }
};

struct Size {
    float width = 0;
    float height = 0;

    constexpr Size() = default;
    constexpr Size(float w, float h) : width(w), height(h) {}
    constexpr bool operator==(const Size&) const = default;
};

// An axis-aligned rectangle; origin is the bottom-left corner (y grows upwards).
struct Rect {
    Vec2 origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    constexpr Rect(Vec2 o, Size s) : origin(o), size(s) {}

    constexpr float minX() const { return origin.x; }
    constexpr float minY() const { return origin.y; }
    constexpr float maxX() const { return origin.x + size.width; }
    constexpr float maxY() const { return origin.y + size.height; }
    // All four edges count as inside, so a point on the border shared by two adjacent rectangles
    // is in both.
    constexpr bool contains(Vec2 p) const {
        return p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY();
    }
    // Touching edges count too: x ranges 0..10 and 10..15 meet, since 10 > 10 is false.
    constexpr bool intersects(const Rect& o) const {
        return !(o.minX() > maxX() || o.maxX() < minX() || o.minY() > maxY() || o.maxY() < minY());
    }
    constexpr bool operator==(const Rect&) const = default;
};

struct Color3B {
    uint8_t r = 255;
    uint8_t g = 255;
    uint8_t b = 255;
    constexpr bool operator==(const Color3B&) const = default;
};

struct Color4B {
    uint8_t r = 255;
    uint8_t g = 255;
    uint8_t b = 255;
    uint8_t a = 255;
    constexpr bool operator==(const Color4B&) const = default;
};

// 2D affine transform: [a c tx; b d ty; 0 0 1] applied to column vectors.
struct Affine {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static constexpr Affine identity() { return {}; }
    constexpr Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // this * o: first o, then this.
    constexpr Affine operator*(const Affine& o) const {
        // Listed in field order, column by column: a, b, c, d, tx, ty.
        return {a * o.a + c * o.b, b * o.a + d * o.b,        a * o.c + c * o.d,
                b * o.c + d * o.d, a * o.tx + c * o.ty + tx, b * o.tx + d * o.ty + ty};
    }
    Affine inverted() const {
        const float det = a * d - b * c;
        // A scale of 0 on either axis flattens the plane and has no inverse; the identity is
        // returned instead of dividing by zero.
        if (det == 0)
            return {};
        const float id = 1.0f / det;
        // The translation is undone in the inverted axes: scale 2 with tx 10 gives scale 0.5 with
        // tx -5, so x = 10 maps back to 0.
        return {d * id, -b * id, -c * id, a * id, (c * ty - d * tx) * id, (b * tx - a * ty) * id};
    }
    // The bounding box of a rectangle after this transform.
    Rect applyRect(const Rect& r) const {
        // Rotation can make any corner the extreme one, so all four are mapped: a unit square
        // turned by a = 0, b = 1, c = -1, d = 0 spans x from -1 to 0.
        const Vec2 p[4] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}),
                           apply({r.minX(), r.maxY()}), apply({r.maxX(), r.maxY()})};
        float x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
        for (const Vec2& q : p) {
            x0 = std::fmin(x0, q.x);
            x1 = std::fmax(x1, q.x);
            y0 = std::fmin(y0, q.y);
            y1 = std::fmax(y1, q.y);
        }
        return {x0, y0, x1 - x0, y1 - y0};
    }
};

}  // namespace pelora
