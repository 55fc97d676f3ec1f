#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelora {

// What the `pelora` command line asks for. Parsing never touches the file system;
// reading the files it names is the caller's job, so parse errors and unreadable
// files are reported the same clear way (exit code 2).
struct ProgramOptions {
    bool headless = false;
    bool help = false;
    std::string dataDir;
    std::string resDir;
    std::string settingsFile;
    // "android" or "ios"; the desktop counts as iOS unless told otherwise.
    std::string platform = "ios";
    std::optional<int64_t> clientVersion;
    std::optional<uint64_t> seed;
    // The hour of the day the app reads instead of the device clock's.
    std::optional<int> localHour;
    std::string scriptFile;
    std::string traceFile;
    // The frame-time readout over the window from the start (F3 toggles it either way).
    bool frameTimes = false;
    // "auto", "software" or "accelerated": which renderer the window draws with.
    std::string renderer = "auto";
};

class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Throws UsageError with a message naming the offending flag.
ProgramOptions parseProgramOptions(const std::vector<std::string>& args);

std::string programUsage();

}  // namespace pelora
