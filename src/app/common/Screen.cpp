#include "src/app/common/Screen.h"

#include <string>

#include "platform/scene/Director.h"
#include "platform/ui/Button.h"
#include "platform/ui/Text.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/Transitions.h"

namespace pelora {

Screen::Screen(AppContext& context, std::string name)
    : context_(context), contextAlive_(context.lifetime()) {
    setName(std::move(name));
}

Screen::~Screen() = default;

WidgetPtr Screen::mountLayout(const std::string& name, Fit fit) {
    WidgetPtr root = context_.loadLayout(name);
    if (fit == Fit::Window) {
        root->setScale(layoutScale(context_.director()));
        setContentSize(context_.director().winSize());
    } else {
        setContentSize(root->contentSize());
    }
    addChild(root);
    return root;
}

WidgetPtr Screen::mountLayout(const std::string& name, float scale) {
    WidgetPtr root = context_.loadLayout(name);
    root->setScale(scale);
    addChild(root);
    return root;
}

void Screen::warnOnTakeover(std::string_view table, std::string_view name, bool takesOver) {
#ifndef NDEBUG
    // One handler per name is the rule; a screen silently taking another's is how replies
    // go astray, so debug runs say so.
    if (takesOver)
        context_.diagnostics().writeLog(std::string(this->name()) + " takes the " +
                                        std::string(table) + " \"" + std::string(name) +
                                        "\" over from another screen");
#else
    (void)table;
    (void)name;
    (void)takesOver;
#endif
}

void Screen::listenWith(std::string_view name, NotificationHandler handler) {
    NotificationCenter& centre = context_.notifications();
    warnOnTakeover("notification", name, centre.observerHeldByAnother(name, owner()));
    centre.addObserver(name, owner(), std::move(handler));
}

void Screen::listenMessageWith(std::string_view name, NotificationHandler handler) {
    NotificationCenter& centre = context_.notifications();
    warnOnTakeover("message", name, centre.messageListenerHeldByAnother(name, owner()));
    centre.addMessageListener(name, owner(), std::move(handler));
}

std::optional<Color3B> Screen::themeColor(std::string_view key, std::string_view section) const {
    const ThemeTable* theme = context_.themeTable();
    if (!theme)
        return std::nullopt;
    return theme->colorFromViewInfo(key, section.empty() ? std::string_view(name()) : section);
}

void Screen::applyThemeColor(Text& text, std::string_view key, std::string_view section) const {
    if (auto colour = themeColor(key, section))
        text.setTextColor(*colour);
}

void Screen::applyThemeColor(Button& button, std::string_view key, std::string_view section) const {
    if (auto colour = themeColor(key, section))
        button.setTitleColor(*colour);
}

void Screen::openScreen(const std::shared_ptr<Node>& screen, Slide slide, int zOrder) {
    addChild(screen, zOrder);
    runEntrance(context_, screen, slide);
}

bool Screen::beginClosing() {
    if (closing_)
        return false;
    closing_ = true;
    return true;
}

void Screen::closeWith(Slide slide) {
    if (beginClosing())
        runExit(context_, self(), slide);
}

void Screen::showAgain() {
    setVisible(true);
    onShownAgain();
}

void showScreenAgain(Node& node) {
    if (auto* screen = dynamic_cast<Screen*>(&node))
        screen->showAgain();
    else
        node.setVisible(true);
}

void Screen::stopListening() {
    // The scene is cleaned up last when the run ends, after the context has gone.
    if (contextAlive())
        context_.notifications().removeObserversOf(owner());
}

void Screen::cleanup() {
    stopListening();
    Node::cleanup();
}

void runEntrance(AppContext& context, const std::shared_ptr<Node>& screen, Slide slide) {
    switch (slide) {
        case Slide::None:
            reportScreenOpened(context, screen);
            break;
        case Slide::Up:
            openLayerWithAction(context, screen);
            break;
        case Slide::Right:
            openLayerWithActionHorizontal(context, screen);
            break;
        case Slide::Cover:
            openCoverLayerWithAction(context, screen);
            break;
    }
}

void runExit(AppContext& context, const std::shared_ptr<Node>& screen, Slide slide) {
    switch (slide) {
        case Slide::None:
            reportScreenClosed(context, screen);
            screen->removeFromParent();
            break;
        case Slide::Up:
            closeLayerWithAction(context, screen);
            break;
        case Slide::Right:
            closeLayerWithActionHorizontal(context, screen);
            break;
        case Slide::Cover:
            closeCoverLayerWithAction(context, screen);
            break;
    }
}

}  // namespace pelora
