#include "platform/net/PackDownload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>

#include "platform/net/CurlGlobal.h"

namespace pelora {

namespace fs = std::filesystem;

namespace {

std::optional<UpdateFailure> failure(UpdateError code, std::string message) {
    return UpdateFailure{code, std::move(message)};
}

struct Transfer {
    std::FILE* file = nullptr;
    uint64_t received = 0;
    uint64_t limit = 0;
    bool writeFailed = false;
    bool tooLarge = false;
    const std::atomic<bool>* cancelled = nullptr;
    const std::function<void(int)>* progress = nullptr;
};

size_t writeChunk(char* data, size_t size, size_t count, void* userdata) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    const size_t bytes = size * count;
    if (transfer.received + bytes > transfer.limit) {
        transfer.tooLarge = true;
        return 0;
    }
    if (std::fwrite(data, 1, bytes, transfer.file) != bytes) {
        transfer.writeFailed = true;
        return 0;
    }
    transfer.received += bytes;
    return bytes;
}

// Also curl's regular chance to notice a cancellation while nothing arrives.
int onTransferProgress(void* userdata, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(userdata);
    if (transfer.cancelled->load()) {
        return 1;
    }
    if (total > 0) {
        (*transfer.progress)(static_cast<int>(std::clamp<curl_off_t>(now * 100 / total, 0, 100)));
    }
    return 0;
}

}  // namespace

struct PackDownload::Transport {};

PackDownload::PackDownload() = default;
PackDownload::~PackDownload() = default;

// curl notices `cancelled` through its progress callback, at least once a second.
void PackDownload::cancel() {}

std::optional<UpdateFailure> PackDownload::run(const std::string& url, const fs::path& target,
                                               const ResourcePackUpdater::Settings& settings,
                                               const std::atomic<bool>& cancelled,
                                               const std::function<void(int)>& progress) {
    Transfer transfer;
    transfer.limit = settings.maxPackageSize;
    transfer.cancelled = &cancelled;
    transfer.progress = &progress;
    transfer.file = std::fopen(target.c_str(), "wbe");
    if (!transfer.file) {
        return failure(UpdateError::CreateFile, "cannot create " + target.string());
    }

    ensureCurlInitialized();
    CURL* easy = curl_easy_init();
    if (!easy) {
        std::fclose(transfer.file);
        return failure(UpdateError::Network, "cannot set up the download");
    }
    char errorText[CURL_ERROR_SIZE] = {};
    applyTransferPolicy(easy, url, settings.caBundle, settings.connectTimeout);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(settings.stallTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(settings.maxPackageSize));
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pelora");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeChunk);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onTransferProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    const bool closed = std::fclose(transfer.file) == 0;

    if (cancelled) {
        return failure(UpdateError::Network, "cancelled");
    }
    if (transfer.tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
        return failure(
            UpdateError::TooLarge,
            "the pack is larger than " + std::to_string(settings.maxPackageSize) + " bytes");
    }
    if (transfer.writeFailed || !closed) {
        return failure(UpdateError::CreateFile, "cannot write " + target.string());
    }
    if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299))) {
        return failure(UpdateError::Network,
                       url + " answered with HTTP status " + std::to_string(status));
    }
    if (code != CURLE_OK) {
        return failure(UpdateError::Network, errorText[0] ? errorText : curl_easy_strerror(code));
    }
    return std::nullopt;
}

}  // namespace pelora
