#pragma once

#include <httplib.h>

#include "server/PackStore.h"
#include "server/WebRoot.h"

namespace pelora::server {

// The routes that serve files rather than endpoint replies, on the HTTP front:
//   GET /update/<android|ios>/version.json   the version file of the current pack (404: none)
//   GET /update/<android|ios>/pack.zip       the current pack itself
//   GET /app/...                             the built web app, when `web` is given
// HEAD works on each of them. Either may be null: its routes are then not served.
void addFileRoutes(httplib::Server& server, const PackStore* packs, WebRoot* web);

// Copies a file reply into the HTTP library's response; a file body is read while it is
// sent, a piece at a time.
void sendFileReply(const FileReply& reply, httplib::Response& res);

}  // namespace pelora::server
