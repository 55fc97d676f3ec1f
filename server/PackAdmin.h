#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace pelora::server {

// The operator's commands on the resource packs of a data folder: publish-pack and
// list-packs. They need no database, and a running server on the same folder serves a
// newly published pack from its next request on.
class PackAdmin {
  public:
    // Whether `args` (the words after "admin") are a pack command.
    static bool handles(const std::vector<std::string>& args);
    // Returns the exit status: 0 done, 1 refused, 2 a usage error.
    static int run(const std::string& dataDir, const std::vector<std::string>& args,
                   const std::string& now, std::ostream& out, std::ostream& err);
    static std::string usage();
};

}  // namespace pelora::server
