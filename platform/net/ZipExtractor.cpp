/*
 * Unpacks a zip into a folder it creates itself, in two passes over one open archive. The first
 * pass judges each entry by name, type, encryption, destination and declared size, and writes
 * nothing. The second writes the files in archive order, counts the bytes really produced against
 * the same limits and looks at the cancel flag before each read. A failure in the second pass
 * removes the new folder again.
 */
#include "platform/net/ZipExtractor.h"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace pelora {

namespace fs = std::filesystem;

namespace {

// The file type bits of a unix mode, which zip tools keep in the high half of an entry's
// external attributes.
constexpr zip_uint32_t kTypeMask = 0170000;
constexpr zip_uint32_t kRegular = 0100000;
constexpr zip_uint32_t kDirectory = 0040000;

// What the first pass learned about an entry. The second pass opens the entry by `index` and
// compares the bytes written with `declaredSize`.
struct Entry {
    zip_uint64_t index;
    std::string name;
    bool isDirectory;
    zip_uint64_t declaredSize;
};

std::optional<UpdateFailure> failure(UpdateError code, std::string message) {
    return UpdateFailure{code, std::move(message)};
}

std::string entryLabel(const std::string& name) {
    return "entry \"" + name + "\"";
}

// Component by component, so that "/data/assetUpdate-old" is not inside "/data/assetUpdate".
bool inside(const fs::path& folder, const fs::path& candidate) {
    // For "/data/a" and "/data/a/b.txt" the folder runs out first and "b.txt" is left over, so the
    // file is inside. Equal paths both run out, so a folder is not inside itself. Both paths must
    // be normalized before the call, because ".." is compared here like any other name.
    const auto [folderEnd, candidateEnd] =
        std::mismatch(folder.begin(), folder.end(), candidate.begin(), candidate.end());
    return folderEnd == folder.end() && candidateEnd != candidate.end();
}

// Normalizing "assetUpdate/" keeps the slash and leaves an empty file name, so the parent path
// "assetUpdate" is returned. Both spellings then compare equal.
fs::path folderForm(const std::string& name) {
    fs::path path = fs::path(name).lexically_normal();
    return path.has_filename() ? path : path.parent_path();
}

struct ArchiveCloser {
    // Closes the archive without writing anything back to it.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

// Owns one descriptor, so each early return in the write loop closes it. The destructor drops the
// result of closing; code that needs it calls close() itself.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // The member becomes -1 before the result is known, so the destructor cannot close the same
    // number again after it may have been given to another file.
    bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

  private:
    int fd_;
};

// One write may take less than it was offered: if 40000 of 65536 bytes go out, the loop continues
// with the other 25536. A call interrupted by a signal is repeated.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

std::string openError(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    // Copied into a string because the text may belong to `error`, which is released next.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

// Returns the reason a name is refused, or nothing when it is acceptable. It looks at the text
// alone and touches no file.
std::optional<std::string> ZipExtractor::nameProblem(std::string_view name) {
    if (name.empty()) {
        return "empty name";
    }
    // Taking the byte as unsigned matters: as a signed char, bytes from 0x80 up would be negative,
    // count as below 0x20 and get UTF-8 names refused.
    if (std::any_of(name.begin(), name.end(),
                    [](unsigned char c) { return c < 0x20 || c == 0x7f; })) {
        return "control character in the name";
    }
    if (name.find('\\') != std::string_view::npos) {
        return "backslash in the name";
    }
    if (name.find(':') != std::string_view::npos) {
        return "drive letter or colon in the name";
    }
    if (name.front() == '/') {
        return "absolute path";
    }
    std::string_view rest = name;
    if (rest.ends_with('/')) {
        // Just one slash is dropped, so "a//" becomes "a/" and is refused below for its empty last
        // part.
        rest.remove_suffix(1);  // A folder entry.
    }
    // The bound includes rest.size() so that an empty part after a final slash is still seen. For
    // "a/../b" the parts are "a" and then "..", which ends the check.
    for (size_t start = 0; start <= rest.size();) {
        const size_t end = std::min(rest.find('/', start), rest.size());
        const std::string_view part = rest.substr(start, end - start);
        if (part.empty()) {
            return "empty path component";
        }
        if (part == "." || part == "..") {
            return "\"" + std::string(part) + "\" path component";
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<UpdateFailure> ZipExtractor::extract(const fs::path& archivePath,
                                                   const fs::path& folder,
                                                   const std::atomic<bool>* cancelled) const {
    int openCode = 0;
    // ZIP_CHECKCONS adds stricter consistency checks on opening, so a damaged archive can be
    // refused before its entries are read.
    ArchivePtr archive(zip_open(archivePath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &openCode));
    if (!archive) {
        return failure(UpdateError::Uncompress,
                       "not a readable zip archive: " + openError(openCode));
    }
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        return failure(UpdateError::Uncompress, "cannot list the archive");
    }
    // Checked before the entry list is reserved, so the archive's own count cannot ask for more
    // memory than the limit allows.
    if (static_cast<uint64_t>(count) > limits_.maxEntries) {
        return failure(UpdateError::TooLarge, std::to_string(count) + " entries, more than " +
                                                  std::to_string(limits_.maxEntries));
    }

    // Every entry is judged before anything is written.
    const fs::path root = folder.lexically_normal();
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(count));
    uint64_t declaredTotal = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE)) {
            return failure(UpdateError::Uncompress,
                           "entry " + std::to_string(i) + " is unreadable");
        }
        Entry entry{i, stat.name, false, stat.size};
        if (auto problem = nameProblem(entry.name)) {
            return failure(UpdateError::UnsafeEntry, entryLabel(entry.name) + ": " + *problem);
        }
        entry.isDirectory = entry.name.ends_with('/');
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), i, 0, &system, &attributes) != 0) {
            return failure(UpdateError::Uncompress, entryLabel(entry.name) + " is unreadable");
        }
        if (system == ZIP_OPSYS_UNIX) {
            // An upper half of 0100644 gives 0100000, a regular file; a link with 0120777 gives
            // 0120000 and is refused. Type 0 means that the mode names no type, and the entry is
            // then judged by its trailing slash.
            const zip_uint32_t type = (attributes >> 16) & kTypeMask;
            if (type == kDirectory) {
                // The mode can mark a folder even when its name lacks the trailing slash.
                entry.isDirectory = true;
            } else if (type != 0 && type != kRegular) {
                return failure(UpdateError::UnsafeEntry,
                               entryLabel(entry.name) + " is a link or a device, not a file");
            }
        }
        if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
            return failure(UpdateError::Uncompress, entryLabel(entry.name) + " is encrypted");
        }
        if (!inside(root, (root / entry.name).lexically_normal())) {
            return failure(UpdateError::UnsafeEntry,
                           entryLabel(entry.name) + " lands outside " + root.string());
        }
        // Entry names are relative to the storage folder, as is confinedTo_. With "assetUpdate"
        // set, "assetUpdate/x.png" passes and "other/x.png" is refused.
        if (!confinedTo_.empty() &&
            !inside(confinedTo_.lexically_normal(), fs::path(entry.name).lexically_normal())) {
            // The folder's own entry ("assetUpdate/") is allowed as well.
            const bool isTheFolder =
                entry.isDirectory && folderForm(entry.name) == confinedTo_.lexically_normal();
            if (!isTheFolder) {
                return failure(UpdateError::UnsafeEntry,
                               entryLabel(entry.name) + " is outside " + confinedTo_.string());
            }
        }
        if (!entry.isDirectory) {
            if (entry.declaredSize > limits_.maxEntrySize) {
                return failure(UpdateError::TooLarge, entryLabel(entry.name) + " is too large");
            }
            // Each size was bounded just above, before it is added. With limits of 64 MiB per
            // entry and 512 MiB in total, eight full-size files pass and a ninth is refused.
            declaredTotal += entry.declaredSize;
            if (declaredTotal > limits_.maxTotalSize) {
                return failure(UpdateError::TooLarge, "the archive unpacks to too many bytes");
            }
        }
        entries.push_back(std::move(entry));
    }

    std::error_code ec;
    // Returns false without an error when the folder already exists. Insisting on a new folder
    // means that the clean-up at the end deletes nothing that was there before.
    if (!fs::create_directory(root, ec)) {
        return failure(UpdateError::CreateFile,
                       "cannot create " + root.string() + (ec ? ": " + ec.message() : " (exists)"));
    }

    // Header sizes are only claims: the limits are enforced on the bytes really produced.
    auto write = [&]() -> std::optional<UpdateFailure> {
        std::vector<char> buffer(64 * 1024);
        uint64_t total = 0;
        for (const Entry& entry : entries) {
            const fs::path target = root / entry.name;
            if (entry.isDirectory) {
                fs::create_directories(target, ec);
                if (ec) {
                    return failure(UpdateError::CreateFile,
                                   entryLabel(entry.name) + ": " + ec.message());
                }
                continue;
            }
            // A zip may list a file without listing its folders, so the parents are made here.
            fs::create_directories(target.parent_path(), ec);
            if (ec) {
                return failure(UpdateError::CreateFile,
                               entryLabel(entry.name) + ": " + ec.message());
            }
            // O_EXCL refuses a name that already exists. The folder started out empty, so that
            // means an earlier entry took it, possibly under another letter case where the file
            // system ignores case.
            FileDescriptor out(
                ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (out.get() < 0) {
                if (errno == EEXIST) {
                    return failure(UpdateError::UnsafeEntry,
                                   entryLabel(entry.name) + " appears twice");
                }
                return failure(UpdateError::CreateFile,
                               entryLabel(entry.name) + ": " + std::strerror(errno));
            }
            EntryPtr in(zip_fopen_index(archive.get(), entry.index, 0));
            if (!in) {
                return failure(UpdateError::Uncompress,
                               entryLabel(entry.name) + ": " + zip_strerror(archive.get()));
            }
            uint64_t written = 0;
            for (;;) {
                // Checked before each read, so a cancellation waits for at most one buffer of 64
                // KiB.
                if (cancelled && cancelled->load()) {
                    return failure(UpdateError::CreateFile, "cancelled");
                }
                const zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
                // A wrong checksum is also reported here, once the data has been read to its end.
                if (n < 0) {
                    return failure(UpdateError::Uncompress,
                                   entryLabel(entry.name) + ": " + zip_file_strerror(in.get()));
                }
                if (n == 0) {
                    break;
                }
                written += static_cast<uint64_t>(n);
                total += static_cast<uint64_t>(n);
                // Both limits are tested before the chunk is written, so the bytes on disk stay
                // within them whatever the header claimed.
                if (written > limits_.maxEntrySize) {
                    return failure(UpdateError::TooLarge, entryLabel(entry.name) + " is too large");
                }
                if (total > limits_.maxTotalSize) {
                    return failure(UpdateError::TooLarge, "the archive unpacks to too many bytes");
                }
                if (!writeAll(out.get(), buffer.data(), static_cast<size_t>(n))) {
                    return failure(UpdateError::CreateFile,
                                   entryLabel(entry.name) + ": " + std::strerror(errno));
                }
            }
            if (written != entry.declaredSize) {
                return failure(UpdateError::Uncompress,
                               entryLabel(entry.name) + " differs in size from its header");
            }
            // Some file systems report a failed write only on closing, and the destructor would
            // lose that error.
            if (!out.close()) {
                return failure(UpdateError::CreateFile,
                               entryLabel(entry.name) + ": " + std::strerror(errno));
            }
        }
        return std::nullopt;
    };

    // Collecting the early returns of the lambda here gives them one clean-up, which runs after
    // the files of the failed entry are closed. An error in the removal does not replace the first
    // problem.
    auto problem = write();
    if (problem) {
        fs::remove_all(root, ec);
    }
    return problem;
}

}  // namespace pelora
