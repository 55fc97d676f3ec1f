#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "native/desktop/ShareRequest.h"
#include "platform/storage/Log.h"

extern char** environ;

namespace pelora {

bool launchBrowser(const std::string& url) {
    if (!isWebLink(url)) {
        return false;
    }
    std::string program = "xdg-open";
    std::string argument = url;
    std::vector<char*> argv = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (failed != 0) {
        logLine(std::string("share: cannot start xdg-open: ") + std::strerror(failed));
        return false;
    }
    // xdg-open hands the address on and ends; someone must collect it, or it stays behind as
    // a zombie for the rest of the run. Nothing here waits for it.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return true;
}

}  // namespace pelora
