#pragma once

#include <memory>

#include "platform/ui/Panel.h"

namespace pelora {

class AppContext;
class Node;

// How screens appear and leave. Durations are seconds; distances are the window's size as
// seen on screen, whatever the scale of the screen's parent. A screen names itself with
// its type (Node::setName) so that its openings and closings reach the trace.

inline constexpr float kTransitionTime = 0.3f;
inline constexpr float kDefaultCoverDelay = 0.3f;
inline constexpr int kCoverZOrder = 999;
inline constexpr uint8_t kBgCoverOpacity = 51;  // 20 % black
// The layout's top edge, in layout units, where a cover dialog's base panel starts.
inline constexpr float kLayoutTop = 667.0f;

// A transparent panel twice the window's size, centred on the window at z-order 999 of
// `host`, that takes every touch until it removes itself after `delay`. It is a child of
// the host, so it goes when the host goes.
std::shared_ptr<Panel> addCoverLayerWithDelayTime(AppContext& context,
                                                  const std::shared_ptr<Node>& host,
                                                  float delay = kDefaultCoverDelay);

// From one window height below its place up to it, decelerating (sine-out).
void openLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen);
// Down by the window height, accelerating (sine-in), then removed.
void closeLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen);
// From one window width to the right of its place to it (sine-out).
void openLayerWithActionHorizontal(AppContext& context, const std::shared_ptr<Node>& screen);
// Right by the window width, decelerating (sine-out), then removed.
void closeLayerWithActionHorizontal(AppContext& context, const std::shared_ptr<Node>& screen);
// The screen's `basePanel` drops from the layout's top edge, keeping its x, to where the
// layout put it (back-in). Throws std::runtime_error naming the screen when it has no
// `basePanel`.
void openCoverLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen);
// The `basePanel` moves down by the window height (sine-in), then the whole screen is
// removed. Throws like openCoverLayerWithAction.
void closeCoverLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen);

// A black panel the size of the window at 20 % opacity that takes every touch; a screen
// puts it behind its content.
std::shared_ptr<Panel> getBgCover(AppContext& context);

// Shows `dialog` at scale 0 and grows it to 1, overshooting a little (back-out).
void easeShowDialog(const std::shared_ptr<Node>& dialog);

// For screens that come and go without a transition: the "screen" trace lines. Each
// screen is reported open once however many times it is announced, and closed once.
void reportScreenOpened(AppContext& context, const std::shared_ptr<Node>& screen);
void reportScreenClosed(AppContext& context, const std::shared_ptr<Node>& screen);

}  // namespace pelora
