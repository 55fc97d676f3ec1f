/*
 * Launches the server program as a child over pipes, reads what it prints and collects its exit
 * code. A ServerProcess object keeps the child's pid and the read end of its output, takes its
 * address from the first printed line, and ends the child in its destructor; the static run()
 * follows one launch from fork to exit instead. Both rest on spawn, readUntil and waitPid, where
 * -2 means that no exit code was collected.
 */
#include "tests/server/ServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace pelora::server::testing {

namespace {

using Clock = std::chrono::steady_clock;

// raw points into the strings of argv, so argv must not change once raw is filled. Both are built
// before fork, which leaves the child only dup2 and execv. The dup2 copies lose the pipes'
// close-on-exec flag and so survive execv; a negative errFd leaves the child on the test's own
// standard error.
pid_t spawn(const std::vector<std::string>& args, int outFd, int errFd) {
    std::vector<std::string> argv = {ServerProcess::programPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) {
        raw.push_back(a.data());
    }
    raw.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0) {
            dup2(errFd, STDERR_FILENO);
        }
        execv(raw[0], raw.data());
        // _exit skips the exit handlers and unflushed stream buffers that fork copied from the
        // test process.
        _exit(127);
    }
    return pid;
}

// Reads what is available on `fd` until `done` says so or the time is up.
template <typename Done>
void readUntil(int fd, std::string& into, double seconds, Done done) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    char buffer[4096];
    while (!done() && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // At least 1 ms, since a negative time would make poll wait without end.
        if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) {
            continue;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return;
        }
        into.append(buffer, static_cast<size_t>(n));
    }
}

// Looks every 10 ms, and exactly once when seconds is 0. A child ended by a signal has no exit
// code and gives -1.
int waitPid(pid_t pid, double seconds) {
    auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (r < 0 || Clock::now() >= deadline) {
            return -2;  // still running
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

std::string ServerProcess::programPath() {
    // Built as a path, not by adding literals: GCC 12 sees an overflow that is not there in
    // `std::string(literal) + literal` for some lengths of the build folder's name.
    return (std::filesystem::path(PELORA_BINARY_DIR) / "server" / "pelora-server").string();
}

ServerProcess::ServerProcess(const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> all = args;
    bool idle = false;
    for (const std::string& a : args) {
        idle = idle || a == "--exit-after-idle";
    }
    if (!idle) {
        all.insert(all.end(), {"--exit-after-idle", "60"});
    }
    pid_ = spawn(all, fds[1], -1);
    // While the parent held this write end, a child that died early would never show as end of
    // file, and the read below would last its full 10 seconds.
    close(fds[1]);
    stdout_ = fds[0];
    std::string out;
    readUntil(stdout_, out, 10, [&] { return out.find('\n') != std::string::npos; });
    firstLine_ = out.substr(0, out.find('\n'));
    std::smatch m;
    static const std::regex kLine(R"(listening on (http://[0-9.]+:([0-9]+)))");
    if (std::regex_match(firstLine_, m, kLine)) {
        url_ = m[1];
        port_ = std::stoi(m[2]);
    }
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0 && waitPid(pid_, 0) == -2) {
        kill(pid_, SIGKILL);
        waitPid(pid_, 10);
    }
    if (stdout_ >= 0) {
        close(stdout_);
    }
}

void ServerProcess::signal(int signal) const {
    kill(pid_, signal);
}

int ServerProcess::waitForExit(double seconds) {
    int code = waitPid(pid_, seconds);
    if (code != -2) {
        // Forgetting the pid keeps the destructor from killing a later process with the same
        // number. After a timeout it stays, so the destructor still ends the child.
        pid_ = -1;
        return code;
    }
    return -1;
}

ServerProcess::Outcome ServerProcess::run(const std::vector<std::string>& args, double seconds) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    pid_t pid = spawn(args, out[1], err[1]);
    close(out[1]);
    close(err[1]);
    Outcome outcome;
    readUntil(out[0], outcome.output, seconds, [] { return false; });
    readUntil(err[0], outcome.errors, seconds, [] { return false; });
    close(out[0]);
    close(err[0]);
    int code = waitPid(pid, seconds);
    if (code == -2) {
        kill(pid, SIGKILL);
        waitPid(pid, 10);
        code = -1;
    }
    outcome.exitCode = code;
    return outcome;
}

}  // namespace pelora::server::testing
