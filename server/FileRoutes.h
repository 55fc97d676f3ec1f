#pragma once

#include "server/PackStore.h"
#include "server/Routes.h"
#include "server/WebRoot.h"

namespace pelora::server {

// The routes that serve files rather than endpoint replies:
//   GET /update/<android|ios>/version.json   the version file of the current pack (404: none)
//   GET /update/<android|ios>/pack.zip       the current pack itself
//   GET /app/...                             the built web app, when `web` is given
// HEAD works on each of them. Either may be null: its routes are then not served.
void addFileRoutes(RouteTable& routes, const PackStore* packs, WebRoot* web);

}  // namespace pelora::server
