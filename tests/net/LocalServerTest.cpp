#include <gtest/gtest.h>

#include "tests/net/LocalServer.h"

namespace pelora {
namespace {

// A server stopped right after it was made used to be able to miss the stop and leave its
// destructor waiting for ever; the ctest time limit turns such a hang into a failure.
TEST(LocalServer, AServerStoppedAtOnceNeverHangs) {
    for (int i = 0; i < 200; ++i) {
        test::LocalServer server;
        ASSERT_GT(server.port(), 0);
        ASSERT_TRUE(server.server().is_running());
    }
}

}  // namespace
}  // namespace pelora
