#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/LayoutError.h"
#include "platform/ui/Widget.h"

namespace pelora {

// Builds widget trees from the layout files in "layouts/<Name>.json" (the format is in
// res/layouts/README.md). Files are found through a resolver, so the app decides which
// folders are searched and in what order (an update folder before the packaged one).
//
// Every mistake in a file is a LayoutError that names the layout and the path of the
// widget at fault ("roomLayer: Panel_root/Button_start: unknown key \"titel\"").
class LayoutLoader {
  public:
    // A path relative to the resource folders ("layouts/roomLayer.json") to the file's
    // text, or nothing when no folder holds it.
    using Resolver = std::function<std::optional<std::string>(const std::string& relativePath)>;

    // The resource folders of this build: the source tree's res/.
    static std::vector<std::string> packagedFolders();
    // Reads from the first folder that holds the file.
    static Resolver folderResolver(std::vector<std::string> folders);

    // Reads from packagedFolders().
    LayoutLoader();
    explicit LayoutLoader(Resolver resolver);

    // The root widget of layout `name`, with that layout name set on it. Names are plain
    // file names (letters, digits, '_' and '-'); anything else is refused rather than
    // allowed to point outside the layout folder.
    WidgetPtr load(const std::string& name) const;
    // The same from a file's text.
    static WidgetPtr parse(const std::string& json, const std::string& name);

    static bool isValidLayoutName(const std::string& name);

  private:
    Resolver resolver_;
};

}  // namespace pelora
