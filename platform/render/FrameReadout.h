#pragma once

#include <memory>

#include "platform/render/FrameStats.h"
#include "platform/scene/Node.h"

namespace pelora {

class Label;

// The frame-time readout a developer turns on over the running app: the last second's
// mean and worst frame on a dark plate. It is no part of any scene; the Renderer draws it
// over whatever scene it draws, in the top-left corner of what is visible.
class FrameReadout final : public Node {
  public:
    static std::shared_ptr<FrameReadout> create();
    FrameReadout();

    // Shows `second`, or that nothing was drawn when it holds no frame. Returns whether
    // the text changed (and so the readout needs drawing again).
    bool show(const FrameSecond& second);
    const std::string& text() const;

    void draw(Painter& painter, const Affine& world, float opacity) override;

  private:
    std::shared_ptr<Label> label_;
};

}  // namespace pelora
