#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace pelora::server::testing {

// pelora-server run as a child process, the way the app and the scripts meet it.
// Every run carries --exit-after-idle, and the destructor kills what is still
// running, so no test leaves a server behind even when it fails half-way.
class ServerProcess {
  public:
    struct Outcome {
        int exitCode = -1;  // -1: did not exit in time or died of a signal
        std::string output;
        std::string errors;
    };

    static std::string programPath();

    // Starts the server and waits for its first line; empty url() when none came.
    explicit ServerProcess(const std::vector<std::string>& args);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    const std::string& firstLine() const { return firstLine_; }
    const std::string& url() const { return url_; }
    int port() const { return port_; }

    void signal(int signal) const;
    // Waits up to `seconds` for the process to end; its exit code, or -1.
    int waitForExit(double seconds);

    // Runs the program to its end (flag checks): exit code, standard output and error.
    static Outcome run(const std::vector<std::string>& args, double seconds = 10);

  private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::string firstLine_;
    std::string url_;
    int port_ = 0;
};

}  // namespace pelora::server::testing
