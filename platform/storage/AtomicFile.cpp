/*
 * Replaces a file through a chain of system calls, with failures reported as false plus a text in
 * `error`. The shorter overload passes empty steps to the longer one, which fills them with the
 * real calls. From the temporary file's creation to the rename, results gather in one flag, so
 * closing and cleanup each happen in one place.
 */
#include "platform/storage/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace pelora {

namespace {

std::string describe(const char* step, int err) {
    return std::string(step) + ": " + std::strerror(err);
}

// write() may take only part of the data: if it accepts 4 of 10 bytes, the next round starts at
// byte 4 with 6 left. Empty content succeeds without a call.
bool writeAll(int fd, std::string_view content, std::string& error) {
    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = describe("write", errno);
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string atomicTempPrefix(const std::filesystem::path& file) {
    return file.filename().string() + ".tmp-";
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                         std::string& error) {
    return writeFileAtomically(file, content, error, DurableSteps{});
}

bool writeFileAtomically(const std::filesystem::path& file, std::string_view content,
                         std::string& error, const DurableSteps& given) {
    // Works on a copy because the caller's steps are const and either one may need its default.
    DurableSteps steps = given;
    if (!steps.fsync) {
        steps.fsync = [](int fd) { return ::fsync(fd); };
    }
    if (!steps.rename) {
        steps.rename = [](const char* from, const char* to) { return ::rename(from, to); };
    }
    namespace fs = std::filesystem;
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        error = "create folder " + folder.string() + ": " + ec.message();
        return false;
    }

    // mkostemp() overwrites the six X's in this string, so `temp` afterwards holds the real name
    // that rename and unlink need.
    std::string temp = (folder / (atomicTempPrefix(file) + "XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        error = describe("create temporary file", errno);
        return false;
    }
    // Reads errno, so call it straight after the failing step, before another call can change it.
    auto failed = [&error](const char* step) {
        error = describe(step, errno);
        return false;
    };
    bool ok = true;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ok = failed("chmod");
    } else if (!writeAll(fd, content, error)) {
        // writeAll() has already filled `error`.
        ok = false;
    } else if (steps.fsync(fd) != 0) {
        ok = failed("fsync");
    }
    // close() can report a deferred write error (NFS, quota), so it counts too.
    if (::close(fd) != 0 && ok) {
        // Skipped after an earlier failure, so the first error is the one reported.
        ok = failed("close");
    }
    if (ok && steps.rename(temp.c_str(), file.c_str()) != 0) {
        ok = failed("rename");
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }

    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        error = describe("open folder", errno);
        return false;
    }
    const bool synced = steps.fsync(dirFd) == 0;
    // The message is built before close(), which may overwrite errno.
    if (!synced) {
        error = describe("fsync folder", errno);
    }
    ::close(dirFd);
    return synced;
}

}  // namespace pelora
