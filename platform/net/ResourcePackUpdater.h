#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/Lifetime.h"
#include "platform/net/HttpClient.h"
#include "platform/net/UpdateError.h"

namespace pelora {

class PackDownload;

// Downloads a resource pack (a zip) and installs it into a storage folder.
//
// The pack is downloaded to a temporary file, unpacked whole into a staging folder (see
// ZipExtractor: a pack that breaks any rule writes nothing), and only then moved over the
// storage folder, all or nothing (see installUnpackedPack). Files already there that the
// pack does not contain stay.
// Download and unpacking run on a worker thread; the callbacks arrive on the main thread,
// and none arrives after the updater is gone: destroying it cancels the work and waits for
// the worker.
//
// Whether to update at all is the caller's decision: the updater keeps no record of
// installed versions and downloads every time update() is called.
class ResourcePackUpdater {
  public:
    struct Settings {
        std::chrono::milliseconds connectTimeout{3'000};
        // A download has no overall limit, but one that receives nothing for this long is
        // given up rather than left hanging.
        std::chrono::seconds stallTimeout{60};
        uint64_t maxPackageSize = 512ull << 20;
        UnpackLimits limits;
        // When set (e.g. "assetUpdate"), a pack may only write inside this folder of the
        // storage folder; anything else in a pack is refused as unsafe.
        std::filesystem::path confinedTo;
        // Certificate bundle to trust instead of the system's (empty: the system's).
        std::string caBundle;
    };

    using ErrorCallback = std::function<void(UpdateError code, const std::string& message)>;
    using ProgressCallback = std::function<void(int percent)>;
    using SuccessCallback = std::function<void()>;

    // `versionFileUrl` is kept for the caller's reference only: the caller reads the version
    // file and decides; the updater never fetches it. The poster must outlive the updater.
    ResourcePackUpdater(MainThreadPoster poster, std::string packageUrl, std::string versionFileUrl,
                        std::filesystem::path storagePath);
    ResourcePackUpdater(MainThreadPoster poster, std::string packageUrl, std::string versionFileUrl,
                        std::filesystem::path storagePath, Settings settings);
    ~ResourcePackUpdater();
    ResourcePackUpdater(const ResourcePackUpdater&) = delete;
    ResourcePackUpdater& operator=(const ResourcePackUpdater&) = delete;

    void setConnectionTimeout(std::chrono::milliseconds timeout) {
        settings_.connectTimeout = timeout;
    }
    void setConfinedFolder(std::filesystem::path folder) {
        settings_.confinedTo = std::move(folder);
    }
    void setErrorCallback(ErrorCallback callback) { onError_ = std::move(callback); }
    // Download progress in whole percent, each value once, when the server gives a size.
    void setProgressCallback(ProgressCallback callback) { onProgress_ = std::move(callback); }
    void setSuccessCallback(SuccessCallback callback) { onSuccess_ = std::move(callback); }

    // Starts downloading and installing; exactly one of the error and success callbacks
    // follows. False (and nothing started) while an update is already running.
    bool update();
    bool isUpdating() const { return updating_; }

    // Forgets any installed version the updater recorded. It records none, so every
    // update() downloads anyway; callers may still say so for clarity.
    void deleteVersion() {}

    const std::string& packageUrl() const { return packageUrl_; }
    const std::string& versionFileUrl() const { return versionFileUrl_; }
    const std::filesystem::path& storagePath() const { return storagePath_; }
    const Settings& settings() const { return settings_; }

  private:
    void finish(std::optional<UpdateFailure> failure);

    MainThreadPoster poster_;
    std::string packageUrl_;
    std::string versionFileUrl_;
    std::filesystem::path storagePath_;
    Settings settings_;
    ErrorCallback onError_;
    ProgressCallback onProgress_;
    SuccessCallback onSuccess_;

    bool updating_ = false;
    std::atomic<bool> cancelled_{false};
    // Checked on the main thread by everything the worker posts; expired first thing in the
    // destructor (also on the main thread).
    LifetimeToken lifetime_;
    // The transfer of the run in progress, shared with its worker so the destructor can
    // end a transfer that waits on the network.
    std::shared_ptr<PackDownload> transfer_;
    std::thread worker_;
};

}  // namespace pelora
