// Layout files can arrive in a resource pack, so the loader meets whatever a pack holds.
// What it loads, screens clone: the clone is the same tree, node for node and property
// for property, made of nodes of its own.

#include <sstream>
#include <string>
#include <typeinfo>

#include "fuzz/FuzzTargets.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/LayoutError.h"
#include "platform/ui/LayoutLoader.h"
#include "platform/ui/Panel.h"
#include "platform/ui/Text.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora::fuzz {

namespace {

// A node's own properties, as one line; NaN compares by its text, so a NaN read from the
// layout matches the NaN of its copy. A clone carries the name of the layout it came
// from, as the nodes of the original know it through their root.
std::string propertiesOf(Node& node) {
    std::ostringstream out;
    out << typeid(node).name() << " '" << node.name() << "' at " << node.positionX() << ","
        << node.positionY() << " size " << node.contentSize().width << "x"
        << node.contentSize().height << " anchor " << node.anchorPoint().x << ","
        << node.anchorPoint().y << " scale " << node.scaleX() << "," << node.scaleY()
        << " rotation " << node.rotation() << " opacity " << int(node.opacity()) << " colour "
        << int(node.color().r) << "," << int(node.color().g) << "," << int(node.color().b)
        << " visible " << node.isVisible() << " z " << node.localZOrder() << " tag " << node.tag()
        << " children " << node.children().size();
    if (auto* widget = dynamic_cast<Widget*>(&node)) {
        out << " widget " << widget->typeName() << " touch " << widget->isTouchEnabled()
            << " swallow " << widget->isSwallowTouches() << " enabled " << widget->isEnabled()
            << " of the layout '" << widget->owningLayoutName() << "' root "
            << widget->isLayoutRoot();
    }
    if (auto* text = dynamic_cast<Text*>(&node)) {
        out << " text '" << text->string() << "' " << text->fontSize();
    }
    if (auto* image = dynamic_cast<ImageView*>(&node)) {
        out << " picture '" << image->pictureName() << "'";
    }
    if (auto* button = dynamic_cast<Button*>(&node)) {
        out << " title '" << button->titleText() << "'";
    }
    if (auto* panel = dynamic_cast<Panel*>(&node)) {
        out << " clips " << panel->isClippingEnabled();
        if (auto background = panel->backgroundColor()) {
            out << " background " << int(background->r) << "," << int(background->g) << ","
                << int(background->b);
        }
    }
    return out.str();
}

void expectSameTree(Node& original, Node& copy, const std::string& path) {
    if (&original == &copy) {
        fuzzFailure("the clone shares the node " + path + " with its original");
    }
    const std::string want = propertiesOf(original), got = propertiesOf(copy);
    if (want != got) {
        fuzzFailure("the clone of " + path + " differs: " + got + ", not " + want);
    }
    for (size_t i = 0; i < original.children().size(); ++i) {
        Node& child = *original.children()[i];
        expectSameTree(child, *copy.children()[i], path + "/" + child.name());
    }
}

}  // namespace

void layoutLoader(std::span<const uint8_t> input) {
    WidgetPtr root;
    try {
        root = LayoutLoader::parse(std::string(asText(input)), "FuzzLayer");
    } catch (const LayoutError& e) {
        if (std::string_view(e.what()).empty()) {
            fuzzFailure("a refused layout says nothing about why");
        }
        return;
    }
    if (!root) {
        fuzzFailure("a layout that loaded has no root");
    }
    // Screens clone their templates and look their widgets up by name.
    NodePtr copy = root->clone();
    if (!copy) {
        fuzzFailure("a loaded layout does not clone");
    }
    expectSameTree(*root, *copy, root->name());
    if (copy->parent() != nullptr) {
        fuzzFailure("a clone comes with a parent");
    }
    WidgetLookup::findNode(*copy, "Panel_root");
}

}  // namespace pelora::fuzz
