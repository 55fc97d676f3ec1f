/*
 * Passes diagnostic lines to a replaceable sink or stderr, with one mutex guarding both use and
 * replacement.
 */
#include "platform/storage/Log.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace pelora {

namespace {

std::mutex& logMutex() {
    static std::mutex mutex;
    return mutex;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void logLine(std::string_view line) {
    std::lock_guard lock(logMutex());
    if (currentSink()) {
        // The mutex is held here and is not recursive, so a sink must not call logLine() or
        // setLogSink().
        currentSink()(line);
        return;
    }
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(logMutex());
    return std::exchange(currentSink(), std::move(sink));
}

}  // namespace pelora
