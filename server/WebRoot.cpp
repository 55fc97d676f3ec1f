/*
 * Turns a decoded request path into a reply holding a file from one folder, with its type, caching
 * rule, encoding and entity tag. serve first refuses names that are not plain, then openBeneath
 * opens and stats the file, and the open file goes to cached for its hash and compressed form.
 * Results are kept in a list, most recently used first, and mutex_ guards that list and the
 * entries in it; hashing and compressing run outside the lock. serve does no decoding itself, so a
 * raw target has to pass through decodePath before it.
 */
#include "server/WebRoot.h"

#include <brotli/encode.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pelora::server {

namespace fs = std::filesystem;

namespace {

struct Type {
    std::string_view ending;
    std::string_view type;
    bool compress;
};

// The array size must equal the number of rows. A spare row would have an empty ending, which
// every name ends with, so unlisted files would match it instead of getting nullptr.
constexpr std::array<Type, 28> kTypes = {{
    {".html", "text/html; charset=utf-8", true},
    {".htm", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".mjs", "text/javascript; charset=utf-8", true},
    {".css", "text/css; charset=utf-8", true},
    {".json", "application/json; charset=utf-8", true},
    {".map", "application/json; charset=utf-8", true},
    {".webmanifest", "application/manifest+json", true},
    {".txt", "text/plain; charset=utf-8", true},
    {".xml", "application/xml", true},
    {".svg", "image/svg+xml", true},
    {".wasm", "application/wasm", true},
    // Emscripten's file package: the packaged resources in one file.
    {".data", "application/octet-stream", true},
    {".ttf", "font/ttf", true},
    {".ttc", "font/collection", true},
    {".otf", "font/otf", true},
    {".woff", "font/woff", false},
    {".woff2", "font/woff2", false},
    {".png", "image/png", false},
    {".jpg", "image/jpeg", false},
    {".jpeg", "image/jpeg", false},
    {".gif", "image/gif", false},
    {".webp", "image/webp", false},
    {".ico", "image/x-icon", true},
    {".mp3", "audio/mpeg", false},
    {".ogg", "audio/ogg", false},
    {".wav", "audio/wav", true},
    {".db", "application/octet-stream", true},
}};

// Compares a lowercased copy, so "A.PNG" finds ".png". Each ending starts with its dot, so no row
// can match in place of a longer one (".woff" does not match "a.woff2") and the order of rows is
// free. The result points into the static table; nullptr means unlisted, which serve treats as not
// compressible.
const Type* typeOf(std::string_view name) {
    std::string lower(name);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const Type& type : kTypes) {
        if (lower.ends_with(type.ending)) {
            return &type;
        }
    }
    return nullptr;
}

// Read a piece at a time: a large file that is never compressed is never held whole.
std::string sha256Hex(const OpenFile& file) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot compute a digest");
    }
    std::vector<char> buffer(1 << 16);
    // A read may return less than the buffer holds, so offset moves by n. Getting nothing before
    // the recorded size, as when the file was cut short meanwhile, throws rather than looping
    // forever. An empty file skips the loop and gets the digest of no bytes.
    for (uint64_t offset = 0; offset < file.size();) {
        const ssize_t n = file.read(offset, buffer.data(), buffer.size());
        if (n <= 0) {
            throw std::runtime_error("cannot read a file to serve");
        }
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &size);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < size; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

// Compresses in a single deflate call. That works because the output has room for the worst case,
// so anything but Z_STREAM_END is a failure.
std::string gzipOf(const std::string& bytes, int level) {
    z_stream stream{};
    // 15 bits of window, +16: a gzip wrapper rather than zlib's.
    if (deflateInit2(&stream, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("cannot start gzip");
    }
    // Asked after deflateInit2, since the bound depends on the window, memory level and wrapper
    // set there.
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    // zlib counts input in a uInt, usually 32 bits, so the input must fit in one. serve passes
    // only files up to maxCompressBytes, 64 MiB by default.
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is read before deflateEnd, and the result is tested after it, so the stream is
    // released on failure too.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("gzip failed");
    }
    return out;
}

std::string brotliOf(const std::string& bytes, int quality) {
    // Serves both ways in the call below: the room available going in, the length written coming
    // out. Zero here means the input is too large for a bound to be expressed.
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) {
        throw std::runtime_error("brotli cannot take that much");
    }
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed");
    }
    out.resize(size);
    return out;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character that isHex accepted. Setting bit 0x20 lowercases a letter: 'B' becomes 'b',
// and 'b' - 'a' + 10 is 11.
int hexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// For a Location header: the decoded path written back in the form a URL allows.
std::string encodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Taken as unsigned so that the shift gives an index from 0 to 15. A space, 0x20, becomes
    // "%20", and a literal '%' becomes "%25".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

// One file's content hash and compressed forms, as long as the file is unchanged.
struct WebRoot::Cached {
    // These four fields identify the state of the file that was hashed. A file renamed into place
    // normally shows up as another inode, an edit in place as another size or time.
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    std::string etag;
    // Each made when first asked for; none after trying means it would not shrink.
    std::shared_ptr<const std::string> brotli;
    std::shared_ptr<const std::string> gzip;
    bool brotliTried = false;
    bool gzipTried = false;

    // The time is compared to the nanosecond, so a second write within the same second is still
    // noticed where the file system records it that finely.
    bool describes(const struct stat& info) const {
        return info.st_dev == device && info.st_ino == inode && info.st_size == size &&
               info.st_mtim.tv_sec == modified.tv_sec && info.st_mtim.tv_nsec == modified.tv_nsec;
    }
    // The entry's weight against Settings::cacheBytes. It grows when a second encoding is added,
    // so a sum taken earlier goes out of date.
    uint64_t bytes() const {
        return (brotli ? brotli->size() : 0) + (gzip ? gzip->size() : 0) + etag.size();
    }
};

WebRoot::WebRoot(const fs::path& folder, std::string prefix)
    : WebRoot(folder, std::move(prefix), Settings{}) {}

// The folder is made absolute once, so a later change of working directory does not move it. With
// the error_code form, a missing folder yields false and ends in the same exception as a plain
// file.
WebRoot::WebRoot(const fs::path& folder, std::string prefix, Settings settings)
    : folder_(fs::absolute(folder)), prefix_(std::move(prefix)), settings_(settings) {
    std::error_code ec;
    if (!fs::is_directory(folder_, ec)) {
        throw std::runtime_error("--web-root \"" + folder.string() + "\" is not a folder");
    }
}

WebRoot::~WebRoot() = default;

// Decodes exactly once: "%252e" gives "%2e", not ".". Only a raw '?' or '#' ends the path; an
// escaped "%3F" stays in the name as '?'.
std::optional<std::string> WebRoot::decodePath(std::string_view raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '?' || raw[i] == '#') {
            break;
        }
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        // Both digits must lie inside the input: in "a%41" the '%' is at 1 and the last digit at
        // 3, below the size of 4, while "a%4" is refused.
        if (i + 2 >= raw.size() || !isHex(raw[i + 1]) || !isHex(raw[i + 2])) {
            return std::nullopt;
        }
        // "%41" gives 4 * 16 + 1 = 65, which is 'A'.
        out += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
        i += 2;
    }
    // Tested after decoding, so "%00" is caught as well as a raw NUL. Calls taking a C string
    // would end the name there.
    if (out.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return out;
}

std::string WebRoot::contentTypeOf(std::string_view name) {
    const Type* type = typeOf(name);
    return type ? std::string(type->type) : "application/octet-stream";
}

// Looks only at the last path component, cut at dots and dashes. In "pelora.3f9a2c1d.wasm" the
// second part qualifies; "deadbeef.js" does not, as a word made of hex letters needs a digit to
// count. An all-digit part of eight or more also counts.
bool WebRoot::hasContentHash(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    size_t start = 0;
    while (start < name.size()) {
        size_t end = name.find_first_of(".-", start);
        if (end == std::string_view::npos) {
            end = name.size();
        }
        const std::string_view part = name.substr(start, end - start);
        // The last part is the ending ("wasm"), never the hash.
        if (end < name.size() && part.size() >= 8 && std::all_of(part.begin(), part.end(), isHex) &&
            std::any_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
        // Steps over the separator. After the last part this is one past the size, which ends the
        // loop.
        start = end + 1;
    }
    return false;
}

// Splits the header at commas and remembers which known names were not refused. "br;q=0, gzip"
// drops br and gives "gzip". A "*" is matched against nothing, so it neither allows nor refuses an
// encoding, and an empty header gives "".
std::string WebRoot::chooseEncoding(std::string_view header) {
    // "br;q=1.0, gzip;q=0.5, *;q=0": whatever the weights, brotli is smaller and preferred
    // when it is acceptable at all.
    bool brotli = false;
    bool gzip = false;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(',', start);
        if (end == std::string_view::npos) {
            end = header.size();
        }
        std::string_view item = header.substr(start, end - start);
        start = end + 1;
        std::string_view name = item.substr(0, item.find(';'));
        while (!name.empty() && name.front() == ' ') {
            name.remove_prefix(1);
        }
        while (!name.empty() && name.back() == ' ') {
            name.remove_suffix(1);
        }
        bool refused = false;
        if (const size_t q = item.find("q="); q != std::string_view::npos) {
            std::string_view weight = item.substr(q + 2);
            while (!weight.empty() && weight.back() == ' ') {
                weight.remove_suffix(1);
            }
            // A weight is zero when it has only zeros and dots: "0" and "0.000" refuse, "0.5" does
            // not because of its 5. An empty or unreadable weight counts as acceptance.
            refused = !weight.empty() && std::all_of(weight.begin(), weight.end(),
                                                     [](char c) { return c == '0' || c == '.'; });
        }
        if (refused) {
            continue;
        }
        brotli = brotli || name == "br";
        gzip = gzip || name == "gzip" || name == "x-gzip";
    }
    return brotli ? "br" : gzip ? "gzip" : "";
}

// Returns nullptr for a folder as well as for a failure; *isFolder tells them apart. *info is
// meaningful when a file is returned. The descriptor is closed on each refusal after the open and
// otherwise handed to the OpenFile.
std::shared_ptr<const OpenFile> WebRoot::openBeneath(const std::string& relative, struct stat* info,
                                                     bool* isFolder) const {
    *isFolder = false;
    // Opened afresh for every request: a rebuild that replaces the whole folder is served
    // from its next request on.
    const int folderFd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return nullptr;
    }
    // Non-blocking, so that a pipe put in the folder cannot hold the worker on open.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    // Zeroed because the kernel rejects a call whose mode is set without a creating flag.
    open_how how{};
    how.flags = static_cast<uint64_t>(flags);
    // The kernel checks this for every step of the lookup, so "..", absolute paths and links that
    // lead out of folderFd fail the open itself.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int fd = static_cast<int>(::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how));
    // Saved at once, as the close that follows may overwrite errno.
    const int openError = errno;
    ::close(folderFd);
    if (fd < 0 && (openError == ENOSYS || openError == EPERM)) {
        // Kernels before 5.6 (or a sandbox that filters the call): resolve the links and
        // check the result lies beneath the folder. A link swapped in between the check and
        // the open could still point out; the fast path has no such gap.
        std::error_code ec;
        const fs::path base = fs::canonical(folder_, ec);
        const fs::path resolved = fs::canonical(base / relative, ec);
        if (ec) {
            return nullptr;
        }
        // Compares whole path components, not characters: "/srv/app2" does not count as beneath
        // "/srv/app", though its text starts the same.
        const auto [baseEnd, fileEnd] =
            std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
        if (baseEnd != base.end()) {
            return nullptr;
        }
        fd = ::open(resolved.c_str(), flags);
    }
    if (fd < 0) {
        return nullptr;
    }
    // Asked of the descriptor, not the name, so size, time and inode belong to the file actually
    // opened even if the name is replaced meanwhile.
    if (::fstat(fd, info) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(info->st_mode)) {
        *isFolder = true;
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info->st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<const OpenFile>(fd, static_cast<uint64_t>(info->st_size));
}

// Looks up under the lock, hashes or compresses without it, then stores under it again. An entry
// that matches but lacks this encoding keeps its tag, so only the compression is done.
WebRoot::Form WebRoot::cached(const std::string& relative, const struct stat& info,
                              const OpenFile& file, const std::string& encoding) {
    // For an empty encoding this yields the gzip copy, if one exists, so callers passing "" use
    // only the tag.
    auto formOf = [&](const Cached& entry) {
        return Form{entry.etag, encoding == "br" ? entry.brotli : entry.gzip};
    };
    std::shared_ptr<Cached> entry;
    {
        std::lock_guard lock(mutex_);
        for (auto it = cache_.begin(); it != cache_.end(); ++it) {
            if (it->first == relative && it->second->describes(info)) {
                // splice moves the node without copying it and leaves the iterator valid, which
                // the next line relies on.
                cache_.splice(cache_.begin(), cache_, it);
                entry = it->second;
                break;
            }
        }
        // Tag-only requests need just a matching entry. Otherwise the flag decides rather than the
        // pointer, so a file that did not shrink is not compressed again each time.
        const bool tried = encoding.empty() || (encoding == "br" ? entry && entry->brotliTried
                                                                 : entry && entry->gzipTried);
        if (entry && tried) {
            return formOf(*entry);
        }
    }
    // Worked out without the lock: two first requests of one file may both do it, which
    // costs time once but never holds other files' requests.
    if (!entry) {
        entry = std::make_shared<Cached>();
        entry->device = info.st_dev;
        entry->inode = info.st_ino;
        entry->size = info.st_size;
        entry->modified = info.st_mtim;
        // 32 hex digits keep 128 bits of the hash. The quotes are part of the tag, and serve
        // relies on the closing one being last.
        entry->etag = "\"" + sha256Hex(file).substr(0, 32) + "\"";
    }
    std::shared_ptr<const std::string> compressed;
    if (!encoding.empty()) {
        const std::string bytes = file.readAll();
        std::string out = encoding == "br" ? brotliOf(bytes, settings_.brotliQuality)
                                           : gzipOf(bytes, settings_.gzipLevel);
        // A tiny file can come out larger; it then goes out as it is.
        if (out.size() < bytes.size()) {
            compressed = std::make_shared<const std::string>(std::move(out));
        }
    }
    // The entry may already be in the list and read by other threads, so its fields are filled in
    // under the lock.
    std::lock_guard lock(mutex_);
    if (encoding == "br") {
        entry->brotli = compressed;
        entry->brotliTried = true;
    } else if (encoding == "gzip") {
        entry->gzip = compressed;
        entry->gzipTried = true;
    }
    // Drops a stale entry of this name, or this same entry before it returns to the front. When
    // two threads made separate entries at once, the later one replaces the earlier, and a form
    // only the earlier had is made again on demand.
    cache_.remove_if([&](const auto& item) { return item.first == relative; });
    cache_.emplace_front(relative, entry);
    cachedBytes_ = 0;
    for (const auto& item : cache_) {
        cachedBytes_ += item.second->bytes();
    }
    // Drops from the least recently used end. The newest entry stays even if it alone exceeds the
    // limit. Replies still holding a dropped copy keep it alive through their shared_ptr.
    while (cachedBytes_ > settings_.cacheBytes && cache_.size() > 1) {
        cachedBytes_ -= cache_.back().second->bytes();
        cache_.pop_back();
    }
    return formOf(*entry);
}

// Each check feeds the next: name, open, type, encoding, tag. The tag comes last because it
// depends on which bytes were chosen, and the 304 test needs it.
FileReply WebRoot::serve(std::string_view path, std::string_view acceptEncoding,
                         std::string_view ifNoneMatch) {
    FileReply reply;
    // Refusals and files alike carry the isolation headers: a page that loads anything
    // without them loses its threads.
    reply.addHeader("Cross-Origin-Opener-Policy", "same-origin");
    reply.addHeader("Cross-Origin-Embedder-Policy", "require-corp");
    reply.addHeader("Cross-Origin-Resource-Policy", "same-origin");
    reply.addHeader("X-Content-Type-Options", "nosniff");

    std::string relative(path);
    if (relative.empty() || relative.ends_with('/')) {
        relative += "index.html";
    }
    // Every part must be a plain name: no "..", no ".", no empty part, no hidden file, no
    // backslash or NUL that another layer might read differently.
    bool plain = relative.front() != '/' && relative.find('\\') == std::string::npos &&
                 relative.find('\0') == std::string::npos;
    // Walks the parts between slashes. "a/../b" stops at "..", and "a//b" at its empty middle
    // part. Without a further slash, find gives npos and min turns that into the size.
    for (size_t start = 0; plain && start <= relative.size();) {
        const size_t end = std::min(relative.find('/', start), relative.size());
        const std::string_view part = std::string_view(relative).substr(start, end - start);
        plain = !part.empty() && part.front() != '.';
        start = end + 1;
    }
    if (!plain) {
        reply.setText(404, "not found\n");
        return reply;
    }

    struct stat info {};
    bool isFolder = false;
    std::shared_ptr<const OpenFile> file = openBeneath(relative, &info, &isFolder);
    if (!file) {
        if (isFolder) {
            // Relative addresses inside the folder's page resolve only with the slash.
            const std::string location = prefix_ + encodePath(path) + "/";
            // The path was decoded, so it may hold a line break; encodePath writes it as "%0D%0A",
            // which cannot end the header. With prefix "/app/", "docs" leads to "/app/docs/".
            reply.addHeader("Location", location);
            reply.setText(301, "moved to " + location + "\n");
            return reply;
        }
        reply.setText(404, "not found\n");
        return reply;
    }

    const Type* type = typeOf(relative);
    reply.contentType = contentTypeOf(relative);
    const bool html = type && type->type.starts_with("text/html");
    // A page is revalidated even when its own name carries a hash.
    reply.addHeader("Cache-Control", !html && hasContentHash(relative)
                                         ? "public, max-age=31536000, immutable"
                                         : "no-cache");
    // Sent even when the file goes out uncompressed, since a shared cache must know that another
    // Accept-Encoding could get another answer.
    if (type && type->compress) {
        reply.addHeader("Vary", "Accept-Encoding");
    }

    // The entity tag names the bytes sent: each encoding has its own.
    const std::string encoding = type && type->compress ? chooseEncoding(acceptEncoding) : "";
    // From here body is the file itself, its sibling, or null when bytes holds a compressed copy
    // from memory.
    std::shared_ptr<const OpenFile> body = file;
    std::shared_ptr<const std::string> bytes;
    std::string etag;
    if (!encoding.empty()) {
        // A precompressed sibling made with the build, when it is not older than the file.
        const std::string siblingName = relative + (encoding == "br" ? ".br" : ".gz");
        struct stat siblingInfo {};
        bool siblingFolder = false;
        auto sibling = openBeneath(siblingName, &siblingInfo, &siblingFolder);
        const bool fresh = sibling && (siblingInfo.st_mtim.tv_sec > info.st_mtim.tv_sec ||
                                       (siblingInfo.st_mtim.tv_sec == info.st_mtim.tv_sec &&
                                        siblingInfo.st_mtim.tv_nsec >= info.st_mtim.tv_nsec));
        if (fresh) {
            body = sibling;
            // Cached under the sibling's own name, so the tag is the hash of the compressed bytes
            // being sent.
            etag = cached(siblingName, siblingInfo, *sibling, "").etag;
        } else if (file->size() <= settings_.maxCompressBytes) {
            Form form = cached(relative, info, *file, encoding);
            if (form.bytes) {
                bytes = std::move(form.bytes);
                body = nullptr;
                etag = form.etag;
                // Goes in before the closing quote: "3f9a" in quotes becomes "3f9a-br", still
                // inside them.
                etag.insert(etag.size() - 1, encoding == "br" ? "-br" : "-gz");
            }
        }
    }
    // Still the file itself when no encoding was chosen, it is too large to compress, or
    // compressing did not make it smaller. It must then go out without Content-Encoding.
    if (body == file) {
        etag = cached(relative, info, *file, "").etag;
    } else {
        reply.addHeader("Content-Encoding", encoding);
    }
    reply.addHeader("ETag", etag);
    // Comes after the headers, so a 304 repeats the tag and caching rule but carries neither bytes
    // nor file.
    if (!ifNoneMatch.empty() && etagMatches(ifNoneMatch, etag)) {
        reply.status = 304;
        return reply;
    }
    if (bytes) {
        reply.bytes = std::move(bytes);
    } else {
        reply.file = std::move(body);
    }
    return reply;
}

}  // namespace pelora::server
