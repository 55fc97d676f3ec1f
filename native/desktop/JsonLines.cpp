#include "native/desktop/JsonLines.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/storage/Log.h"

namespace pelora {

bool appendJsonLine(const std::filesystem::path& file, const nlohmann::ordered_json& line) {
    const std::string text =
        line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    // One write of the whole line to a file opened for appending: lines never interleave and
    // a crash loses at most the line being written.
    const std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(file.c_str(), "ab"), &std::fclose);
    if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size()) {
        logLine("cannot append to " + file.string());
        return false;
    }
    return true;
}

}  // namespace pelora
