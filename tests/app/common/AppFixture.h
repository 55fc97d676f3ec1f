/*
 * Gives the tests a complete app context whose native side and trace are recorders. A test derives
 * from the fixture, acts through `context`, moves time with `app`, and then reads what reached
 * `native` and `traces`. The context is built from the other members, so it is declared last and
 * destroyed first.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/Panel.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/TraceSink.h"
#include "tests/support/HeadlessApp.h"

namespace pelora::test {

struct RecordingTrace : TraceSink {
    struct Line {
        std::string kind;
        nlohmann::ordered_json fields;
    };
    std::vector<Line> lines;
    void trace(std::string_view kind, const nlohmann::ordered_json& fields) override {
        // The kind is copied into a string because the view may not outlive the call.
        lines.push_back({std::string(kind), fields});
    }
    std::vector<nlohmann::ordered_json> of(std::string_view kind) const {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& line : lines) {
            if (line.kind == kind)
                out.push_back(line.fields);
        }
        return out;
    }
};

// One fresh app per test: a headless Director with a running scene, an in-memory store,
// the packaged resources, a recording native side and a recorded trace.
struct AppFixture {
    static std::filesystem::path dataDir() {
        return std::filesystem::path(PELORA_BINARY_DIR) / "test-data" / "common";
    }

    HeadlessApp app;
    std::unique_ptr<Preferences> preferences = Preferences::inMemory();
    FileUtils files{dataDir()};
    RecordingNativeBridge native;
    RecordingTrace traces;
    AppContext context{{*preferences, files, native, app.director()}};

    AppFixture() {
        // Files are looked up in the source tree's `res` as well, so tests see the real resources
        // while their own data stays in the build directory.
        files.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context.diagnostics().setTraceSink(&traces);
    }
    // The sink is a raw pointer to a member, so it is detached before any member is torn down.
    ~AppFixture() { context.diagnostics().setTraceSink(nullptr); }
};

inline constexpr float kWinW = 750, kWinH = 1334;

// A full-window screen that counts the taps that reach it.
inline std::shared_ptr<Panel> makeTapCountingScreen(const std::string& name, int* taps) {
    // The listener keeps the raw `taps` pointer, so the counter must outlive the screen.
    auto screen = Panel::create();
    screen->setName(name);
    screen->setContentSize({kWinW, kWinH});
    screen->setTouchEnabled(true);
    screen->addClickEventListener([taps](Widget&) { ++*taps; });
    return screen;
}

}  // namespace pelora::test
