/*
 * Formats a second's frame times into a label and sizes a translucent plate around it. The
 * constructor calls show() with an empty second, so text and size are set before the first draw;
 * draw() paints only the plate, as the text is a child node.
 */
#include "platform/render/FrameReadout.h"

#include <cstdio>

#include "platform/render/Label.h"
#include "platform/render/Painter.h"

namespace pelora {

namespace {

constexpr float kPadding = 8;
constexpr float kHintingRoom = 1.15f;
constexpr float kFontSize = 24;
constexpr Color3B kPlate{0, 0, 0};
constexpr float kPlateOpacity = 0.6f;
constexpr Color3B kInk{255, 255, 255};

}  // namespace

std::shared_ptr<FrameReadout> FrameReadout::create() {
    return std::make_shared<FrameReadout>();
}

FrameReadout::FrameReadout() : label_(Label::create("", kFontSize)) {
    setAnchorPoint({0, 1});
    label_->setAnchorPoint({0, 0});
    label_->setPosition(kPadding, kPadding);
    label_->setColor(kInk);
    addChild(label_);
    show(FrameSecond{});
}

bool FrameReadout::show(const FrameSecond& second) {
    char text[96];
    if (second.frames == 0) {
        std::snprintf(text, sizeof text, "frame: none drawn");
    } else {
        std::snprintf(text, sizeof text, "frame %.1f ms mean, %.1f ms worst", second.meanMs,
                      second.worstMs);
    }
    // The formatted texts are compared, so a change lost in rounding to 0.1 ms, such as 16.61 to
    // 16.64, counts as none.
    if (label_->string() == text)
        return false;
    label_->setString(text);
    // Digits hinted at a small window size run wider than measured at the design size.
    const Size size = label_->contentSize();
    // A 200 by 30 label gives 200 * 1.15 + 16 = 246 by 46.
    setContentSize({size.width * kHintingRoom + 2 * kPadding, size.height + 2 * kPadding});
    return true;
}

const std::string& FrameReadout::text() const {
    return label_->string();
}

void FrameReadout::draw(Painter& painter, const Affine& world, float opacity) {
    const Size s = contentSize();
    painter.fillRect(world, Rect(0, 0, s.width, s.height), kPlate, opacity * kPlateOpacity);
}

}  // namespace pelora
