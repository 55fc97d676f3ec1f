#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "server/FileReply.h"

namespace pelora::server {

// Serves a folder of built web files (the WebAssembly app) under a path prefix.
//
// Only files beneath the folder are served: a request cannot climb out with "..", and a
// link inside the folder is followed only while it stays beneath it. Hidden names (a part
// starting with ".") are not served. Each reply carries the cross-origin isolation headers
// that the browser's threads (SharedArrayBuffer) need, its type, a strong ETag of its
// content, and a caching rule: a name carrying a content hash ("pelora.3f9a2c1d.wasm") is
// immutable for a year, everything else (index.html first) is revalidated on every load.
// Text, scripts, WebAssembly, data and fonts go out compressed (brotli or gzip, as the
// browser accepts): a precompressed sibling ("pelora.wasm.br", "pelora.wasm.gz") no older
// than the file is sent as it is, otherwise the file is compressed when first asked for and
// kept in memory.
class WebRoot {
  public:
    struct Settings {
        // Compressed copies kept in memory at most; beyond it the oldest are dropped.
        uint64_t cacheBytes = 256ull << 20;
        // Larger files go out as they are unless a precompressed sibling exists.
        uint64_t maxCompressBytes = 64ull << 20;
        // Fast levels: a file is compressed when first asked for, while its browser waits.
        // On a 12 MB WebAssembly file brotli 5 takes a tenth of the time of 9 for 3 % more
        // bytes; a build that wants the smallest precompresses (brotli 11) beside the file.
        int brotliQuality = 5;
        int gzipLevel = 6;
    };

    // `prefix` is the path the folder is served at, with its slashes ("/app/"). Throws when
    // `folder` is not a folder.
    WebRoot(const std::filesystem::path& folder, std::string prefix);
    WebRoot(const std::filesystem::path& folder, std::string prefix, Settings settings);
    ~WebRoot();
    WebRoot(const WebRoot&) = delete;
    WebRoot& operator=(const WebRoot&) = delete;

    // `path` is the percent-decoded request path after the prefix ("" for the prefix
    // itself, "pelora.wasm", "fonts/a.ttf"); the headers are the request's (empty: absent).
    FileReply serve(std::string_view path, std::string_view acceptEncoding,
                    std::string_view ifNoneMatch);

    // The request path without its prefix, percent-decoded, for a transport that hands over
    // the raw target; none when the encoding is broken or decodes to a NUL.
    static std::optional<std::string> decodePath(std::string_view rawPath);
    // The type a file is sent with, by its name's ending.
    static std::string contentTypeOf(std::string_view name);
    // Whether the name carries a content hash: a part of 8 or more hexadecimal digits, at
    // least one of them a digit, between dots or dashes.
    static bool hasContentHash(std::string_view name);
    // Which encoding to send for an Accept-Encoding header: "br", "gzip" or "".
    static std::string chooseEncoding(std::string_view acceptEncoding);

    const std::string& prefix() const { return prefix_; }

  private:
    struct Cached;
    // A file's entity tag, and its bytes in the encoding asked for (none: not smaller).
    struct Form {
        std::string etag;
        std::shared_ptr<const std::string> bytes;
    };
    // Opens `relative` beneath the folder, or none (missing, outside, not allowed).
    std::shared_ptr<const OpenFile> openBeneath(const std::string& relative, struct stat* info,
                                                bool* isFolder) const;
    // The tag of `file` (as `info` describes it), with its form in `encoding` ("br", "gzip"
    // or "" for none), from the cache or made now.
    Form cached(const std::string& relative, const struct stat& info, const OpenFile& file,
                const std::string& encoding);

    std::filesystem::path folder_;
    std::string prefix_;
    Settings settings_;
    std::mutex mutex_;
    // Most recently used at the front.
    std::list<std::pair<std::string, std::shared_ptr<Cached>>> cache_;
    uint64_t cachedBytes_ = 0;
};

}  // namespace pelora::server
