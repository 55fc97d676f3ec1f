/*
 * Runs the timed actions that bring screens in and take them out, and builds the panels that take
 * touches. The slide functions turn a window-sized offset into the parent's units and move the
 * whole screen by it, while the cover pair moves only the base panel. Opening is traced before the
 * movement starts. Closing ends in one shared step that traces the close and then detaches the
 * screen, so a caller only starts a close and must not remove the screen itself.
 */
#include "src/app/common/Transitions.h"

#include <stdexcept>
#include <string>

#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/AppContext.h"

namespace pelora {

namespace {

constexpr std::string_view kBasePanel = "basePanel";

// A distance on screen, expressed in the space the node moves in (its parent's), so a
// screen inside a scaled parent still travels exactly one window.
Vec2 screenDeltaInParent(const Node& node, Vec2 worldDelta) {
    const Node* parent = node.parent();
    if (!parent)
        return worldDelta;
    // Converting a point also applies the parent's own position, so the converted origin is
    // subtracted to leave a pure distance. With a parent scaled to 0.5, a delta of (0, -600)
    // becomes (0, -1200) in its units, which is again 600 on screen.
    return parent->convertToNodeSpace(worldDelta) - parent->convertToNodeSpace({0, 0});
}

// Removes the screen when its exit ends. The action dies with the screen, and the context
// may be gone by the time a late frame runs, so both are checked.
FiniteActionPtr removeAtEnd(AppContext& context, const std::shared_ptr<Node>& screen) {
    // The node is captured weakly because the screen holds the action, and a strong pointer would
    // make the two keep each other alive. Once locked, `node` keeps the screen alive through its
    // own removal, and the close is reported while it is still attached.
    return CallFunc::create([&context, alive = context.lifetime(), weak = NodeWeak(screen)] {
        auto node = weak.lock();
        if (!node)
            return;
        if (!alive.expired())
            reportScreenClosed(context, node);
        node->removeFromParent();
    });
}

std::shared_ptr<Node> requireBasePanel(const std::shared_ptr<Node>& screen) {
    Node* base = WidgetLookup::findNode(*screen, kBasePanel);
    // Both cover functions call this before they report or move anything, so a screen without the
    // panel throws with its state unchanged.
    if (!base) {
        throw std::runtime_error("screen '" + screen->name() + "' has no widget '" +
                                 std::string(kBasePanel) + "' for its cover transition");
    }
    return base->self();
}

void slideIn(AppContext& context, const std::shared_ptr<Node>& screen, Vec2 worldOffset) {
    if (!screen)
        return;
    reportScreenOpened(context, screen);
    const Vec2 offset = screenDeltaInParent(*screen, worldOffset);
    // The screen jumps to its starting place at once and the action then moves it back by the same
    // amount, so it ends where the caller had put it. At y 0 with an offset of -600, it starts at
    // -600 and travels +600.
    screen->setPosition(screen->position() + offset);
    screen->runAction(
        EaseSineOut::create(MoveBy::create(kTransitionTime, Vec2{-offset.x, -offset.y})));
}

void slideOut(AppContext& context, const std::shared_ptr<Node>& screen, Vec2 worldDelta,
              Easing easing) {
    if (!screen)
        return;
    const Vec2 delta = screenDeltaInParent(*screen, worldDelta);
    // The sequence runs the removal only after the move has finished, so the screen stays attached
    // for the whole slide.
    screen->runAction(
        Sequence::create({EaseAction::create(MoveBy::create(kTransitionTime, delta), easing),
                          removeAtEnd(context, screen)}));
}

}  // namespace

std::shared_ptr<Panel> addCoverLayerWithDelayTime(AppContext& context,
                                                  const std::shared_ptr<Node>& host, float delay) {
    if (!host)
        return nullptr;
    const Director& director = context.director();
    const Size window = director.winSize();
    const Vec2 origin = director.visibleOrigin();
    auto cover = Panel::create();
    cover->setName("coverLayer");
    // Twice the window's size around a centred anchor leaves half a window to spare on each side:
    // a 400 by 600 window gets an 800 by 1200 panel, reaching 200 past the left and right edges.
    cover->setContentSize({window.width * 2, window.height * 2});
    cover->setAnchorPoint({0.5f, 0.5f});
    cover->setTouchEnabled(true);
    cover->setSwallowTouches(true);
    host->addChild(cover, kCoverZOrder);
    const Vec2 centre{origin.x + window.width / 2, origin.y + window.height / 2};
    cover->setPosition(host->convertToNodeSpace(centre));
    cover->runAction(
        Sequence::create({DelayTime::create(delay), CallFunc::create([weak = NodeWeak(cover)] {
                              if (auto node = weak.lock())
                                  node->removeFromParent();
                          })}));
    return cover;
}

void openLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen) {
    slideIn(context, screen, {0, -context.director().winSize().height});
}

void closeLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen) {
    slideOut(context, screen, {0, -context.director().winSize().height}, Easing::sineIn());
}

void openLayerWithActionHorizontal(AppContext& context, const std::shared_ptr<Node>& screen) {
    slideIn(context, screen, {context.director().winSize().width, 0});
}

void closeLayerWithActionHorizontal(AppContext& context, const std::shared_ptr<Node>& screen) {
    slideOut(context, screen, {context.director().winSize().width, 0}, Easing::sineOut());
}

void openCoverLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen) {
    if (!screen)
        return;
    auto base = requireBasePanel(screen);
    // Reported only after the panel is found, so a screen that throws is never marked open.
    reportScreenOpened(context, screen);
    // The layout's place must be read before the panel is moved, since it is the end point of the
    // absolute move below.
    const Vec2 target = base->position();
    base->setPosition(target.x, kLayoutTop);
    base->runAction(EaseBackIn::create(MoveTo::create(kTransitionTime, target)));
}

void closeCoverLayerWithAction(AppContext& context, const std::shared_ptr<Node>& screen) {
    if (!screen)
        return;
    auto base = requireBasePanel(screen);
    // Measured from the panel rather than the screen, because the panel moves in its own parent's
    // space, which may be scaled differently.
    const Vec2 delta = screenDeltaInParent(*base, {0, -context.director().winSize().height});
    // The removal rides on the screen, not on the panel, so that it still happens if the
    // screen's own code stops the panel's movement.
    base->runAction(EaseSineIn::create(MoveBy::create(kTransitionTime, delta)));
    screen->runAction(
        Sequence::create({DelayTime::create(kTransitionTime), removeAtEnd(context, screen)}));
}

// The panel comes back without a parent, so the caller must add it. Its size and position are
// plain window values, not converted for a scaled or shifted parent.
std::shared_ptr<Panel> getBgCover(AppContext& context) {
    const Director& director = context.director();
    auto cover = Panel::create();
    cover->setName("bgCover");
    cover->setContentSize(director.winSize());
    cover->setPosition(director.visibleOrigin());
    cover->setBackgroundColor({0, 0, 0});
    cover->setBackgroundOpacity(kBgCoverOpacity);
    cover->setTouchEnabled(true);
    cover->setSwallowTouches(true);
    return cover;
}

void easeShowDialog(const std::shared_ptr<Node>& dialog) {
    if (!dialog)
        return;
    dialog->setVisible(true);
    // Set in the same call that makes the dialog visible, so it is not drawn at full size before
    // it grows.
    dialog->setScale(0);
    dialog->runAction(EaseBackOut::create(ScaleTo::create(kTransitionTime, 1.0f)));
}

void reportScreenOpened(AppContext& context, const std::shared_ptr<Node>& screen) {
    // The diagnostics' answer decides whether a line is traced, which is what keeps a repeated
    // announcement silent.
    if (!screen || !context.diagnostics().markScreenOpen(screen))
        return;
    context.diagnostics().trace("screen", {{"name", screen->name()}, {"event", "open"}});
}

void reportScreenClosed(AppContext& context, const std::shared_ptr<Node>& screen) {
    if (!screen || !context.diagnostics().markScreenClosed(screen))
        return;
    context.diagnostics().trace("screen", {{"name", screen->name()}, {"event", "close"}});
}

}  // namespace pelora
