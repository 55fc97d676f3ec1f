/*
 * Answers questions from the web page's script about the running scene. The exported C functions
 * reach the live WebProbe through a static pointer, which its constructor sets and its destructor
 * clears, and return JSON text or a frame count. With no probe alive they answer "not found" and
 * 0.
 */
#include "src/WebProbe.h"

#include <emscripten.h>

#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "native/web/WebPage.h"
#include "platform/scene/Director.h"
#include "platform/scene/Node.h"
#include "platform/scene/Scene.h"
#include "src/scripting/NodeQuery.h"

namespace pelora {

// The exported functions take no object, so this is how they find one; a probe built later
// replaces the earlier one here.
const WebProbe* WebProbe::current_ = nullptr;

namespace {

// A node counts as shown only if it and each ancestor are visible; one hidden parent is enough for
// false.
bool shownWithAncestors(const Node& node) {
    for (const Node* n = &node; n != nullptr; n = n->parent()) {
        if (!n->isVisible()) {
            return false;
        }
    }
    return true;
}

}  // namespace

WebProbe::WebProbe(Director& director, const WebPage& page) : director_(director), page_(page) {
    current_ = this;
}

WebProbe::~WebProbe() {
    current_ = nullptr;
}

// An empty name or no running scene gives the same {"found":false} as an unknown node.
std::string WebProbe::probe(std::string_view name, int index) const {
    nlohmann::json answer = {{"found", false}};
    Scene* scene = director_.runningScene();
    if (scene == nullptr || name.empty()) {
        return answer.dump();
    }
    Node* node = pickNode(nodesInDrawingOrder(*scene, name), index);
    if (node == nullptr) {
        return answer.dump();
    }
    const Rect box = page_.designToPage(node->worldBoundingBox());
    answer = {{"found", true},
              {"visible", shownWithAncestors(*node)},
              {"touchable", canTakeTouch(*node)},
              {"text", visibleText(*node)},
              {"rect",
               {{"x", box.origin.x},
                {"y", box.origin.y},
                {"width", box.size.width},
                {"height", box.size.height}}}};
    // Invalid UTF-8 in a node's text is replaced; the default handler would throw.
    return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

unsigned long long WebProbe::framesDrawn() const {
    return director_.framesDrawn();
}

}  // namespace pelora

extern "C" {

// The answer is the caller's to free (the page's script does).
EMSCRIPTEN_KEEPALIVE char* pelora_web_probe(const char* name, int index) {
    const pelora::WebProbe* probe = pelora::WebProbe::current();
    const std::string answer = probe ? probe->probe(name ? name : "", index) : "{\"found\":false}";
    // malloc matches the free on the script's side, and the extra byte holds the terminating zero.
    // Null comes back if memory runs out.
    char* out = static_cast<char*>(std::malloc(answer.size() + 1));
    if (out != nullptr) {
        std::memcpy(out, answer.c_str(), answer.size() + 1);
    }
    return out;
}

// A double reaches JavaScript as a plain number, exact up to 2^53 frames.
EMSCRIPTEN_KEEPALIVE double pelora_web_frames() {
    const pelora::WebProbe* probe = pelora::WebProbe::current();
    return probe ? static_cast<double>(probe->framesDrawn()) : 0;
}
}
