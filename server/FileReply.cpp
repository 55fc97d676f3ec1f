/*
 * Reads reply bodies from a descriptor that OpenFile owns and closes, and looks up header values
 * and entity tags. Each read takes its own offset and no position is kept between calls, so a body
 * can go out piece by piece or be loaded whole through the same method.
 */
#include "server/FileReply.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace pelora::server {

OpenFile::~OpenFile() {
    ::close(fd_);
}

ssize_t OpenFile::read(uint64_t offset, char* into, size_t length) const {
    size_t done = 0;
    // pread may return fewer bytes than asked, so the loop goes on from where it stopped until the
    // length is met or a read returns 0 at the end of the file.
    while (done < length) {
        const ssize_t n =
            ::pread(fd_, into + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

std::string OpenFile::readAll() const {
    std::string out(size_, '\0');
    const ssize_t n = read(0, out.data(), out.size());
    if (n < 0 || static_cast<uint64_t>(n) != size_) {
        throw std::runtime_error(std::string("cannot read a file: ") +
                                 (n < 0 ? std::strerror(errno) : "it became shorter"));
    }
    return out;
}

const std::string* FileReply::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Comparing the sizes first keeps the comparison inside both texts and stops a mere prefix
        // from matching.
        if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), key.size()) == 0) {
            return &value;
        }
    }
    return nullptr;
}

bool etagMatches(std::string_view ifNoneMatch, std::string_view etag) {
    // A list of entity tags, each possibly weak ("W/"), compared weakly as caches do.
    size_t start = 0;
    while (start < ifNoneMatch.size()) {
        size_t end = ifNoneMatch.find(',', start);
        // The last tag has no comma after it, so it runs to the end.
        if (end == std::string_view::npos) {
            end = ifNoneMatch.size();
        }
        std::string_view tag = ifNoneMatch.substr(start, end - start);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) {
            tag.remove_prefix(1);
        }
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) {
            tag.remove_suffix(1);
        }
        if (tag == "*") {
            return true;
        }
        if (tag.starts_with("W/")) {
            tag.remove_prefix(2);
        }
        if (tag == etag) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace pelora::server
