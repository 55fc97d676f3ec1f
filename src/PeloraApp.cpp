#include "src/PeloraApp.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <thread>

#include "native/desktop/DesktopNativeBridge.h"
#ifdef __EMSCRIPTEN__
#include <emscripten.h>

#include "native/web/WebPage.h"
#include "platform/net/FetchHttpClient.h"
#include "src/WebProbe.h"
#else
#include "platform/net/CurlHttpClient.h"
#endif
#include "platform/render/EventPump.h"
#include "platform/render/FrameReadout.h"
#include "platform/render/FrameStats.h"
#include "platform/render/Renderer.h"
#include "platform/render/TextureCache.h"
#include "platform/scene/Director.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Log.h"
#include "platform/storage/Preferences.h"
#include "platform/ui/WebView.h"
#include "src/AppScreens.h"
#include "src/DeploymentSettings.h"
#include "src/Startup.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/common/TraceSink.h"
#include "src/scripting/Script.h"
#include "src/scripting/ScriptRunner.h"
#include "src/scripting/TraceWriter.h"

namespace pelora {

namespace {

namespace fs = std::filesystem;

constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr double kLongestFrame = 1.0;
// How much faster than real time the app's clock may run under the monkey, unless the
// command line gives a time scale.
constexpr double kMonkeySpeed = 20.0;
// The most frames a second of real time; past it a faster clock takes longer steps, so a
// fast run does not spend a core on frames nobody sees.
constexpr double kMostFramesPerSecond = 240.0;

#ifndef __EMSCRIPTEN__
// A real-time duration of the app's own that passes `scale` times faster.
std::chrono::milliseconds scaled(std::chrono::milliseconds span, double scale) {
    return std::chrono::milliseconds(
        std::max<int64_t>(1, std::llround(static_cast<double>(span.count()) / scale)));
}
#endif

// The app context's trace lines go to the trace file.
class TraceFileSink : public TraceSink {
  public:
    explicit TraceFileSink(TraceWriter& writer) : writer_(writer) {}
    void trace(std::string_view kind, const nlohmann::ordered_json& fields) override {
        writer_.write(kind, fields);
    }

  private:
    TraceWriter& writer_;
};

// Milliseconds to a tenth: finer is noise on any real machine.
double tenths(double ms) {
    return std::round(ms * 10.0) / 10.0;
}

// Workers wake the window's loop while it sleeps; once the loop is gone, a late post must
// not reach the event queue of a closed window.
class WakeOnPost {
  public:
    explicit WakeOnPost(MainThreadQueue& queue) : queue_(queue) {
        queue_.setWakeUp(&EventPump::wakeUp);
    }
    ~WakeOnPost() { queue_.setWakeUp({}); }
    WakeOnPost(const WakeOnPost&) = delete;
    WakeOnPost& operator=(const WakeOnPost&) = delete;

  private:
    MainThreadQueue& queue_;
};

std::optional<std::string> readWholeFile(const std::string& path) {
    // A folder opens like a file here and reads as empty: it would pass for an empty script.
    std::error_code error;
    if (fs::is_directory(path, error))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Everything the command line names is read before anything starts, so a typo ends the
// program at once with a clear message instead of half-way through a run.
struct Inputs {
    DeploymentSettings settings;
    std::vector<ScriptCommand> script;
    bool hasScript = false;
    fs::path dataFolder;
};

std::optional<Inputs> readInputs(const ProgramOptions& options) {
    Inputs inputs;
    try {
        if (!options.settingsFile.empty()) {
            inputs.settings = loadDeploymentSettings(options.settingsFile);
        }
    } catch (const std::exception& e) {
        std::cerr << "pelora: " << e.what() << '\n';
        return std::nullopt;
    }
    if (!options.scriptFile.empty()) {
        const auto text = readWholeFile(options.scriptFile);
        if (!text) {
            std::cerr << "pelora: cannot read the script \"" << options.scriptFile << "\"\n";
            return std::nullopt;
        }
        try {
            inputs.script = parseScript(*text);
            inputs.hasScript = true;
        } catch (const ScriptError& e) {
            std::cerr << "pelora: " << options.scriptFile << ": " << e.what() << '\n';
            return std::nullopt;
        }
    }
    if (!options.resDir.empty() && !fs::is_directory(options.resDir)) {
        std::cerr << "pelora: --res-dir \"" << options.resDir << "\" is not a folder\n";
        return std::nullopt;
    }
    inputs.dataFolder = options.dataDir.empty() ? fs::path(EventPump::defaultDataFolder())
                                                : fs::path(options.dataDir);
    if (inputs.dataFolder.empty()) {
        std::cerr << "pelora: no writable data folder; give one with --data-dir\n";
        return std::nullopt;
    }
    std::error_code error;
    // The folder holds the user token (in the preferences): one the app makes is its
    // owner's alone. A folder that exists is left as its owner set it.
    const bool existed = fs::exists(inputs.dataFolder, error);
    fs::create_directories(inputs.dataFolder, error);
    if (!existed && !error)
        fs::permissions(inputs.dataFolder, fs::perms::owner_all, fs::perm_options::replace, error);
    if (!fs::is_directory(inputs.dataFolder)) {
        std::cerr << "pelora: cannot create the data folder \"" << inputs.dataFolder.string()
                  << "\"\n";
        return std::nullopt;
    }
    return inputs;
}

// The run's clocks. The app's clock runs `timeScale` times faster than the real one, and so
// does every time-out the app waits on outside it (requests, the room's readers): a run
// against a server with the same scale sees the same requests, replies and screens in the
// same order, only sooner.
//
// From the first monkey event on, the app runs on a clock of its own: every frame is 1/60 s
// of app time and frames come back to back, up to monkeySpeed times faster than real time.
// A long random run then takes minutes instead of hours, and its timers fall on the same
// frames on every machine; a server on the same scale keeps pace with it as long as the
// frames do, and its replies come when the network brings them.
class RunClock {
  public:
    explicit RunClock(const ProgramOptions& options)
        : timeScale_(options.timeScale.value_or(1.0)),
          monkeySpeed_(options.timeScale.value_or(kMonkeySpeed)) {}

    double timeScale() const { return timeScale_; }
    // The real time between two frames: 60 a second of app time, at most kMostFramesPerSecond.
    double framePeriod() const {
        return std::max(kFrameSeconds / timeScale_, 1.0 / kMostFramesPerSecond);
    }
    // Real seconds since the run started.
    double sinceStart() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }
    double appNow() const { return frames_ ? frames_->appTime : sinceStart() * timeScale_; }

    // One monkey frame has passed since `appTime` (the app time of the first one, the frame
    // clock's start); returns the real time, since the start, at which the next one is due.
    double monkeyFrame(double appTime) {
        if (!frames_)
            frames_ = FrameClock{appTime, appTime, sinceStart()};
        frames_->appTime += kFrameSeconds;
        return frames_->realStart + (frames_->appTime - frames_->appStart) / monkeySpeed_;
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct FrameClock {
        double appTime = 0;
        double appStart = 0;
        double realStart = 0;
    };

    const Clock::time_point started_ = Clock::now();
    const double timeScale_;
    const double monkeySpeed_;
    std::optional<FrameClock> frames_;
};

// The window shows the design at half size; off-screen, shots are taken at full size. Null,
// with the reason said, when no window can be opened.
std::unique_ptr<Renderer> openRenderer(const ProgramOptions& options) {
    Renderer::Options output;
    output.clearColor = {255, 246, 233, 255};
    output.choice = options.renderer == "software"      ? RendererChoice::software
                    : options.renderer == "accelerated" ? RendererChoice::accelerated
                                                        : RendererChoice::automatic;
#ifdef __EMSCRIPTEN__
    // The page fits the canvas to itself (WebPage::fit); the user never drags it. The browser
    // draws WebGL on whatever it has, and the page has one canvas: no probe window is opened.
    output.resizable = false;
    if (output.choice == RendererChoice::automatic) {
        output.choice = RendererChoice::accelerated;
    }
#endif
    if (options.headless) {
        output.width = 750;
        output.height = 1334;
        // Nobody listens to an off-screen run (CI, scripted shots); a machine without a
        // sound card would only fill the log with audio errors. A set variable still wins.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    try {
        return options.headless ? Renderer::createHeadless(output) : Renderer::createWindow(output);
    } catch (const std::exception& e) {
        std::cerr << "pelora: cannot open a window (" << e.what()
                  << "); on a machine without a display run with --headless\n";
        return nullptr;
    }
}

void traceRenderer(TraceWriter& trace, const Renderer& renderer, const ProgramOptions& options) {
    nlohmann::ordered_json fields = {{"name", renderer.rendererName()},
                                     {"asked", options.renderer}};
    if (!renderer.openGlRasterizer().empty())
        fields["openGl"] = renderer.openGlRasterizer();
    trace.write("renderer", fields);
}

using ResourceResolver = std::function<std::optional<std::string>(std::string_view name)>;

// One lookup for every file the app opens, pictures and sounds included: an installed
// update and --res-dir take precedence exactly as they do for everything else.
ResourceResolver findResources(FileUtils& files, const ProgramOptions& options) {
    std::vector<fs::path> searchFolders;
    if (!options.resDir.empty())
        searchFolders.emplace_back(fs::absolute(options.resDir));
    searchFolders.emplace_back(PELORA_GENERATED_RES_DIR);
    searchFolders.emplace_back(PELORA_PACKAGED_RES_DIR);
    files.setSearchPaths(searchFolders);
    ResourceResolver resolve = [&files](std::string_view name) -> std::optional<std::string> {
        if (auto path = files.fullPathForFilename(name))
            return path->string();
        return std::nullopt;
    };
    TextureCache::shared().setResolver(resolve);
    return resolve;
}

struct NativeParts {
    MainThreadPoster post;
    HttpClient& http;
    Director& director;
    Preferences& preferences;
    ResourceResolver resolve;
};

DesktopNativeConfig nativeConfigFor(const ProgramOptions& options, const Inputs& inputs,
                                    const NativeParts& parts, double timeScale) {
    DesktopNativeConfig config;
    config.serverUrl = inputs.settings.serverUrl;
    config.pictureUrl = inputs.settings.pictureUrl;
    config.platform = options.platform;
    config.clientVersion = options.clientVersion.value_or(PELORA_BUILD_NUMBER);
    config.dataFolder = inputs.dataFolder;
    config.wechatAppId = inputs.settings.wechatAppId;
    config.wechatPartnerId = inputs.settings.wechatPartnerId;
    config.post = parts.post;
    config.http = &parts.http;
    config.director = &parts.director;
    config.preferences = &parts.preferences;
    config.resolveResource = parts.resolve;
    config.roomTiming = config.roomTiming.scaledBy(timeScale);
    return config;
}

// What the run's settings and command line tell the app about where it runs.
void setUpSession(AppContext& app, const ProgramOptions& options,
                  const DeploymentSettings& settings) {
    app.session().setTargetPlatform(options.platform == "android" ? TargetPlatform::android
                                                                  : TargetPlatform::ios);
    app.session().setWechat({settings.wechatAppId, settings.wechatAppSecret});
    app.session().setShareHost(settings.shareHost);
    app.session().setCourierUrl(settings.courierUrl);
    if (options.headless) {
        // A headless run is a script or a test: it must not open windows on the machine.
        WebView::setUrlOpener([&app](const std::string& url) {
            app.diagnostics().trace("webView", {{"url", url}});
            return true;
        });
    } else {
        WebView::setUrlOpener([](const std::string& url) { return EventPump::openInBrowser(url); });
    }
    app.session().setFixedSeed(options.seed);
    app.session().setFixedLocalHour(options.localHour);
    app.diagnostics().addSecret(settings.wechatAppSecret);
}

#ifndef __EMSCRIPTEN__
// What a script reaches of the app besides its widgets: the native layer's text input and
// notifications, the registered screens, and shots of the running scene.
ScriptRunner::Hooks scriptHooks(DesktopNativeBridge& native, const AppContext& app,
                                Renderer& renderer, Director& director) {
    ScriptRunner::Hooks hooks;
    hooks.answerText = [&native](const std::string& text) { return native.answerTextInput(text); };
    hooks.deliverNative = [&native](const std::string& name,
                                    const std::optional<std::string>& param) {
        native.deliverNativeNotification(name, param);
    };
    hooks.textInputOpen = [&native] { return native.canAnswerTextInput(); };
    hooks.isScreen = [names = app.screens().typeNames()](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    hooks.shot = [&renderer, &director](const std::string& file) {
        Scene* scene = director.runningScene();
        if (!scene)
            throw std::runtime_error("no scene to take a shot of");
        const fs::path target(file);
        if (target.has_parent_path())
            fs::create_directories(target.parent_path());
        // A shot is the app's picture: the frame-time readout stays out of it.
        struct OverlayAside {
            Renderer& renderer;
            NodePtr overlay = renderer.overlay();
            explicit OverlayAside(Renderer& r) : renderer(r) { renderer.setOverlay(nullptr); }
            ~OverlayAside() { renderer.setOverlay(overlay); }
        } aside(renderer);
        renderer.drawFrame(*scene);
        renderer.saveFrame(file);
    };
    return hooks;
}
#endif

// How the frames went, for the trace's "frame" lines and a window's frame-time readout
// (F3), and which scene the trace last named.
struct FrameTimes {
    FrameStats stats;
    // Only a window has one; shots of a headless run never show it.
    std::shared_ptr<FrameReadout> readout;
    // The readout shows figures newer than the last frame drawn.
    bool readoutStale = false;
    const Scene* tracedScene = nullptr;

    void writeFinishedSecond(TraceWriter& trace, double now) {
        if (const std::optional<FrameSecond> second = stats.advance(now)) {
            trace.write("frame", {{"frames", second->frames},
                                  {"mean_ms", tenths(second->meanMs)},
                                  {"worst_ms", tenths(second->worstMs)}});
        }
    }
    void traceScene(TraceWriter& trace, const Director& director) {
        if (director.runningScene() == tracedScene)
            return;
        tracedScene = director.runningScene();
        trace.write("scene", {{"name", tracedScene ? tracedScene->name() : ""}});
    }
};

// Everything a frame loop drives.
struct Loop {
    const ProgramOptions& options;
    RunClock& clock;
    Director& director;
    Renderer& renderer;
    TraceWriter& trace;
    FrameTimes& times;
    EventPump* pump;       // null off-screen
    ScriptRunner* runner;  // null without a script
};

#ifdef __EMSCRIPTEN__
// The browser calls a frame at a time and owns the loop: the page's hidden state stops it
// (WebPage). Everything the caller set up lives on: emscripten leaves by an exception that
// runs no destructors, and the callers' frames stay reserved as long as none between here
// and the page restores the stack on its way out, which is why main keeps nothing that
// needs tidying.
void runInBrowser(const Loop& loop, DesktopNativeBridge& native) {
    WebPage page(loop.renderer, loop.director, native);
    WebProbe probe(loop.director, page);
    double last = loop.clock.appNow();
    auto frame = [&] {
        loop.pump->poll();
        const double now = loop.clock.sinceStart();
        loop.times.writeFinishedSecond(loop.trace, now);
        const uint64_t drawnBefore = loop.director.framesDrawn();
        const double appTime = loop.clock.appNow();
        loop.director.tick(std::min(appTime - last, kLongestFrame));
        last = appTime;
        if (loop.director.framesDrawn() != drawnBefore)
            loop.times.stats.add(now, loop.clock.sinceStart() - now);
        loop.times.traceScene(loop.trace, loop.director);
        page.afterFrame();
    };
    emscripten_set_main_loop_arg([](void* f) { (*static_cast<decltype(frame)*>(f))(); }, &frame, 0,
                                 1);
}
#else
void sleepUntil(const RunClock& clock, double due) {
    const double spare = due - clock.sinceStart();
    if (spare > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(spare));
}

// The desktop's frames until the window closes or the script ends: input, a frame of the
// Director, the script's next step, then a sleep. Off-screen, and while a script drives the
// window, frames come at a steady 60 a second as scripts' waits expect; a window on its own
// sleeps while nothing moves. Returns the program's exit status.
class DesktopLoop {
  public:
    explicit DesktopLoop(const Loop& loop)
        : loop_(loop), steady_(!loop.pump || loop.runner), last_(loop.clock.appNow()) {}

    int run() {
        for (;;) {
            if (loop_.pump && !loop_.pump->poll())
                return kExitOk;
            const double now = loop_.clock.sinceStart();
            const double appTime = frame(now);
            if (std::optional<int> end = stepScript())
                return *end;
            pace(now, appTime);
        }
    }

  private:
    // One frame of the Director; returns the app time it ran to.
    double frame(double now) {
        FrameTimes& times = loop_.times;
        // Off-screen frames cost what the software renderer costs, not what a phone's
        // drawing would: their times would mislead, so only a window writes them.
        if (!loop_.options.headless)
            times.writeFinishedSecond(loop_.trace, now);
        else
            times.stats.advance(now);
        if (times.readout && times.readout->isVisible() &&
            times.readout->show(times.stats.latest()))
            times.readoutStale = true;
        const uint64_t drawnBefore = loop_.director.framesDrawn();
        // A stall (a debugger, a suspended laptop) must not replay every missed repeat of
        // every timer at once; a second is more than any real frame takes.
        const double appTime = loop_.clock.appNow();
        loop_.director.tick(std::min(appTime - last_, kLongestFrame));
        last_ = appTime;
        if (loop_.director.framesDrawn() != drawnBefore) {
            times.stats.add(now, loop_.clock.sinceStart() - now);
            times.readoutStale = false;
        } else if (times.readoutStale && loop_.director.runningScene()) {
            // Not counted as a frame: if the readout's own refresh counted, a still window
            // would go on drawing once a second to show what that refresh cost.
            loop_.renderer.renderFrame(*loop_.director.runningScene());
            times.readoutStale = false;
        }
        times.traceScene(loop_.trace, loop_.director);
        return appTime;
    }

    // The script's next step; the exit status once it has ended.
    std::optional<int> stepScript() {
        if (!loop_.runner)
            return std::nullopt;
        const ScriptRunner::State state = loop_.runner->step(loop_.clock.appNow());
        if (state == ScriptRunner::State::Done)
            return kExitOk;
        if (state == ScriptRunner::State::Failed) {
            std::cerr << "pelora: " << loop_.options.scriptFile << ": line "
                      << loop_.runner->failedLine() << ": " << loop_.runner->failure() << '\n';
            return kExitFailure;
        }
        return std::nullopt;
    }

    // Waits for the next frame: the monkey's frame clock, the steady frame period, or, for
    // a window on its own, whatever comes first of input, work and the next report.
    void pace(double now, double appTime) {
        if (loop_.runner && loop_.runner->monkeyStarted()) {
            sleepUntil(loop_.clock, loop_.clock.monkeyFrame(appTime));
            return;
        }
        std::optional<double> idle = loop_.director.secondsUntilWork();
        if (steady_ || idle == 0.0) {
            sleepUntil(loop_.clock, now + loop_.clock.framePeriod());
            return;
        }
        // The second being gathered is reported when it ends, even if nothing wakes us.
        const FrameTimes& times = loop_.times;
        const bool reporting =
            loop_.trace.isOpen() || (times.readout && times.readout->isVisible());
        if (const std::optional<double> due = times.stats.reportDue(); due && reporting) {
            const double untilReport = std::max(0.0, *due - loop_.clock.sinceStart());
            idle = idle ? std::min(*idle, untilReport) : untilReport;
        }
        loop_.pump->wait(idle);
    }

    const Loop& loop_;
    const bool steady_;
    double last_;
};
#endif

}  // namespace

int runPelora(const ProgramOptions& options) {
    std::optional<Inputs> inputs = readInputs(options);
    if (!inputs)
        return kExitUsage;
    RunClock clock(options);

    TraceWriter traceWriter;
    if (!options.traceFile.empty()) {
        std::string error;
        if (!traceWriter.open(options.traceFile, &error)) {
            std::cerr << "pelora: " << error << '\n';
            return kExitUsage;
        }
    }
    traceWriter.setClock([&clock] { return clock.appNow(); });

    std::unique_ptr<Renderer> renderer = openRenderer(options);
    if (!renderer)
        return kExitFailure;
    traceRenderer(traceWriter, *renderer, options);
    Director director(renderer->outputSize());
    // Off-screen too, every frame a window would draw is drawn: what drawing a frame sets
    // off (the room's video telling that it plays) must happen in a scripted run as well.
    renderer->attach(director);

    FileUtils files(inputs->dataFolder);
    const ResourceResolver resolve = findResources(files, options);
    std::unique_ptr<Preferences> prefs = Preferences::open(inputs->dataFolder / "preferences.json");
    const MainThreadPoster post = [&director](std::function<void()> task) {
        director.post(std::move(task));
    };
#ifdef __EMSCRIPTEN__
    // Scaled time is for headless and scripted runs, which the browser never makes.
    FetchHttpClient http;
#else
    CurlHttpClient::Settings httpSettings;
    httpSettings.connectTimeout = scaled(httpSettings.connectTimeout, clock.timeScale());
    httpSettings.totalTimeout = scaled(httpSettings.totalTimeout, clock.timeScale());
    CurlHttpClient http(post, httpSettings);
#endif
    DesktopNativeBridge native(nativeConfigFor(
        options, *inputs, {post, http, director, *prefs, resolve}, clock.timeScale()));

    AppContext app({*prefs, files, native, director, &http, renderer.get()});
    setUpSession(app, options, inputs->settings);
    TraceFileSink traceSink(traceWriter);
    app.diagnostics().setTraceSink(&traceSink);
    traceWriter.setSecrets([&app] { return app.diagnostics().secrets(); });
    // Every screen sends its requests the same way, from the first one on.
    app.setDaoEnvironment(makeAppDaoEnvironment(app));
    registerAppScreens(app.screens());

    auto startup = std::make_shared<Startup>(
        app, http, packUpdateStarter(post, clock.timeScale()),
        [&app] { return std::dynamic_pointer_cast<Scene>(app.screens().make("MainScene", app)); });
    startup->run();

    FrameTimes times;
    std::optional<EventPump> pump;
    std::optional<WakeOnPost> wakeOnPost;
    if (!options.headless) {
        times.readout = FrameReadout::create();
        times.readout->setVisible(options.frameTimes);
        times.readoutStale = options.frameTimes;
        renderer->setOverlay(times.readout);
        pump.emplace(*renderer, director,
                     [&native](const SDL_Event& event) { return native.handleEvent(event); });
        pump->setReadoutToggle([&times] {
            times.readout->setVisible(!times.readout->isVisible());
            times.readout->show(times.stats.latest());
            times.readoutStale = true;
        });
        wakeOnPost.emplace(*director.mainQueue());
    }

#ifdef __EMSCRIPTEN__
    const Loop loop{options, clock, director, *renderer, traceWriter, times, &*pump, nullptr};
    runInBrowser(loop, native);
    return kExitOk;
#else
    std::optional<ScriptRunner> runner;
    if (inputs->hasScript)
        runner.emplace(std::move(inputs->script), director, *prefs, traceWriter,
                       scriptHooks(native, app, *renderer, director));
    const int exitCode = DesktopLoop({options, clock, director, *renderer, traceWriter, times,
                                      pump ? &*pump : nullptr, runner ? &*runner : nullptr})
                             .run();

    wakeOnPost.reset();
    app.diagnostics().setTraceSink(nullptr);
    return exitCode;
#endif
}

}  // namespace pelora
