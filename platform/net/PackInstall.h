#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "platform/net/UpdateError.h"

namespace pelora {

// How the installer renames a file, set aside or put back; it moves nothing any other way,
// so a test can make any one move fail. Empty: std::filesystem::rename.
using PackRename = std::function<void(const std::filesystem::path& from,
                                      const std::filesystem::path& to, std::error_code& ec)>;

// Moves an unpacked pack from `staging` over `storage`, all or nothing. Folders are merged,
// a file replaces the file of the same name, and nothing else there is touched.
//
// Every destination is checked against what is there before anything moves: a file, or a
// link, where the pack has a folder, or a folder where it has a file, refuses the whole
// pack. A file about to be replaced is first set aside in `backup` (a working folder on the
// same disk, made and removed here). When a move fails, everything done before it is
// undone in reverse order, so `storage` is left exactly as it was; only if putting
// something back fails too does `backup` stay, and the message says so.
std::optional<UpdateFailure> installUnpackedPack(const std::filesystem::path& staging,
                                                 const std::filesystem::path& storage,
                                                 const std::filesystem::path& backup,
                                                 const PackRename& rename = {});

}  // namespace pelora
