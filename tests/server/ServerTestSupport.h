#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "server/Catalogue.h"

namespace pelora::server::testing {

// The catalogue the server is built with, read once for all the tests of a program.
const Catalogue& catalogue();

// The body the app posts: "requestData=" and the envelope's text after it,
// percent-encoded.
std::string formBody(std::string_view data);

// A loopback port nobody listens on now, for a helper server the test starts a moment later.
int freeLoopbackPort();

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace pelora::server::testing
