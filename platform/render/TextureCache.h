#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/render/Texture.h"
#include "platform/scene/Geometry.h"

namespace pelora {

// A named region of a texture: what a sprite shows. A whole picture is a frame too.
struct PictureFrame {
    TexturePtr texture;
    // In texture pixels, origin at the picture's top-left corner.
    Rect region;
    std::string name;
};
using PictureFramePtr = std::shared_ptr<const PictureFrame>;

// Turns a picture's relative name ("HudLayer/SuccessIcon.png") into the file to read, or
// nothing when no search folder holds it. The app decides the folders and their order.
using PictureResolver = std::function<std::optional<std::string>(std::string_view name)>;

// Loads each picture once and hands out shared pointers to it. The cache's own
// reference does not count as a use: removeUnusedTextures() drops whatever only the
// cache still holds, which is what screens ask for when they close.
class TextureCache {
  public:
    TextureCache();

    // The cache the engine's nodes use.
    static TextureCache& shared();

    // Looks the name up in each folder in order; the first that holds the file wins.
    static PictureResolver folderResolver(std::vector<std::string> folders);
    // The packaged resource folders of this build (generated pictures first).
    static std::vector<std::string> packagedFolders();

    void setResolver(PictureResolver resolver) { resolver_ = std::move(resolver); }

    // The picture by relative name, loaded on first use. Throws std::runtime_error naming
    // the picture when no folder holds it or it cannot be read.
    TexturePtr texture(std::string_view name);
    // The same, but null when the picture is missing or broken.
    TexturePtr findTexture(std::string_view name);
    // Adds a picture made in memory under a name (it may replace one already there).
    void addTexture(const std::string& name, TexturePtr texture);

    // A frame by name: a registered sub-region, or else the whole picture of that name.
    // Throws like texture() when neither exists.
    PictureFramePtr frame(std::string_view name);
    PictureFramePtr findFrame(std::string_view name);
    void addFrame(const std::string& name, TexturePtr texture, Rect region);

    // Drops every frame and then every texture that nothing outside the cache holds.
    // Returns how many textures were dropped.
    size_t removeUnusedTextures();
    void clear();

    size_t textureCount() const { return textures_.size(); }
    size_t frameCount() const { return frames_.size(); }
    bool isCached(std::string_view name) const;

  private:
    PictureResolver resolver_;
    std::map<std::string, TexturePtr, std::less<>> textures_;
    std::map<std::string, PictureFramePtr, std::less<>> frames_;
};

}  // namespace pelora
