#include "platform/net/ResourcePackUpdater.h"

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/net/PackDownload.h"
#include "platform/net/PackInstall.h"
#include "platform/net/ZipExtractor.h"

namespace pelora {

namespace fs = std::filesystem;

namespace {

// Working names inside the storage folder, so the final moves are renames on one disk.
// Leftovers of a run that was killed are removed by the next one.
constexpr const char* kDownloadName = ".pelora-download.zip";
constexpr const char* kStagingName = ".pelora-staging";
constexpr const char* kBackupName = ".pelora-backup";

std::optional<UpdateFailure> failure(UpdateError code, std::string message) {
    return UpdateFailure{code, std::move(message)};
}

std::optional<UpdateFailure> downloadAndInstall(PackDownload& transfer, const std::string& url,
                                                const fs::path& storage,
                                                const ResourcePackUpdater::Settings& settings,
                                                const std::atomic<bool>& cancelled,
                                                const std::function<void(int)>& progress) {
    std::error_code ec;
    fs::create_directories(storage, ec);
    if (ec) {
        return failure(UpdateError::CreateFile,
                       "cannot create " + storage.string() + ": " + ec.message());
    }
    const fs::path packFile = storage / kDownloadName;
    const fs::path staging = storage / kStagingName;
    const fs::path backup = storage / kBackupName;
    fs::remove(packFile, ec);
    fs::remove_all(staging, ec);
    fs::remove_all(backup, ec);

    auto problem = transfer.run(url, packFile, settings, cancelled, progress);
    if (!problem) {
        problem = ZipExtractor(settings.limits, settings.confinedTo)
                      .extract(packFile, staging, &cancelled);
    }
    fs::remove(packFile, ec);
    if (!problem && !cancelled) {
        problem = installUnpackedPack(staging, storage, backup);
    }
    fs::remove_all(staging, ec);
    return problem;
}

}  // namespace

ResourcePackUpdater::ResourcePackUpdater(MainThreadPoster poster, std::string packageUrl,
                                         std::string versionFileUrl, fs::path storagePath)
    : ResourcePackUpdater(std::move(poster), std::move(packageUrl), std::move(versionFileUrl),
                          std::move(storagePath), Settings{}) {}

ResourcePackUpdater::ResourcePackUpdater(MainThreadPoster poster, std::string packageUrl,
                                         std::string versionFileUrl, fs::path storagePath,
                                         Settings settings)
    : poster_(std::move(poster)),
      packageUrl_(std::move(packageUrl)),
      versionFileUrl_(std::move(versionFileUrl)),
      storagePath_(std::move(storagePath)),
      settings_(std::move(settings)) {}

ResourcePackUpdater::~ResourcePackUpdater() {
    lifetime_.expire();
    cancelled_ = true;
    if (transfer_) {
        transfer_->cancel();
    }
    if (worker_.joinable()) {
        worker_.join();
    }
}

bool ResourcePackUpdater::update() {
    if (updating_) {
        return false;
    }
    if (worker_.joinable()) {
        worker_.join();  // The previous run has posted its result and is ending.
    }
    updating_ = true;
    cancelled_ = false;
    transfer_ = std::make_shared<PackDownload>();

    // Runs `task` on the main thread, unless the updater is gone by then. The watch is
    // taken here, on the main thread: the worker never reads the token itself.
    auto toMain = [alive = lifetime_.watch(), poster = poster_](std::function<void()> task) {
        poster([alive, task = std::move(task)] {
            if (!alive.expired()) {
                task();
            }
        });
    };
    worker_ = std::thread([this, toMain, transfer = transfer_, url = packageUrl_,
                           storage = storagePath_, settings = settings_] {
        int lastPercent = -1;
        const std::function<void(int)> progress = [&](int percent) {
            if (percent == lastPercent) {
                return;
            }
            lastPercent = percent;
            toMain([this, percent] {
                if (onProgress_) {
                    onProgress_(percent);
                }
            });
        };
        auto problem = downloadAndInstall(*transfer, url, storage, settings, cancelled_, progress);
        if (cancelled_) {
            return;
        }
        toMain([this, problem = std::move(problem)] { finish(problem); });
    });
    return true;
}

void ResourcePackUpdater::finish(std::optional<UpdateFailure> problem) {
    // Cleared before the callback, so the callback may call update() again at once.
    updating_ = false;
    // The callback may destroy this updater, so nothing of it is touched afterwards.
    if (problem) {
        // Calls a local copy, because destroying the updater or setting another callback would
        // otherwise destroy the function while it runs. `problem` is a parameter of this call and
        // survives as well.
        if (auto onError = onError_) {
            onError(problem->code, problem->message);
        }
    } else if (auto onSuccess = onSuccess_) {
        onSuccess();
    }
}

}  // namespace pelora
