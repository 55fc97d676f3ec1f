// The claw room, built as the app builds it (over an app context with in-memory settings,
// the packaged layouts and pictures, a recording native side and scripted replies) and
// drawn off-screen at 750 x 1334 on SDL's software renderer, in virtual time.
//
// Three figures, each printed on its own line at the end:
// - a chat line appended to 10,000 against one appended to 100: the lines hang in one holder
//   that moves, so the 10,000th should cost about what the 100th does;
// - a frame with 100 bullet comments in flight over 1,000 chat lines against the floor: the
//   same frame's pictures, as the engine sent them, replayed in a bare loop of SDL calls;
// - resident memory after 200 visits to the room less after 10.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "native/RecordingNativeBridge.h"
#include "platform/render/Painter.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "platform/storage/FileUtils.h"
#include "platform/storage/Preferences.h"
#include "src/app/common/AppContext.h"
#include "src/app/common/AppDaoEnvironment.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollMain/Room/RoomRules.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/support/HeadlessApp.h"
#include "tests/support/ScriptedHttpClient.h"

namespace pelora {
namespace {

using nlohmann::json;

constexpr int kWidth = 750;
constexpr int kHeight = 1334;
// Frames and pixels: the two must agree to within this many levels on every channel.
constexpr int kLevels = 2;

const json kRecord = {{"name", "蜂蜜小熊"},
                      {"img", "doll_bear"},
                      {"takeCry", 20},
                      {"machStatus", "FREE"},
                      {"machineModel", {{"machineId", 2001}, {"machineStatus", "FREE"}}},
                      {"crystalNum", 20}};
constexpr const char* kFreeMachine = R"({"success":true,"dollMachine":{"machineStatus":"FREE"}})";

// Chat of varied lengths, a few long enough to wrap.
std::string chatText(int i) {
    static const char* const kTexts[] = {"加油", "这个好抓吗", "冲呀冲呀", "抓到了！",
                                         "我也想要这只小熊，看起来好可爱啊，爪子再往左一点"};
    return kTexts[i % 5] + std::string(" ") + std::to_string(i);
}
std::string chatName(int i) {
    return "玩家" + std::to_string(i % 37);
}
std::string bulletText(int i) {
    return "玩家" + std::to_string(i) + (i % 3 == 0 ? " 进入了房间" : " 抓到了蜂蜜小熊");
}

// The app as the program builds it, on its own off-screen renderer, with a lobby stand-in
// under the room as the lobby leaves itself after sliding away.
class RoomBench {
  public:
    RoomBench() {
        files_.addSearchPath(std::filesystem::path(PELORA_BINARY_DIR) / "res");
        files_.addSearchPath(std::filesystem::path(PELORA_SOURCE_DIR) / "res");
        context_.session().setFixedSeed(7);
        context_.setDaoEnvironment(makeAppDaoEnvironment(context_));
        native_.setReply("LOAD_DATA_SERVICE",
                         json{{"clientVersion", 50}, {"platform", "desktop"}}.dump());
        preferences_->setString("userId", "10001");
        preferences_->setString("userToken", "t-1");
        preferences_->setString("WechatName", "小桃");
        preferences_->setString("crystal", "20");
        context_.setMainDataManager(MainDataManager::load(files_));
        context_.session().setTargetPlatform(TargetPlatform::ios);

        Renderer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.designSize = Size(kWidth, kHeight);
        renderer_ = Renderer::createHeadless(options);
        renderer_->attach(app_.director());

        host_ = Scene::create();
        app_.director().replaceScene(host_);
        lobby_ = Node::create();
        lobby_->setName("mainLayer");
        host_->addChild(lobby_, 1);
        context_.session().setMainLayer(lobby_);
    }
    ~RoomBench() {
        app_.director().replaceScene(Scene::create());
        app_.frame();
    }
    RoomBench(const RoomBench&) = delete;
    RoomBench& operator=(const RoomBench&) = delete;

    // A room opened from the lobby, its machine free and its video playing.
    roomLayer& open() {
        lobby_->setPosition(0, kHeight);
        lobby_->setVisible(false);
        room_ = roomLayer::create(context_, kRecord);
        host_->addChild(room_, 0);
        app_.frame();
        for (size_t i = 0; i < http_.requests().size(); ++i) {
            if (!http_.request(i).answered)
                http_.respond(i, 200, kFreeMachine);
        }
        context_.notifications().postObserver("PLAY_VIDEO_BEGIN");
        app_.frame();
        return *room_;
    }

    // Leaves the room and runs frames until it is gone (at most 2 s of them).
    void leave() {
        room_->closeView();
        for (int i = 0; i < 120 && room_->parent() != nullptr; ++i)
            app_.frame();
        if (room_->parent() != nullptr)
            throw std::runtime_error("the room did not leave within 2 s");
        room_.reset();
        app_.frame();  // the frame's keep-alives let go
    }

    void addMessage(int i) { room_->addMessage(chatName(i), chatText(i), room::kOthersChatColour); }

    test::HeadlessApp& app() { return app_; }
    Renderer& renderer() { return *renderer_; }

  private:
    test::HeadlessApp app_;
    std::unique_ptr<Preferences> preferences_ = Preferences::inMemory();
    FileUtils files_{std::filesystem::path(PELORA_BINARY_DIR) / "bench-data" / "room"};
    RecordingNativeBridge native_;
    test::ScriptedHttpClient http_{
        [this](std::function<void()> task) { app_.director().post(std::move(task)); }};
    AppContext context_{{*preferences_, files_, native_, app_.director(), &http_}};
    std::unique_ptr<Renderer> renderer_;
    ScenePtr host_;
    NodePtr lobby_;
    std::shared_ptr<roomLayer> room_;
};

// --- 1. Appending chat lines -------------------------------------------------------------

constexpr int kAppends = 32;
constexpr int kAppendRepetitions = 5;

// The room holding `lines - 1` lines, settled and drawn; then each iteration appends one
// line and runs the frame that shows it.
void chatAppend(benchmark::State& state, int lines) {
    RoomBench bench;
    bench.open();
    for (int i = 1; i < lines; ++i)
        bench.addMessage(i);
    bench.app().advance(0.5);
    int n = lines;
    for (auto _ : state) {
        bench.addMessage(n++);
        bench.app().frame();
    }
}

void BM_ChatAppendAt100(benchmark::State& state) {
    chatAppend(state, 100);
}
void BM_ChatAppendAt10000(benchmark::State& state) {
    chatAppend(state, 10000);
}

// --- 2. A busy frame against the floor ---------------------------------------------------

constexpr int kChatLines = 1000;
constexpr int kBullets = 100;
constexpr int kBulletFrames = 30;  // launched over half a second
constexpr int kFrames = 60;        // then a second of frames, every bullet still in flight
constexpr int kFrameRepetitions = 5;

// The room with 1,000 chat lines, settled, and 100 bullets launched over half a second,
// then half a second on: every bullet is in flight for the second of frames that follows
// (they fly for 3 s).
void buildBusyRoom(RoomBench& bench) {
    roomLayer& room = bench.open();
    for (int i = 1; i <= kChatLines; ++i)
        bench.addMessage(i);
    bench.app().advance(0.5);
    int launched = 0;
    for (int f = 0; f < kBulletFrames; ++f) {
        for (; launched < kBullets * (f + 1) / kBulletFrames; ++launched)
            room.addDanMu(bulletText(launched));
        bench.app().frame();
    }
    bench.app().advance(0.5);
}

using Frame = std::vector<Painter::DrawRecord>;

// The frames' recorded draws sent straight through SDL: a clear, then per draw the clip when
// it changes, the texture's modulation and one SDL_RenderCopy (fills and triangles as the
// engine sent them), and the flush that finishes the off-screen frame.
void replay(SDL_Renderer* sdl, const Frame& frame) {
    SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
    SDL_RenderClear(sdl);
    std::optional<Painter::PixelRect> clip;
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    for (const Painter::DrawRecord& r : frame) {
        if (!clip || clip->x != r.clip.x || clip->y != r.clip.y || clip->w != r.clip.w ||
            clip->h != r.clip.h) {
            const SDL_Rect c{r.clip.x, r.clip.y, r.clip.w, r.clip.h};
            SDL_RenderSetClipRect(sdl, &c);
            clip = r.clip;
        }
        const Color4B& m = r.color;
        switch (r.kind) {
            case Painter::DrawRecord::Kind::copy: {
                SDL_SetTextureColorMod(r.texture, m.r, m.g, m.b);
                SDL_SetTextureAlphaMod(r.texture, m.a);
                const SDL_Rect from{r.source.x, r.source.y, r.source.w, r.source.h};
                const SDL_FRect to{r.dest.minX(), r.dest.minY(), r.dest.size.width,
                                   r.dest.size.height};
                if (r.flip == SDL_FLIP_NONE) {
                    SDL_RenderCopyF(sdl, r.texture, &from, &to);
                } else {
                    SDL_RenderCopyExF(sdl, r.texture, &from, &to, 0.0, nullptr,
                                      static_cast<SDL_RendererFlip>(r.flip));
                }
                break;
            }
            case Painter::DrawRecord::Kind::fill: {
                SDL_SetRenderDrawBlendMode(sdl, static_cast<SDL_BlendMode>(r.blend));
                SDL_SetRenderDrawColor(sdl, m.r, m.g, m.b, m.a);
                const SDL_FRect box{r.dest.minX(), r.dest.minY(), r.dest.size.width,
                                    r.dest.size.height};
                SDL_RenderFillRectF(sdl, &box);
                break;
            }
            case Painter::DrawRecord::Kind::triangles: {
                SDL_Vertex v[4];
                for (int i = 0; i < 4; ++i)
                    v[i] = {{r.corners[i].x, r.corners[i].y},
                            {m.r, m.g, m.b, m.a},
                            {r.uv[i].x, r.uv[i].y}};
                if (r.texture != nullptr) {
                    SDL_SetTextureColorMod(r.texture, 255, 255, 255);
                    SDL_SetTextureAlphaMod(r.texture, 255);
                } else {
                    SDL_SetRenderDrawBlendMode(sdl, static_cast<SDL_BlendMode>(r.blend));
                }
                SDL_RenderGeometry(sdl, r.texture, v, 4, kIndices, 6);
                break;
            }
        }
    }
    SDL_RenderFlush(sdl);
}

// The first pixel, as a sentence, where two frames differ by more than kLevels.
std::optional<std::string> difference(const Texture& engine, const Texture& floor, int frame) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Color4B a = engine.pixelAt(x, y), b = floor.pixelAt(x, y);
            if (std::abs(a.r - b.r) > kLevels || std::abs(a.g - b.g) > kLevels ||
                std::abs(a.b - b.b) > kLevels || std::abs(a.a - b.a) > kLevels) {
                return "frame " + std::to_string(frame) + " differs from the floor at (" +
                       std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return std::nullopt;
}

// Every frame the engine draws, its draws recorded; every tenth also compared with its
// replay. Textures stay alive as long as `bench` does not tick again: every bullet is still
// in flight and nothing else changes.
std::vector<Frame> recordFrames(RoomBench& bench, std::string* mismatch) {
    std::vector<Frame> frames(kFrames);
    Painter& painter = bench.renderer().painter();
    for (int f = 0; f < kFrames; ++f) {
        painter.setRecording(&frames[f]);
        bench.app().frame();
        painter.setRecording(nullptr);
        if (mismatch != nullptr && mismatch->empty() && (f % 10 == 0 || f == kFrames - 1)) {
            const TexturePtr engine = bench.renderer().readFrame();
            replay(painter.sdlRenderer(), frames[f]);
            const TexturePtr floor = bench.renderer().readFrame();
            if (auto d = difference(*engine, *floor, f))
                *mismatch = *d;
            else if (frames[f].empty())
                *mismatch = "frame " + std::to_string(f) + " drew nothing";
        }
    }
    return frames;
}

void BM_RoomFloor(benchmark::State& state) {
    RoomBench bench;
    buildBusyRoom(bench);
    std::string mismatch;
    const std::vector<Frame> frames = recordFrames(bench, &mismatch);
    if (!mismatch.empty()) {
        state.SkipWithError(mismatch.c_str());
        return;
    }
    SDL_Renderer* sdl = bench.renderer().painter().sdlRenderer();
    size_t draws = 0;
    int n = 0;
    for (auto _ : state) {
        const Frame& frame = frames[n++ % kFrames];
        replay(sdl, frame);
        draws += frame.size();
    }
    state.counters["drawCalls"] = static_cast<double>(draws) / std::max(n, 1);
}

// The same second of frames through the engine, each a whole frame of the app: the
// bullets' and the chat's actions, then the drawing.
void BM_RoomEngine(benchmark::State& state) {
    RoomBench bench;
    buildBusyRoom(bench);
    int draws = 0;
    for (auto _ : state) {
        bench.app().frame();
        draws += bench.renderer().painter().drawCalls();
    }
    state.counters["drawCalls"] = static_cast<double>(draws) / kFrames;
}

// --- 3. Memory over visits ---------------------------------------------------------------

constexpr int kVisits = 200;
constexpr int kWarmVisits = 10;

// Resident memory in bytes, from /proc/self/status.
double residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) * 1024.0;  // given in kB
    }
    throw std::runtime_error("no VmRSS in /proc/self/status");
}

// One visit: the room opens, a second of bullets and a few chat lines, then it closes.
void visit(RoomBench& bench, int number) {
    roomLayer& room = bench.open();
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0)
            room.addDanMu(bulletText(number * 10 + i));
        if (i % 4 == 0)
            bench.addMessage(number * 5 + i);
        bench.app().frame();
    }
    bench.app().advance(1.0);
    bench.leave();
}

// Set once the visits have run; memory can shrink, so any value is a result.
std::optional<double> gRoomGrowthMb;

void BM_RoomVisits(benchmark::State& state) {
    for (auto _ : state) {
        RoomBench bench;
        double warm = 0;
        for (int v = 1; v <= kVisits; ++v) {
            visit(bench, v);
            if (v == kWarmVisits)
                warm = residentBytes();
        }
        gRoomGrowthMb = (residentBytes() - warm) / (1024.0 * 1024.0);
    }
    state.counters["rssGrowthMB"] = gRoomGrowthMb.value_or(0);
}

BENCHMARK(BM_ChatAppendAt100)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kAppends)
    ->Repetitions(kAppendRepetitions);
BENCHMARK(BM_ChatAppendAt10000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kAppends)
    ->Repetitions(kAppendRepetitions);
// A second of frames a repetition, each frame once.
BENCHMARK(BM_RoomFloor)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kFrames)
    ->Repetitions(kFrameRepetitions);
BENCHMARK(BM_RoomEngine)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kFrames)
    ->Repetitions(kFrameRepetitions);
BENCHMARK(BM_RoomVisits)->Unit(benchmark::kMillisecond)->Iterations(1);

// Prints the ratios of the runs above once they are all measured.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark; noise on a shared
            // machine skews the mean.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double at100 = times_["BM_ChatAppendAt100"];
        const double at10000 = times_["BM_ChatAppendAt10000"];
        if (at100 > 0 && at10000 > 0)
            std::printf("chat line appended at 10,000 / at 100: %.3f\n", at10000 / at100);
        const double floor = times_["BM_RoomFloor"];
        const double engine = times_["BM_RoomEngine"];
        if (floor > 0 && engine > 0)
            std::printf("room frame (100 bullets, 1,000 chat lines), engine / floor: %.3f\n",
                        engine / floor);
        if (gRoomGrowthMb)
            std::printf("resident memory, after 200 room visits - after 10: %.2f MB\n",
                        *gRoomGrowthMb);
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace
}  // namespace pelora

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    pelora::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
