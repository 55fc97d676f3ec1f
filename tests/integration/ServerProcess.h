#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelora::test {

// pelora-server as a child process on a free loopback port, with its data in a folder of
// its own. The server is told to stop by itself once idle, so a test run that dies
// half-way leaves nothing listening; the destructor stops it at once.
class ServerProcess {
  public:
    static std::filesystem::path program() {
        return std::filesystem::path(PELORA_BINARY_DIR) / "server" / "pelora-server";
    }

    // `extraFlags` go to the server after the usual ones (e.g. {"--win-rate", "1"}).
    explicit ServerProcess(std::filesystem::path dataDir, std::vector<std::string> extraFlags = {})
        : dataDir_(std::move(dataDir)) {
        int out[2];
        if (pipe(out) != 0) {
            throw std::runtime_error("ServerProcess: pipe failed");
        }
        std::vector<std::string> args = {program().string(), "--port", "0", "--bind", "127.0.0.1",
                                         "--data-dir", dataDir_.string(), "--exit-after-idle", "60",
                                         // Every guest of a test comes from 127.0.0.1.
                                         "--guests-per-hour", "1000"};
        args.insert(args.end(), extraFlags.begin(), extraFlags.end());
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("ServerProcess: fork failed");
        }
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (std::string& arg : args) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        output_ = out[0];
        address_ = readAddress();
    }

    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (output_ >= 0) {
            close(output_);
        }
    }

    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // "http://127.0.0.1:PORT", the app's serverUrl.
    const std::string& address() const { return address_; }

  private:
    // The first line the server prints names its address.
    std::string readAddress() {
        const std::string prefix = "listening on ";
        std::string line;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (line.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                throw std::runtime_error(
                    "ServerProcess: pelora-server did not say where it listens");
            }
            char chunk[256];
            ssize_t got = read(output_, chunk, sizeof chunk);
            if (got <= 0) {
                throw std::runtime_error("ServerProcess: pelora-server ended before listening");
            }
            line.append(chunk, static_cast<size_t>(got));
        }
        line.erase(line.find('\n'));
        if (line.rfind(prefix, 0) != 0) {
            throw std::runtime_error("ServerProcess: unexpected first line: " + line);
        }
        return line.substr(prefix.size());
    }

    std::filesystem::path dataDir_;
    pid_t pid_ = -1;
    int output_ = -1;
    std::string address_;
};

}  // namespace pelora::test
