#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Lifetime.h"
#include "platform/scene/Node.h"

namespace pelora {

class HttpClient;
class ImageView;
class MainThreadQueue;

// Pictures from the network for the app's image nodes: the node shows its placeholder at
// once, the picture is fetched (through the HTTP client's worker), kept in a disk cache and
// shown when it arrives. Nodes hold nothing of the loader and the loader holds its nodes
// weakly: a screen closed before its picture arrived is simply left alone.
class PictureLoader {
  public:
    struct Options {
        HttpClient* http = nullptr;
        // Runs closures on the main thread after the current call has returned (required).
        std::function<void(std::function<void()>)> post;
        // The disk cache; created when missing.
        std::filesystem::path cacheFolder;
        // Doll pictures by name live under this address.
        std::string pictureUrl;
        // Once for every picture of mode 2 that is done, on a later frame than its load call:
        // it has resized its parent, or it cannot be had and the placeholder stays. Not for
        // a picture whose node has left its parent meanwhile.
        std::function<void()> onParentResized;
    };

    static constexpr int kDollPictureIndex = 5;
    static constexpr int kFullAddressIndex = 10;

    // Throws std::invalid_argument without `post`.
    explicit PictureLoader(Options options);
    ~PictureLoader();

    std::shared_ptr<Node> load(const std::string& name, const std::string& placeholder, int index,
                               float height, float width, const std::shared_ptr<Node>& parent,
                               int mode);

    // The picture's address, or nothing when there is none to fetch: an unknown index, an
    // empty name, or a "full address" that is not http or https.
    std::optional<std::string> addressFor(int index, const std::string& name) const;
    // The cache file of an address: a hash of the address, so any address is a safe name.
    std::filesystem::path cacheFileFor(const std::string& address) const;

    // How many fetches went to the network (tests).
    int fetchCount() const { return fetches_; }

  private:
    struct Waiting {
        std::weak_ptr<ImageView> image;
        NodeWeak parent;
        int mode = 0;
        float width = 0;
        float height = 0;
    };

    void fetch(const std::string& address);
    void arrived(const std::string& address, const std::filesystem::path& file);
    void show(const Waiting& waiting, const std::string& textureName);
    // Every request waiting for `address` ends without its picture; `later` when this runs
    // inside a load call.
    void giveUp(const std::string& address, bool later);
    static bool stillShown(const Waiting& waiting);
    void announce(const Waiting& waiting);
    void announceLater(const Waiting& waiting);

    Options options_;
    // Requests for the same address while one is on its way share that one fetch.
    std::map<std::string, std::vector<Waiting>> waiting_;
    int fetches_ = 0;
    LifetimeToken alive_;
};

}  // namespace pelora
