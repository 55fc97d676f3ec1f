#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/net/UpdateError.h"

namespace pelora {

// Unpacks a zip archive that came from the network. The whole archive is checked before the
// first byte is written, and any broken rule, found before or while writing, removes
// everything written: the archive lands whole or not at all.
class ZipExtractor {
  public:
    // With `confinedTo` (a relative folder such as "assetUpdate") every entry must lie in
    // that folder of the target, so a pack cannot replace anything else stored beside it.
    explicit ZipExtractor(UnpackLimits limits = {}, std::filesystem::path confinedTo = {})
        : limits_(limits), confinedTo_(std::move(confinedTo)) {}

    // Unpacks `archive` into `folder`, which must not exist yet (it is created). Stops with
    // an error when `cancelled` becomes true.
    std::optional<UpdateFailure> extract(const std::filesystem::path& archive,
                                         const std::filesystem::path& folder,
                                         const std::atomic<bool>* cancelled = nullptr) const;

    // Why an entry name is refused, or nothing when it is a plain relative path: no root,
    // drive letter, backslash, control character, empty, "." or ".." component.
    static std::optional<std::string> nameProblem(std::string_view name);

  private:
    UnpackLimits limits_;
    std::filesystem::path confinedTo_;
};

}  // namespace pelora
