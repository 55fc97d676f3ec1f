/*
 * Finds and reads files through an ordered list of search folders, and manages folders below a
 * writable root. File lookups all pass through fullPathForFilename(), which tests the folders
 * afresh on each call, so a changed list takes effect at once. Folder operations go through
 * resolveFolder() instead and ignore the search list. Search folders are stored in the spelling
 * folderForm() gives, which is what lets duplicates be recognised.
 */
#include "platform/storage/FileUtils.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/storage/Log.h"

namespace pelora {

namespace fs = std::filesystem;

namespace {

// Tests whole components: "a..b" passes, while "a/../b" is refused even though it would end up
// inside the folder.
bool climbsOut(const fs::path& relative) {
    return std::any_of(relative.begin(), relative.end(),
                       [](const fs::path& part) { return part == ".."; });
}

// "/data/" and "/data" name the same folder; comparisons need one spelling.
fs::path folderForm(const fs::path& folder) {
    // Normalising keeps a trailing slash, which shows as an empty filename; parent_path() then
    // drops it. A root such as "/" has no filename either and must stay as it is.
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

// Whether `inner` is `outer` or lies inside it, compared by whole components so that
// "/data-old" is not taken to be inside "/data".
bool contains(const fs::path& outer, const fs::path& inner) {
    // Inner lies within outer when outer runs out of components first: "/data" against
    // "/data/save" matches, the reverse does not.
    const auto [outerEnd, innerEnd] =
        std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerEnd == outer.end();
}

// The error_code overload does not throw, so a path that cannot be examined counts as not found.
bool isRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

FileUtils::FileUtils(fs::path writablePath) : writablePath_(std::move(writablePath)) {
    std::error_code ec;
    fs::create_directories(writablePath_, ec);
    if (ec) {
        logLine("files: cannot create the writable folder " + writablePath_.string() + " (" +
                ec.message() + ")");
    }
}

// The list is taken by value, so passing searchPaths() back in survives the clear(). Of repeated
// folders the last position counts: a, b, a becomes b, a.
void FileUtils::setSearchPaths(std::vector<fs::path> folders) {
    searchPaths_.clear();
    for (const fs::path& folder : folders) {
        addSearchPath(folder);
    }
}

void FileUtils::addSearchPath(const fs::path& folder, bool front) {
    const fs::path normal = folderForm(folder);
    // The old entry goes first, and the insert position is taken afterwards because erasing
    // invalidates iterators.
    std::erase(searchPaths_, normal);
    searchPaths_.insert(front ? searchPaths_.begin() : searchPaths_.end(), normal);
}

void FileUtils::prependSearchPaths(const std::vector<fs::path>& folders) {
    // Each folder goes to the very front, so walking backwards keeps the order: a, b put before c
    // gives b, c and then a, b, c.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        addSearchPath(*it, true);
    }
}

std::optional<fs::path> FileUtils::fullPathForFilename(std::string_view filename) const {
    const fs::path name(filename);
    if (name.empty()) {
        return std::nullopt;
    }
    if (name.is_absolute()) {
        return isRegularFile(name) ? std::optional(name) : std::nullopt;
    }
    if (climbsOut(name)) {
        return std::nullopt;
    }
    for (const fs::path& folder : searchPaths_) {
        fs::path candidate = folder / name;
        if (isRegularFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::optional<std::string> FileUtils::getStringFromFile(std::string_view filename) const {
    const auto path = fullPathForFilename(filename);
    if (!path) {
        return std::nullopt;
    }
    std::ifstream in(*path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file sets the fail bit of content, not of in, so it gives an empty string rather
    // than nothing.
    if (!in || in.bad()) {
        logLine("files: cannot read " + path->string());
        return std::nullopt;
    }
    return content.str();
}

bool FileUtils::isFileExist(std::string_view filename) const {
    return fullPathForFilename(filename).has_value();
}

fs::path FileUtils::resolveFolder(const fs::path& folder) const {
    return folderForm(folder.is_absolute() ? folder : writablePath_ / folder);
}

bool FileUtils::isDirectoryExist(const fs::path& folder) const {
    std::error_code ec;
    return fs::is_directory(resolveFolder(folder), ec);
}

bool FileUtils::createDirectory(const fs::path& folder) const {
    const fs::path path = resolveFolder(folder);
    std::error_code ec;
    fs::create_directories(path, ec);
    // Asks for the final state instead of trusting the creation result, so an existing folder
    // counts as success.
    return fs::is_directory(path, ec);
}

bool FileUtils::removeDirectory(const fs::path& folder) const {
    const fs::path path = resolveFolder(folder);
    // With "/data/app" writable, "/data" and "/data/app" are refused, while "/data/app/tmp" may
    // go.
    if (contains(path, folderForm(writablePath_))) {
        logLine("files: refusing to delete " + path.string());
        return false;
    }
    std::error_code ec;
    // symlink_status() does not follow links, so a link to a folder is left alone and gives false.
    // A path that is already missing gives true.
    if (!fs::is_directory(fs::symlink_status(path, ec))) {
        return !fs::exists(fs::symlink_status(path, ec));
    }
    fs::remove_all(path, ec);
    if (ec) {
        logLine("files: cannot delete " + path.string() + " (" + ec.message() + ")");
        return false;
    }
    return true;
}

}  // namespace pelora
