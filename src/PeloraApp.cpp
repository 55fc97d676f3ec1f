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
// How much faster than real time the app's clock may run under the monkey.
constexpr double kMonkeySpeed = 20.0;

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

}  // namespace

int runPelora(const ProgramOptions& options) {
    std::optional<Inputs> inputs = readInputs(options);
    if (!inputs)
        return kExitUsage;

    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    auto secondsSinceStart = [started] {
        return std::chrono::duration<double>(Clock::now() - started).count();
    };

    // From the first monkey event on, the app runs on a clock of its own: every frame is
    // 1/60 s of app time and frames come back to back, up to kMonkeySpeed times faster than
    // real time. A long random run then takes minutes instead of hours, and its timers fall
    // on the same frames on every machine; the server's replies still come in real time.
    struct FrameClock {
        double appTime = 0;
        double appStart = 0;
        double realStart = 0;
    };
    std::optional<FrameClock> frameClock;
    auto appNow = [&frameClock, &secondsSinceStart] {
        return frameClock ? frameClock->appTime : secondsSinceStart();
    };

    TraceWriter traceWriter;
    if (!options.traceFile.empty()) {
        std::string error;
        if (!traceWriter.open(options.traceFile, &error)) {
            std::cerr << "pelora: " << error << '\n';
            return kExitUsage;
        }
    }
    traceWriter.setClock(appNow);

    // The window shows the design at half size; off-screen, shots are taken at full size.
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
    std::unique_ptr<Renderer> renderer;
    try {
        renderer =
            options.headless ? Renderer::createHeadless(output) : Renderer::createWindow(output);
    } catch (const std::exception& e) {
        std::cerr << "pelora: cannot open a window (" << e.what()
                  << "); on a machine without a display run with --headless\n";
        return kExitFailure;
    }

    {
        nlohmann::ordered_json fields = {{"name", renderer->rendererName()},
                                         {"asked", options.renderer}};
        if (!renderer->openGlRasterizer().empty())
            fields["openGl"] = renderer->openGlRasterizer();
        traceWriter.write("renderer", fields);
    }

    Director director(renderer->outputSize());
    // Off-screen too, every frame a window would draw is drawn: what drawing a frame sets
    // off (the room's video telling that it plays) must happen in a scripted run as well.
    renderer->attach(director);

    FileUtils files(inputs->dataFolder);
    std::vector<fs::path> searchFolders;
    if (!options.resDir.empty())
        searchFolders.emplace_back(fs::absolute(options.resDir));
    searchFolders.emplace_back(PELORA_GENERATED_RES_DIR);
    searchFolders.emplace_back(PELORA_PACKAGED_RES_DIR);
    files.setSearchPaths(searchFolders);
    // One lookup for every file the app opens, pictures and sounds included: an installed
    // update and --res-dir take precedence exactly as they do for everything else.
    auto resolve = [&files](std::string_view name) -> std::optional<std::string> {
        if (auto path = files.fullPathForFilename(name))
            return path->string();
        return std::nullopt;
    };
    TextureCache::shared().setResolver(resolve);

    std::unique_ptr<Preferences> prefs = Preferences::open(inputs->dataFolder / "preferences.json");

    const MainThreadPoster post = [&director](std::function<void()> task) {
        director.post(std::move(task));
    };
#ifdef __EMSCRIPTEN__
    FetchHttpClient http;
#else
    CurlHttpClient http(post);
#endif

    DesktopNativeConfig nativeConfig;
    nativeConfig.serverUrl = inputs->settings.serverUrl;
    nativeConfig.pictureUrl = inputs->settings.pictureUrl;
    nativeConfig.platform = options.platform;
    nativeConfig.clientVersion = options.clientVersion.value_or(PELORA_BUILD_NUMBER);
    nativeConfig.dataFolder = inputs->dataFolder;
    nativeConfig.wechatAppId = inputs->settings.wechatAppId;
    nativeConfig.wechatPartnerId = inputs->settings.wechatPartnerId;
    nativeConfig.post = post;
    nativeConfig.http = &http;
    nativeConfig.director = &director;
    nativeConfig.preferences = prefs.get();
    nativeConfig.resolveResource = resolve;
    DesktopNativeBridge native(nativeConfig);

    AppContext app({*prefs, files, native, director, &http, renderer.get()});
    app.session().setTargetPlatform(options.platform == "android" ? TargetPlatform::android
                                                                  : TargetPlatform::ios);
    app.session().setWechat({inputs->settings.wechatAppId, inputs->settings.wechatAppSecret});
    app.session().setShareHost(inputs->settings.shareHost);
    app.session().setCourierUrl(inputs->settings.courierUrl);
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
    app.diagnostics().addSecret(inputs->settings.wechatAppSecret);
    TraceFileSink traceSink(traceWriter);
    app.diagnostics().setTraceSink(&traceSink);
    traceWriter.setSecrets([&app] { return app.diagnostics().secrets(); });
    // Every screen sends its requests the same way, from the first one on.
    app.setDaoEnvironment(makeAppDaoEnvironment(app));
    registerAppScreens(app.screens());

    auto startup = std::make_shared<Startup>(app, http, packUpdateStarter(post), [&app] {
        return std::dynamic_pointer_cast<Scene>(app.screens().make("MainScene", app));
    });
    startup->run();

    // The frame-time readout belongs to the window; shots of a headless run never show it.
    FrameStats frameStats;
    std::shared_ptr<FrameReadout> readout;
    if (!options.headless) {
        readout = FrameReadout::create();
        readout->setVisible(options.frameTimes);
        renderer->setOverlay(readout);
    }
    bool readoutStale = readout && readout->isVisible();

    std::optional<EventPump> pump;
    std::optional<WakeOnPost> wakeOnPost;
    if (!options.headless) {
        pump.emplace(*renderer, director,
                     [&native](const SDL_Event& event) { return native.handleEvent(event); });
        pump->setReadoutToggle([&] {
            readout->setVisible(!readout->isVisible());
            readout->show(frameStats.latest());
            readoutStale = true;
        });
        wakeOnPost.emplace(*director.mainQueue());
    }

#ifdef __EMSCRIPTEN__
    // The browser calls a frame at a time and owns the loop: the page's hidden state stops
    // it (WebPage). Everything set up above lives on: emscripten leaves this function by
    // an exception that runs no destructors, and this frame's memory stays reserved as long
    // as no caller between here and the page restores the stack on its way out, which is
    // why main keeps nothing that needs tidying.
    WebPage page(*renderer, director, native);
    WebProbe probe(director, page);
    const Scene* shownWebScene = nullptr;
    double lastWeb = appNow();
    auto frame = [&] {
        pump->poll();
        const double now = secondsSinceStart();
        if (const std::optional<FrameSecond> second = frameStats.advance(now)) {
            traceWriter.write("frame", {{"frames", second->frames},
                                        {"mean_ms", tenths(second->meanMs)},
                                        {"worst_ms", tenths(second->worstMs)}});
        }
        const uint64_t drawnBefore = director.framesDrawn();
        const double appTime = appNow();
        director.tick(std::min(appTime - lastWeb, kLongestFrame));
        lastWeb = appTime;
        if (director.framesDrawn() != drawnBefore)
            frameStats.add(now, secondsSinceStart() - now);
        if (director.runningScene() != shownWebScene) {
            shownWebScene = director.runningScene();
            traceWriter.write("scene", {{"name", shownWebScene ? shownWebScene->name() : ""}});
        }
        page.afterFrame();
    };
    emscripten_set_main_loop_arg([](void* f) { (*static_cast<decltype(frame)*>(f))(); }, &frame, 0,
                                 1);
    return kExitOk;
#endif

    std::optional<ScriptRunner> runner;
    if (inputs->hasScript) {
        ScriptRunner::Hooks hooks;
        hooks.answerText = [&native](const std::string& text) {
            return native.answerTextInput(text);
        };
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
            } aside(*renderer);
            renderer->drawFrame(*scene);
            renderer->saveFrame(file);
        };
        runner.emplace(std::move(inputs->script), director, *prefs, traceWriter, std::move(hooks));
    }

    // Off-screen, and while a script drives the window, frames come at a steady 60 a
    // second as scripts' waits expect. A window on its own sleeps while nothing moves.
    const bool steady = !pump || runner.has_value();
    const Scene* shownScene = nullptr;
    double last = appNow();
    int exitCode = kExitOk;
    for (;;) {
        if (pump && !pump->poll())
            break;
        const double now = secondsSinceStart();
        // Off-screen frames cost what the software renderer costs, not what a phone's
        // drawing would: their times would mislead, so only a window writes them.
        if (const std::optional<FrameSecond> second = frameStats.advance(now);
            second && !options.headless) {
            traceWriter.write("frame", {{"frames", second->frames},
                                        {"mean_ms", tenths(second->meanMs)},
                                        {"worst_ms", tenths(second->worstMs)}});
        }
        if (readout && readout->isVisible() && readout->show(frameStats.latest()))
            readoutStale = true;
        const uint64_t drawnBefore = director.framesDrawn();
        // A stall (a debugger, a suspended laptop) must not replay every missed repeat of
        // every timer at once; a second is more than any real frame takes.
        const double appTime = appNow();
        director.tick(std::min(appTime - last, kLongestFrame));
        last = appTime;
        if (director.framesDrawn() != drawnBefore) {
            frameStats.add(now, secondsSinceStart() - now);
            readoutStale = false;
        } else if (readoutStale && director.runningScene()) {
            // Not counted as a frame: if the readout's own refresh counted, a still window
            // would go on drawing once a second to show what that refresh cost.
            renderer->renderFrame(*director.runningScene());
            readoutStale = false;
        }
        if (director.runningScene() != shownScene) {
            shownScene = director.runningScene();
            traceWriter.write("scene", {{"name", shownScene ? shownScene->name() : ""}});
        }
        if (runner) {
            const ScriptRunner::State state = runner->step(appNow());
            if (state == ScriptRunner::State::Done)
                break;
            if (state == ScriptRunner::State::Failed) {
                std::cerr << "pelora: " << options.scriptFile << ": line " << runner->failedLine()
                          << ": " << runner->failure() << '\n';
                exitCode = kExitFailure;
                break;
            }
        }
        if (runner && runner->monkeyStarted()) {
            if (!frameClock)
                frameClock = FrameClock{appTime, appTime, secondsSinceStart()};
            frameClock->appTime += kFrameSeconds;
            const double due =
                frameClock->realStart + (frameClock->appTime - frameClock->appStart) / kMonkeySpeed;
            const double spare = due - secondsSinceStart();
            if (spare > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(spare));
            continue;
        }
        std::optional<double> idle = director.secondsUntilWork();
        if (steady || idle == 0.0) {
            const double spare = kFrameSeconds - (secondsSinceStart() - now);
            if (spare > 0)
                std::this_thread::sleep_for(std::chrono::duration<double>(spare));
            continue;
        }
        // The second being gathered is reported when it ends, even if nothing wakes us.
        const bool reporting = traceWriter.isOpen() || (readout && readout->isVisible());
        if (const std::optional<double> due = frameStats.reportDue(); due && reporting) {
            const double untilReport = std::max(0.0, *due - secondsSinceStart());
            idle = idle ? std::min(*idle, untilReport) : untilReport;
        }
        pump->wait(idle);
    }

    wakeOnPost.reset();
    app.diagnostics().setTraceSink(nullptr);
    return exitCode;
}

}  // namespace pelora
