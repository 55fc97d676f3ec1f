#pragma once

#include <filesystem>
#include <string>

namespace pelora {

// The one person who plays on this desktop, as the simulated WeChat login knows them. Their
// id is drawn at random on first use and kept in the data folder, so every later login of
// this desktop user is the same WeChat account to the server.
class DesktopUser {
  public:
    // Reads the stored id from `dataFolder`, or draws and stores a new one. A stored file that
    // cannot be read as an id is replaced by a fresh one (with a log line).
    static DesktopUser loadOrCreate(const std::filesystem::path& dataFolder);

    const std::string& uid() const { return uid_; }
    // What proves this id to the (simulated) WeChat authorisation: drawn with the id, kept
    // beside it and never shown.
    const std::string& secret() const { return secret_; }
    // The name and picture chosen at the last confirmed login, to offer again.
    const std::string& lastName() const { return lastName_; }
    int lastAvatar() const { return lastAvatar_; }

    // Remembers the choice of a confirmed login.
    void remember(const std::string& name, int avatar);

    static constexpr const char* kFileName = "desktop-user.json";

  private:
    void save() const;

    std::filesystem::path file_;
    std::string uid_;
    std::string secret_;
    std::string lastName_;
    int lastAvatar_ = 1;
};

}  // namespace pelora
