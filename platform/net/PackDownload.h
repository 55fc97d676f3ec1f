#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/ResourcePackUpdater.h"
#include "platform/net/UpdateError.h"

namespace pelora {

// The pack's transfer into a file, run on the updater's worker thread: libcurl on the
// desktop, the browser's fetch in the web build. `cancelled` is read while it runs; cancel()
// (from the main thread) also ends a transfer that is waiting on the network.
class PackDownload {
  public:
    PackDownload();
    ~PackDownload();
    PackDownload(const PackDownload&) = delete;
    PackDownload& operator=(const PackDownload&) = delete;

    std::optional<UpdateFailure> run(const std::string& url, const std::filesystem::path& target,
                                     const ResourcePackUpdater::Settings& settings,
                                     const std::atomic<bool>& cancelled,
                                     const std::function<void(int percent)>& progress);
    void cancel();

  private:
    struct Transport;
    std::unique_ptr<Transport> transport_;
};

}  // namespace pelora
