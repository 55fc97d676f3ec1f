// Layout files can arrive in a resource pack, so the loader meets whatever a pack holds.

#include <string>

#include "fuzz/FuzzTargets.h"
#include "platform/ui/LayoutError.h"
#include "platform/ui/LayoutLoader.h"
#include "platform/ui/WidgetLookup.h"

namespace pelora::fuzz {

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
    WidgetLookup::findNode(*copy, "Panel_root");
}

}  // namespace pelora::fuzz
