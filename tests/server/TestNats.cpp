/*
 * Runs a real nats-server as a child process and counts it ready once its port accepts a TCP
 * connection. The constructor forks, then polls the port and the child together, moving to another
 * port when an attempt fails. After success pid_ names the process that the destructor kills and
 * reaps, and a background shell loop covers a test process that dies without running destructors.
 */
#include "tests/server/TestNats.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "tests/server/ServerTestSupport.h"

namespace pelora::server::testing {

namespace {

constexpr const char* kProgram = "/usr/sbin/nats-server";

bool listening(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

bool TestNats::installed() {
    return ::access(kProgram, X_OK) == 0;
}

TestNats::TestNats() {
    if (!installed()) {
        throw std::runtime_error("nats-server is not installed (scripts/setup installs it)");
    }
    // A port taken between the look and the start makes the server exit; the next port is
    // tried then.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int port = freeLoopbackPort();
        const std::string portText = std::to_string(port);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            // Its log is not the test's.
            const int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, STDOUT_FILENO);
            ::dup2(quiet, STDERR_FILENO);
            // execl returns only on failure. _exit then ends the child without running the exit
            // handlers or flushing the stdio buffers it copied from the test.
            execl(kProgram, kProgram, "-a", "127.0.0.1", "-p", portText.c_str(), nullptr);
            ::_exit(127);
        }
        // Each attempt gets its own 10 seconds, so five silent servers take about 50 seconds to
        // reach the final throw.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (listening(port)) {
                url_ = "nats://127.0.0.1:" + portText;
                // kill -0 sends no signal, it only asks whether the test process still exists. The
                // trailing & lets std::system return while the loop runs on.
                const std::string watcher = "(while kill -0 " + std::to_string(::getpid()) +
                                            " 2>/dev/null; do sleep 1; done; kill -9 " +
                                            std::to_string(pid_) + ") >/dev/null 2>&1 </dev/null &";
                if (std::system(watcher.c_str()) != 0) {
                    throw std::runtime_error("cannot watch the NATS server");
                }
                return;
            }
            // With WNOHANG this gives 0 while the server runs and its pid once it has exited,
            // which ends the attempt before the deadline.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    throw std::runtime_error("nats-server did not listen");
}

TestNats::~TestNats() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

TestNats& TestNats::shared() {
    static TestNats server;
    return server;
}

}  // namespace pelora::server::testing
