#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelora::server {

// A file opened for one reply. The reply reads from the descriptor it was opened with, so a
// file replaced or removed meanwhile (a newer pack published) still goes out whole, as it
// was when the reply began.
class OpenFile {
  public:
    // Takes ownership of `fd`, an open regular file of `size` bytes.
    OpenFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    uint64_t size() const { return size_; }
    // Up to `length` bytes from `offset`; fewer only at the end of the file, -1 on an error.
    ssize_t read(uint64_t offset, char* into, size_t length) const;
    // The whole file; throws when it cannot be read.
    std::string readAll() const;

  private:
    int fd_;
    uint64_t size_;
};

// A reply of the file routes, for the HTTP front to send: the body is either held in memory
// or read from an open file while it is sent, never both. No body: empty.
struct FileReply {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const std::string> bytes;
    std::shared_ptr<const OpenFile> file;

    uint64_t size() const { return file ? file->size() : bytes ? bytes->size() : 0; }
    void setText(int statusCode, std::string text) {
        status = statusCode;
        contentType = "text/plain; charset=utf-8";
        bytes = std::make_shared<const std::string>(std::move(text));
    }
    void addHeader(std::string name, std::string value) {
        headers.emplace_back(std::move(name), std::move(value));
    }
    const std::string* header(std::string_view name) const;
};

// Whether the If-None-Match header `ifNoneMatch` names `etag` (or is "*").
bool etagMatches(std::string_view ifNoneMatch, std::string_view etag);

}  // namespace pelora::server
