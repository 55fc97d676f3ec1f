#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "server/Store.h"

namespace pelora::server {

// The operator's commands on a data folder's database, for what the real backend's staff
// would do by hand: post a paid shipment, settle an appeal, add a welfare code. They write
// through SQLite's own locking, so a server running on the same folder goes on serving and
// sees the change on its next request.
class Admin {
  public:
    // `args` are the words after "admin". Returns the exit status; what was done goes to
    // `out`, why nothing was done to `err`.
    static int run(Store& store, const std::vector<std::string>& args, const std::string& now,
                   std::ostream& out, std::ostream& err);
    static std::string usage();
};

}  // namespace pelora::server
