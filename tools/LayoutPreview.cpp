/*
 * Draws a layout on a headless renderer and lists the layouts there are to draw. The folders from
 * layoutFolders serve both the default loader and knownLayoutNames, so listed names are looked up
 * in the same places. Each render makes its own renderer, so calls share only the loader.
 */
#include "tools/LayoutPreview.h"

#include <algorithm>
#include <filesystem>

#include "platform/render/Renderer.h"

namespace pelora {

namespace fs = std::filesystem;

namespace {

constexpr float kLayoutScale = 2.0f;

}  // namespace

void LayoutPreview::render(const std::string& layoutName, const std::string& pngPath,
                           Output output) const {
    // Loaded first, so a faulty layout throws before a folder or picture is made.
    WidgetPtr root = loader_.load(layoutName);
    root->setScale(kLayoutScale);

    Renderer::Options options;
    options.width = output == Output::Design ? 750 : 375;
    options.height = output == Output::Design ? 1334 : 667;
    // What shows where the layout leaves the screen empty.
    options.clearColor = {40, 40, 40, 255};
    std::unique_ptr<Renderer> renderer = Renderer::createHeadless(options);

    const fs::path target(pngPath);
    if (target.has_parent_path())
        fs::create_directories(target.parent_path());
    renderer->drawFrame(*root);
    renderer->saveFrame(pngPath);
}

std::vector<std::string> LayoutPreview::layoutFolders() {
    std::vector<std::string> folders = LayoutLoader::packagedFolders();
    for (const char* folder : {"native/desktop", "tools", "tests/ui"})
        folders.push_back((fs::path(PELORA_SOURCE_ROOT) / folder).string());
    return folders;
}

std::vector<std::string> LayoutPreview::knownLayoutNames() {
    std::vector<std::string> names;
    for (const std::string& folder : layoutFolders()) {
        const fs::path layouts = fs::path(folder) / "layouts";
        std::error_code error;
        // With the error code, a folder that has no layouts/ yields an empty range instead of
        // throwing.
        for (const auto& entry : fs::directory_iterator(layouts, error)) {
            if (entry.path().extension() != ".json")
                continue;
            const std::string name = entry.path().stem().string();
            if (LayoutLoader::isValidLayoutName(name))
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    // unique drops only neighbours, hence the sort before it; a name found in two folders is
    // listed once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace pelora
