#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelora {

// The one place where files are looked up by relative path. A relative name is tried in
// every search folder in order and the first folder that has it wins, so a folder put at
// the front (a downloaded resource update) overrides the packaged files behind it.
class FileUtils {
  public:
    // `writablePath` is the per-user folder the app may write to (the program passes
    // SDL's preference path or --data-dir); it is created when missing.
    explicit FileUtils(std::filesystem::path writablePath);

    const std::filesystem::path& writablePath() const { return writablePath_; }

    const std::vector<std::filesystem::path>& searchPaths() const { return searchPaths_; }
    void setSearchPaths(std::vector<std::filesystem::path> folders);
    // Adds `folder` at the end, or at the front; a folder already listed moves there.
    void addSearchPath(const std::filesystem::path& folder, bool front = false);
    // Puts `folders` before every current search folder, keeping their own order.
    void prependSearchPaths(const std::vector<std::filesystem::path>& folders);

    // The existing file for `filename`: an absolute name as it stands, a relative one from
    // the first search folder that has it. A relative name that climbs out of its folder
    // ("..") is never found.
    std::optional<std::filesystem::path> fullPathForFilename(std::string_view filename) const;
    // The whole content of the file fullPathForFilename() finds.
    std::optional<std::string> getStringFromFile(std::string_view filename) const;
    bool isFileExist(std::string_view filename) const;

    // Folders are named by absolute path or relative to the writable folder.
    bool isDirectoryExist(const std::filesystem::path& folder) const;
    // Creates the folder and its missing parents; true when it exists afterwards.
    bool createDirectory(const std::filesystem::path& folder) const;
    // Deletes the folder with everything in it; true when it is gone afterwards. Refuses
    // the writable folder and every folder that holds it (a file system root included).
    bool removeDirectory(const std::filesystem::path& folder) const;

  private:
    std::filesystem::path resolveFolder(const std::filesystem::path& folder) const;

    std::filesystem::path writablePath_;
    std::vector<std::filesystem::path> searchPaths_;
};

}  // namespace pelora
