#pragma once

#include <stdexcept>
#include <string>

namespace pelora {

// A layout that cannot be read, or a widget a screen needs that its layout lacks. The
// message names the layout and the widget, so the fix is plain from the message alone.
class LayoutError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace pelora
