#include <algorithm>
#include <cstdio>

#include "platform/net/BrowserFetch.h"
#include "platform/net/PackDownload.h"

namespace pelora {

namespace fs = std::filesystem;

namespace {

std::optional<UpdateFailure> failure(UpdateError code, std::string message) {
    return UpdateFailure{code, std::move(message)};
}

// fetch() has no stall limit of its own, only one for the whole request: a pack gets this
// many stall periods, enough for any pack on a slow phone connection.
constexpr int kStallPeriodsPerDownload = 10;

// The browser hands the pack over whole, so it must fit the module's fixed memory with
// room to spare for its unpacking; packs are a few megabytes.
constexpr uint64_t kLargestPackInMemory = 64ull << 20;

}  // namespace

struct PackDownload::Transport {
    BlockingBrowserFetch fetch;
};

PackDownload::PackDownload() : transport_(std::make_unique<Transport>()) {}
PackDownload::~PackDownload() = default;

void PackDownload::cancel() {
    transport_->fetch.cancel();
}

std::optional<UpdateFailure> PackDownload::run(const std::string& url, const fs::path& target,
                                               const ResourcePackUpdater::Settings& settings,
                                               const std::atomic<bool>& cancelled,
                                               const std::function<void(int)>& progress) {
    BrowserFetchRequest request;
    request.url = url;
    const uint64_t limit = std::min(settings.maxPackageSize, kLargestPackInMemory);
    request.maxBytes = limit;
    request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
        settings.stallTimeout * kStallPeriodsPerDownload);
    const HttpResponse response =
        transport_->fetch.run(request, [progress](uint64_t received, uint64_t total) {
            if (total > 0) {
                progress(static_cast<int>(std::min<uint64_t>(received * 100 / total, 100)));
            }
        });
    if (cancelled) {
        return failure(UpdateError::Network, "cancelled");
    }
    if (!response.completed) {
        if (response.error.find("larger than") != std::string::npos) {
            return failure(
                UpdateError::TooLarge,
                "the pack is larger than " + std::to_string(settings.maxPackageSize) + " bytes");
        }
        return failure(UpdateError::Network, response.error);
    }
    if (response.status < 200 || response.status > 299) {
        return failure(UpdateError::Network,
                       url + " answered with HTTP status " + std::to_string(response.status));
    }
    std::FILE* file = std::fopen(target.c_str(), "wb");
    if (!file) {
        return failure(UpdateError::CreateFile, "cannot create " + target.string());
    }
    const bool written =
        std::fwrite(response.body.data(), 1, response.body.size(), file) == response.body.size();
    if (std::fclose(file) != 0 || !written) {
        return failure(UpdateError::CreateFile, "cannot write " + target.string());
    }
    return std::nullopt;
}

}  // namespace pelora
