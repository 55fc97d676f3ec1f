#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/render/Painter.h"
#include "platform/render/Renderer.h"
#include "platform/render/Texture.h"
#include "platform/scene/Node.h"

namespace pelora::test {

// A node that fills its content rectangle with its colour: the smallest thing that shows
// where and in what order the painter draws.
class ColorNode : public Node {
  public:
    static std::shared_ptr<ColorNode> create(Rect frame, Color3B color) {
        auto node = std::make_shared<ColorNode>();
        node->setPosition(frame.origin);
        node->setContentSize(frame.size);
        node->setColor(color);
        return node;
    }
    void draw(Painter& painter, const Affine& world, float opacity) override {
        painter.fillRect(world, Rect({0, 0}, contentSize()), color(), opacity);
    }

  protected:
    NodePtr cloneSelf() const override {
        auto copy = std::make_shared<ColorNode>();
        copyBaseInto(*copy);
        return copy;
    }
};

// A node that clips its children to its content rectangle, as a clipping panel does.
class ClipNode : public Node {
  public:
    static std::shared_ptr<ClipNode> create(Rect frame) {
        auto node = std::make_shared<ClipNode>();
        node->setPosition(frame.origin);
        node->setContentSize(frame.size);
        return node;
    }
    std::optional<Rect> clipRect() const override { return Rect({0, 0}, contentSize()); }

  protected:
    NodePtr cloneSelf() const override {
        auto copy = std::make_shared<ClipNode>();
        copyBaseInto(*copy);
        return copy;
    }
};

// An off-screen renderer whose output is the design at one pixel a unit, so design point
// (x, y) is pixel (x, height - 1 - y) counted from the top.
inline std::unique_ptr<Renderer> headless(int width = 750, int height = 1334,
                                          Color4B clear = {0, 0, 0, 255}) {
    Renderer::Options options;
    options.width = width;
    options.height = height;
    options.designSize = Size(static_cast<float>(width), static_cast<float>(height));
    options.clearColor = clear;
    return Renderer::createHeadless(options);
}

// The pixel at design point (x, y) of a picture drawn one pixel a unit.
inline Color4B designPixel(const Texture& picture, int x, int y) {
    return picture.pixelAt(x, picture.height() - 1 - y);
}

inline std::string describe(Color4B c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

inline bool near(Color4B a, Color4B b, int tolerance = 2) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance && std::abs(a.a - b.a) <= tolerance;
}

}  // namespace pelora::test
