/*
 * Builds and clones the clipping node; cloning also clones the stencil, if there is one, instead
 * of sharing the pointer between both nodes.
 */
#include "platform/render/StencilClipNode.h"

namespace pelora {

std::shared_ptr<StencilClipNode> StencilClipNode::create(NodePtr stencil) {
    auto node = std::make_shared<StencilClipNode>();
    node->setStencil(std::move(stencil));
    return node;
}

NodePtr StencilClipNode::cloneSelf() const {
    auto copy = std::make_shared<StencilClipNode>();
    if (stencil_) {
        copy->setStencil(stencil_->clone());
    }
    copyBaseInto(*copy);
    return copy;
}

}  // namespace pelora
