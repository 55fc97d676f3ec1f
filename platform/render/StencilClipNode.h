#pragma once

#include "platform/scene/Node.h"

namespace pelora {

// Shows its children only where the stencil is drawn with any opacity at all: a round
// avatar frame cut out of a square photo. The stencil is a node (usually a Sprite) in
// this node's space; it is never shown itself. Without a stencil nothing is shown.
class StencilClipNode final : public Node {
  public:
    static std::shared_ptr<StencilClipNode> create(NodePtr stencil = nullptr);

    void setStencil(NodePtr stencil) {
        stencil_ = std::move(stencil);
        setNeedsRedraw();
    }
    const NodePtr& stencil() const { return stencil_; }

  protected:
    NodePtr cloneSelf() const override;

  private:
    NodePtr stencil_;
};

}  // namespace pelora
