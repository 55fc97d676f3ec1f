/*
 * Finds picture files by relative name, loads them on first request and hands out shared pointers
 * from two maps, one of textures and one of frames. A request tries its map first; on a miss the
 * resolver turns the name into a path and the loaded picture is stored under that name. A frame
 * request with no registered frame goes through the texture lookup and wraps the whole picture.
 * Frames hold their texture strongly, so unused entries have to be dropped frames first.
 */
#include "platform/render/TextureCache.h"

#include <filesystem>
#include <stdexcept>

namespace pelora {

TextureCache::TextureCache() : resolver_(folderResolver(packagedFolders())) {}

TextureCache& TextureCache::shared() {
    static TextureCache cache;
    return cache;
}

PictureResolver TextureCache::folderResolver(std::vector<std::string> folders) {
    // The lambda owns the folder list, so the resolver stays usable after this call returns.
    return [folders = std::move(folders)](std::string_view name) -> std::optional<std::string> {
        const std::filesystem::path relative(name);
        // A picture name is always relative to a resource folder; anything that could
        // climb out of one is not a picture name.
        if (name.empty() || relative.is_absolute()) {
            return std::nullopt;
        }
        // Whole path components are compared: "a/../b.png" is refused, while "a..b.png" passes.
        for (const auto& part : relative) {
            if (part == "..") {
                return std::nullopt;
            }
        }
        for (const std::string& folder : folders) {
            std::filesystem::path candidate = std::filesystem::path(folder) / relative;
            // With an error_code, a folder that cannot be examined counts as a miss instead of
            // throwing, and the next one is tried.
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec)) {
                return candidate.string();
            }
        }
        return std::nullopt;
    };
}

std::vector<std::string> TextureCache::packagedFolders() {
#if defined(PELORA_GENERATED_RES_DIR) && defined(PELORA_PACKAGED_RES_DIR)
    return {PELORA_GENERATED_RES_DIR, PELORA_PACKAGED_RES_DIR};
#else
    return {"res"};
#endif
}

TexturePtr TextureCache::texture(std::string_view name) {
    if (auto it = textures_.find(name); it != textures_.end()) {
        return it->second;
    }
    // An empty resolver_ counts as finding nothing, so it ends in the same exception as a missing
    // file.
    const std::optional<std::string> path = resolver_ ? resolver_(name) : std::nullopt;
    if (!path) {
        throw std::runtime_error("picture not found in any resource folder: " + std::string(name));
    }
    TexturePtr loaded = Texture::load(*path, std::string(name));
    // Reached only after a successful load, so a name that failed is looked up afresh next time.
    textures_.emplace(std::string(name), loaded);
    return loaded;
}

TexturePtr TextureCache::findTexture(std::string_view name) {
    try {
        return texture(name);
    } catch (const std::runtime_error&) {
        // Only runtime_error becomes null; others, such as bad_alloc, still reach the caller.
        return nullptr;
    }
}

void TextureCache::addTexture(const std::string& name, TexturePtr texture) {
    // Replaces an existing entry; frames and callers holding the old texture keep it.
    textures_[name] = std::move(texture);
}

PictureFramePtr TextureCache::frame(std::string_view name) {
    if (auto it = frames_.find(name); it != frames_.end()) {
        return it->second;
    }
    TexturePtr whole = texture(name);
    auto made = std::make_shared<const PictureFrame>(PictureFrame{
        whole, Rect(0, 0, static_cast<float>(whole->width()), static_cast<float>(whole->height())),
        std::string(name)});
    frames_.emplace(std::string(name), made);
    return made;
}

PictureFramePtr TextureCache::findFrame(std::string_view name) {
    try {
        return frame(name);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

void TextureCache::addFrame(const std::string& name, TexturePtr texture, Rect region) {
    frames_[name] =
        std::make_shared<const PictureFrame>(PictureFrame{std::move(texture), region, name});
}

size_t TextureCache::removeUnusedTextures() {
    // Frames first: a frame nobody shows still holds its texture.
    std::erase_if(frames_, [](const auto& entry) { return entry.second.use_count() == 1; });
    // A count of 1 is the map's own reference. A texture held by the map and one idle frame had 2
    // until that frame was erased above, so both go in the same call.
    return std::erase_if(textures_,
                         [](const auto& entry) { return entry.second.use_count() == 1; });
}

void TextureCache::clear() {
    frames_.clear();
    textures_.clear();
}

bool TextureCache::isCached(std::string_view name) const {
    return textures_.contains(name);
}

}  // namespace pelora
