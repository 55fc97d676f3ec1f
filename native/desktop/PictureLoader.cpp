#include "native/desktop/PictureLoader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "platform/net/HttpClient.h"
#include "platform/render/Texture.h"
#include "platform/render/TextureCache.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/Log.h"
#include "platform/ui/ImageView.h"

namespace pelora {

namespace {

// 64-bit FNV-1a: stable across runs and builds, which the disk cache needs.
uint64_t hashOf(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

std::string hexOf(uint64_t value) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) {
        out[static_cast<size_t>(i)] = kHex[value & 0xF];
    }
    return out;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Spaces, controls and other bytes that may not stand in an address; escapes already in the
// text stay as they are. A picture name also has '?' and '#' escaped: they are part of the
// name, not a query of the picture server.
std::string encodeForAddress(const std::string& name, bool isName) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}' || (isName && (c == '#' || c == '?'))) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Keeps the cache readable by a person: the address's own extension when it has a plain one.
std::string extensionOf(const std::string& address) {
    const size_t end = address.find_first_of("?#");
    const std::string path = address.substr(0, end);
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return ".img";
    }
    std::string extension = path.substr(dot);
    const bool plain = extension.size() >= 2 && extension.size() <= 5 &&
                       std::all_of(extension.begin() + 1, extension.end(),
                                   [](unsigned char c) { return std::isalnum(c) != 0; });
    return plain ? extension : ".img";
}

// The picture scaled to fit inside the box, keeping its shape.
Size fitInside(Size picture, float width, float height) {
    if (picture.width <= 0 || picture.height <= 0 || width <= 0 || height <= 0) {
        return picture;
    }
    const float scale = std::min(width / picture.width, height / picture.height);
    return {picture.width * scale, picture.height * scale};
}

}  // namespace

PictureLoader::PictureLoader(Options options) : options_(std::move(options)) {
    // Everything a caller hears of a picture must come after its call has returned: the
    // caller places the node first, and counts on the answer afterwards.
    if (!options_.post) {
        throw std::invalid_argument("PictureLoader: needs a way to post to the main thread");
    }
}

PictureLoader::~PictureLoader() = default;

std::optional<std::string> PictureLoader::addressFor(int index, const std::string& name) const {
    if (name.empty()) {
        return std::nullopt;
    }
    if (index == kDollPictureIndex) {
        if (options_.pictureUrl.empty()) {
            return std::nullopt;
        }
        std::string base = options_.pictureUrl;
        while (!base.empty() && base.back() == '/') {
            base.pop_back();
        }
        std::string relative = name;
        while (!relative.empty() && relative.front() == '/') {
            relative.erase(relative.begin());
        }
        return base + "/" + encodeForAddress(relative, true);
    }
    if (index == kFullAddressIndex) {
        // Only the web: a "file:" or other address from a server reply must not make the app
        // read local files.
        if (startsWith(name, "http://") || startsWith(name, "https://")) {
            return encodeForAddress(name, false);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

std::filesystem::path PictureLoader::cacheFileFor(const std::string& address) const {
    return options_.cacheFolder / (hexOf(hashOf(address)) + extensionOf(address));
}

std::shared_ptr<Node> PictureLoader::load(const std::string& name, const std::string& placeholder,
                                          int index, float height, float width,
                                          const std::shared_ptr<Node>& parent, int mode) {
    const ImageViewPtr image = ImageView::create();
    image->setName("downloadImage");
    if (!placeholder.empty() && image->loadTexture(placeholder)) {
        image->setContentSize(fitInside(image->contentSize(), width, height));
    }
    if (mode == 2 && parent) {
        // Until the picture gives the parent its height, the placeholder sits in its middle.
        image->setAnchorPoint({0.5f, 0.5f});
        const Size box = parent->contentSize();
        image->setPosition(box.width / 2, box.height / 2);
    }

    const Waiting waiting{image, parent, mode, width, height};
    const std::optional<std::string> address = addressFor(index, name);
    if (!address) {
        if (!name.empty()) {
            logLine("picture: no address for \"" + name + "\" (index " + std::to_string(index) +
                    ")");
        }
        announceLater(waiting);
        return image;
    }
    auto& list = waiting_[*address];
    list.push_back(waiting);
    if (list.size() > 1) {
        return image;  // the fetch already on its way serves this one too
    }

    std::error_code ec;
    const std::filesystem::path file = cacheFileFor(*address);
    if (std::filesystem::is_regular_file(file, ec)) {
        // Served from the disk cache, but still after this call: the caller places the node
        // first, as it must for a picture that comes from the network.
        options_.post([this, alive = alive_.watch(), address = *address, file] {
            if (!alive.expired()) {
                arrived(address, file);
            }
        });
        return image;
    }
    fetch(*address);
    return image;
}

void PictureLoader::fetch(const std::string& address) {
    if (!options_.http) {
        giveUp(address, true);
        return;
    }
    ++fetches_;
    const auto alive = alive_.watch();
    options_.http->get(address, [this, alive, address](const HttpResponse& reply) {
        if (alive.expired()) {
            return;
        }
        if (!reply.completed || reply.status != 200 || reply.body.empty()) {
            logLine("picture: " + address + " not fetched: " +
                    (reply.completed ? "status " + std::to_string(reply.status) : reply.error));
            giveUp(address, false);
            return;
        }
        const std::filesystem::path file = cacheFileFor(address);
        std::error_code ec;
        std::filesystem::create_directories(options_.cacheFolder, ec);
        std::string error;
        if (!writeFileAtomically(file, reply.body, error)) {
            logLine("picture: cannot cache " + address + ": " + error);
            giveUp(address, false);
            return;
        }
        arrived(address, file);
    });
}

void PictureLoader::arrived(const std::string& address, const std::filesystem::path& file) {
    if (waiting_.find(address) == waiting_.end()) {
        return;
    }
    const std::string textureName = "download:" + file.filename().string();
    TextureCache& cache = TextureCache::shared();
    if (!cache.isCached(textureName)) {
        try {
            cache.addTexture(textureName, Texture::load(file.string(), textureName));
        } catch (const std::exception& e) {
            // A broken file must not stay in the cache, or the picture would never come.
            logLine("picture: " + address + " is not a picture: " + e.what());
            std::error_code ec;
            std::filesystem::remove(file, ec);
            giveUp(address, false);
            return;
        }
    }
    const auto it = waiting_.find(address);
    const std::vector<Waiting> waiting = std::move(it->second);
    waiting_.erase(it);
    for (const Waiting& w : waiting) {
        show(w, textureName);
    }
}

void PictureLoader::giveUp(const std::string& address, bool later) {
    const auto it = waiting_.find(address);
    if (it == waiting_.end()) {
        return;
    }
    const std::vector<Waiting> waiting = std::move(it->second);
    waiting_.erase(it);
    for (const Waiting& w : waiting) {
        if (later) {
            announceLater(w);
        } else {
            announce(w);
        }
    }
}

bool PictureLoader::stillShown(const Waiting& waiting) {
    const ImageViewPtr image = waiting.image.lock();
    const NodePtr parent = waiting.parent.lock();
    return image && parent && image->parent() == parent.get();
}

void PictureLoader::announce(const Waiting& waiting) {
    // A list waiting for its pictures counts the answers, failures included, or it would
    // wait for ever; a picture whose screen has gone has nobody left to tell.
    if (waiting.mode == 2 && stillShown(waiting) && options_.onParentResized) {
        options_.onParentResized();
    }
}

void PictureLoader::announceLater(const Waiting& waiting) {
    if (waiting.mode != 2) {
        return;
    }
    options_.post([this, alive = alive_.watch(), waiting] {
        if (!alive.expired()) {
            announce(waiting);
        }
    });
}

void PictureLoader::show(const Waiting& waiting, const std::string& textureName) {
    const ImageViewPtr image = waiting.image.lock();
    if (!image || !image->parent()) {
        return;
    }
    if (!image->loadTexture(textureName)) {
        announce(waiting);
        return;
    }
    const Size picture = image->frame() ? image->frame()->region.size : image->contentSize();
    if (waiting.mode != 2) {
        image->setContentSize(fitInside(picture, waiting.width, waiting.height));
        return;
    }
    // Only a picture still shown in the parent it was made for may resize that parent.
    if (!stillShown(waiting)) {
        return;
    }
    if (picture.width > 0) {
        const NodePtr parent = waiting.parent.lock();
        const float width = parent->contentSize().width;
        const float height = width * picture.height / picture.width;
        image->setAnchorPoint({0, 0});
        image->setPosition(0, 0);
        image->setContentSize({width, height});
        parent->setContentSize({width, height});
    }
    announce(waiting);
}

}  // namespace pelora
