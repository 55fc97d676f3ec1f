// pelora-demo: a window showing the engine at work on a small screen of its own.
//
//   pelora-demo [--frames N] [--shot FILE]
//
// --frames stops after N frames and --shot saves the last one as PNG, so the demo can be
// checked by a script (under Xvfb on a machine without a display).

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "platform/render/EventPump.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Director.h"
#include "platform/scene/Scene.h"
#include "platform/ui/LayoutLoader.h"
#include "tools/EngineDemo.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0;

int usage() {
    std::cerr << "usage: pelora-demo [--frames N] [--shot FILE]\n";
    return 64;
}

}  // namespace

// Exits with 64 for bad arguments, 1 when the window, the demo's layout or the picture fails, and
// 0 otherwise, also when the loop ends before N frames.
int main(int argc, char** argv) {
    using namespace pelora;
    // Empty means no limit: the loop then runs until the pump's poll returns false.
    std::optional<long> frames;
    std::string shot;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames" && i + 1 < argc) {
            char* end = nullptr;
            const long n = std::strtol(argv[++i], &end, 10);
            // The whole argument must be a number: "12x" leaves end at the x and an empty argument
            // parses as 0, so both are refused.
            if (*end != '\0' || n <= 0)
                return usage();
            frames = n;
        } else if (arg == "--shot" && i + 1 < argc) {
            shot = argv[++i];
        } else {
            return usage();
        }
    }

    Renderer::Options output;
    output.title = "Pelora engine demo";
    output.clearColor = {255, 246, 233, 255};
    std::unique_ptr<Renderer> renderer;
    try {
        renderer = Renderer::createWindow(output);
    } catch (const std::exception& e) {
        std::cerr << "pelora-demo: cannot open a window: " << e.what()
                  << "\nThe demo needs a display; on a machine without one, run it under Xvfb: "
                     "xvfb-run -a pelora-demo\n";
        return 1;
    }

    Director director(renderer->outputSize());
    renderer->attach(director);
    auto scene = Scene::create();
    director.runWithScene(scene);

    // The optional lets the demo be built inside the try and still live through the loop below.
    std::optional<EngineDemo> demo;
    try {
        demo.emplace(EngineDemo::layouts());
    } catch (const std::exception& e) {
        std::cerr << "pelora-demo: " << e.what() << '\n';
        return 1;
    }
    scene->addChild(demo->root());

    EventPump pump(*renderer, director);
    using Clock = std::chrono::steady_clock;
    Clock::time_point last = Clock::now();
    for (long frame = 0; !frames || frame < *frames; ++frame) {
        if (!pump.poll())
            break;
        // Each tick gets the time since the previous one began, sleep included, so animation
        // follows the clock and not the number of frames.
        const Clock::time_point now = Clock::now();
        director.tick(std::chrono::duration<double>(now - last).count());
        last = now;
        const auto spent = std::chrono::duration<double>(Clock::now() - now).count();
        // Sleeps off what the tick left of the frame: after a 4 ms tick, about 12.7 ms. A tick
        // longer than a frame gets no sleep, and the next delta carries the delay.
        if (spent < kFrameSeconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(kFrameSeconds - spent));
        }
    }

    // Draws the scene afresh with no further tick, so the picture shows the state the last tick
    // left.
    if (!shot.empty()) {
        try {
            renderer->drawFrame(*scene);
            renderer->saveFrame(shot);
        } catch (const std::exception& e) {
            std::cerr << "pelora-demo: " << e.what() << '\n';
            return 1;
        }
    }
    return 0;
}
