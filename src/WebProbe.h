#pragma once

#include <string>
#include <string_view>

namespace pelora {

class Director;
class WebPage;

// The web build's test hook: the page's window.pelora.probe(name) asks here about the
// topmost node of that name in the running scene, as the desktop's scripts find widgets.
// The page offers window.pelora only when opened with the test flag (see the shell).
class WebProbe {
  public:
    WebProbe(Director& director, const WebPage& page);
    ~WebProbe();
    WebProbe(const WebProbe&) = delete;
    WebProbe& operator=(const WebProbe&) = delete;

    // {"found", "visible", "touchable", "text", "rect": {x, y, width, height}} with the
    // rectangle in CSS pixels of the page (top-left origin); {"found": false} when there
    // is no such node. Without an index the topmost of that name; with index N (from 1) the
    // N-th in drawing order, as the desktop's script commands count.
    std::string probe(std::string_view name, int index = 0) const;
    // Frames drawn since the start: a page that draws nothing keeps this still.
    unsigned long long framesDrawn() const;

    static const WebProbe* current() { return current_; }

  private:
    Director& director_;
    const WebPage& page_;
    static const WebProbe* current_;
};

}  // namespace pelora
