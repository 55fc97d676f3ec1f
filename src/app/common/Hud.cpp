/*
 * Shows toasts and the loading indicator from one shared layout added to the running scene. Both
 * go through the same placement step, which leaves the layout transparent, and then get a timed
 * sequence that fades it in, holds it, fades it out and removes it. The loading tag is the only
 * link between showing and hiding: the indicator is looked up by it in whichever scene is running
 * at that moment.
 */
#include <string>

#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"
#include "src/app/common/CommonHelpers.h"

namespace pelora {

namespace {

constexpr std::string_view kHudLayout = "HudLayer";
constexpr std::string_view kLoadingIcon = "HudLayer/LoadingIcon.png";
constexpr std::string_view kDefaultLoadingText = "Loading...";

std::string_view iconForType(std::string_view type) {
    if (type == "SUCCESS")
        return "HudLayer/SuccessIcon.png";
    if (type == "FAILURE")
        return "HudLayer/FailIcon.png";
    return "HudLayer/MessageIcon.png";
}

FiniteActionPtr removeSelf(const NodePtr& node) {
    // The node runs this action itself, so a strong pointer in the closure could keep the node
    // alive through its own action.
    return CallFunc::create([weak = NodeWeak(node)] {
        if (auto alive = weak.lock())
            alive->removeFromParent();
    });
}

// The toast layout on the running scene at z-order 99999, its panel centred in the window,
// fully transparent to begin with. Null without a running scene.
WidgetPtr placeHud(AppContext& context, std::string_view icon, std::string_view text, int tag) {
    Director& director = context.director();
    Scene* scene = director.runningScene();
    if (!scene)
        return nullptr;
    WidgetPtr root = context.loadLayout(std::string(kHudLayout));
    auto panel = seekWidgetByName<Widget>(root, "Panel_1");
    auto image = seekWidgetByName<ImageView>(root, "Image_Icon");
    auto tip = seekWidgetByName<Text>(root, "Text_Tip");

    root->setScale(layoutScale(context.director()));
    root->setPosition(director.visibleOrigin());
    // Starts at zero so that the toast does not flash at full strength before the fade-in takes
    // its first step.
    root->setOpacity(0);
    scene->addChild(root, kHudZOrder, tag);

    const Size window = director.winSize();
    const Vec2 origin = director.visibleOrigin();
    const Vec2 centre{origin.x + window.width / 2, origin.y + window.height / 2};
    panel->setAnchorPoint({0.5f, 0.5f});
    // Must follow the root's scaling, placing and adding to the scene, because the conversion
    // depends on them. In a 750 x 1334 window with origin (0, 0) the centre is (375, 667); in a
    // parent at that origin scaled by 2 it becomes (187.5, 333.5).
    if (Node* parent = panel->parent())
        panel->setPosition(parent->convertToNodeSpace(centre));
    image->loadTexture(icon);
    tip->setString(std::string(text));
    return root;
}

}  // namespace

std::shared_ptr<Node> showHud(AppContext& context, std::string_view text, std::string_view type) {
    // Toasts carry no tag of their own, so hideLoading does not pick one up by the loading tag.
    WidgetPtr hud = placeHud(context, iconForType(type), text, Node::kInvalidTag);
    if (!hud)
        return nullptr;
    hud->runAction(Sequence::create({FadeIn::create(kHudFadeTime), DelayTime::create(kHudStayTime),
                                     FadeOut::create(kHudFadeTime), removeSelf(hud)}));
    context.diagnostics().trace("toast", {{"text", text}, {"type", type}});
    return hud;
}

std::shared_ptr<Node> showLoading(AppContext& context, std::string_view text) {
    WidgetPtr hud =
        placeHud(context, kLoadingIcon, text.empty() ? kDefaultLoadingText : text, kLoadingTag);
    if (!hud)
        return nullptr;
    auto icon = seekWidgetByName<ImageView>(hud, "Image_Icon");
    // One full turn a second, run on the icon rather than the root, so it is separate from the
    // fade sequence below.
    icon->runAction(RepeatForever::create(RotateBy::create(1.0f, 360.0f)));
    hud->runAction(
        Sequence::create({FadeIn::create(kHudFadeTime), DelayTime::create(kLoadingStayTime),
                          FadeOut::create(kHudFadeTime), removeSelf(hud)}));
    return hud;
}

void hideLoading(AppContext& context) {
    Scene* scene = context.director().runningScene();
    if (!scene)
        return;
    NodePtr hud = scene->getChildByTag(kLoadingTag);
    if (!hud)
        return;
    // Ends the timed sequence started by showLoading; otherwise its remaining fades would work on
    // the opacity alongside this one.
    hud->stopAllActions();
    hud->runAction(Sequence::create({FadeOut::create(kHudFadeTime), removeSelf(hud)}));
}

}  // namespace pelora
