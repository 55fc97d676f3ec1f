#pragma once

#include <sys/types.h>

#include <string>

namespace pelora::server::testing {

// A nats-server of the test's own on a free loopback port, listening before the constructor
// returns, killed with the object (and by a watcher if the test process dies first).
class TestNats {
  public:
    // Whether nats-server is installed.
    static bool installed();

    // Throws when the server does not listen within a few seconds.
    TestNats();
    ~TestNats();
    TestNats(const TestNats&) = delete;
    TestNats& operator=(const TestNats&) = delete;

    // nats://127.0.0.1:PORT
    const std::string& url() const { return url_; }

    // The one server of this test process, started on first use.
    static TestNats& shared();

  private:
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace pelora::server::testing
