// The claw room, built as the app builds it (over an app context with in-memory settings,
// the packaged layouts and pictures, a recording native side and scripted replies) and
// drawn off-screen at 750 x 1334 on SDL's software renderer, in virtual time.
//
// The room's machine video lies beneath it, as the desktop shows it. Figures, each printed on
// its own line at the end:
// - a chat line appended to 10,000 against one appended to 100: the lines hang in one holder
//   that moves, so the 10,000th should cost about what the 100th does;
// - a frame with 100 bullet comments in flight over 1,000 chat lines, drawn whole, against
//   the floor: the same frame's visible pictures (the engine's draws less those wholly
//   covered by an opaque one above them) sent in a bare loop of SDL calls;
// - the same frames with only what changed redrawn, against drawn whole;
// - a frame in which only the claw moved (the chat settled, the bullets landed), with only
//   what changed redrawn against drawn whole;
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

#include "bench/RatioReporter.h"
#include "native/desktop/OverlayHost.h"
#include "native/desktop/RoomVideo.h"
#include "platform/render/Painter.h"
#include "platform/render/Renderer.h"
#include "platform/scene/Scene.h"
#include "src/app/views/DollMain/Room/RoomLayer.h"
#include "src/app/views/DollMain/Room/RoomRules.h"
#include "src/app/views/DollManager/MainDataManager.h"
#include "tests/app/common/AppFixture.h"
#include "tests/app/views/DollMain/Room/RoomRecord.h"

namespace pelora {
namespace {

using nlohmann::json;

constexpr int kWidth = 750;
constexpr int kHeight = 1334;
// Frames and pixels: the two must agree to within this many levels on every channel.
constexpr int kLevels = 2;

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

// The claw over a pile of nine prizes, as the machine's state poll reports it.
ClawState clawAt(float x, float y) {
    ClawState state;
    state.phase = "PLAYING";
    state.x = x;
    state.y = y;
    for (int i = 0; i < 9; ++i)
        state.prizes.push_back({0.12f + 0.1f * static_cast<float>(i), (i % 3) * 0.4f + 0.1f});
    return state;
}

// The app as the program builds it, on its own off-screen renderer, with a lobby stand-in
// under the room as the lobby leaves itself after sliding away.
class RoomBench {
  public:
    RoomBench() {
        // Nothing kept of what the room traces or logs: the memory figure is the room's own.
        f_.context.diagnostics().setTraceSink(nullptr);
        f_.context.diagnostics().setLogSink([](std::string_view) {});
        f_.context.session().setFixedSeed(7);
        f_.setClientVersion(50);
        f_.signIn();
        f_.preferences->setString("WechatName", "小桃");
        f_.preferences->setString("crystal", "20");
        // A player who has seen the camera guide: its finger would move in every frame.
        f_.preferences->setBool("isGuidedCamera", true);
        f_.context.setMainDataManager(MainDataManager::load(f_.files));
        f_.context.session().setTargetPlatform(TargetPlatform::ios);

        Renderer::Options options;
        options.width = kWidth;
        options.height = kHeight;
        options.designSize = Size(kWidth, kHeight);
        renderer_ = Renderer::createHeadless(options);
        renderer_->attach(f_.app.director());

        f_.openLobbyScene({0, 0}, true);
        under_ = OverlayHost::create(f_.app.director(), OverlayHost::kUnderlayZOrder, "under");
        video_ = std::make_unique<RoomVideo>(*under_, nullptr);
    }
    ~RoomBench() {
        video_.reset();
        under_->shutDown();
        f_.app.director().replaceScene(Scene::create());
        f_.app.frame();
    }
    RoomBench(const RoomBench&) = delete;
    RoomBench& operator=(const RoomBench&) = delete;

    // A room opened from the lobby, its machine free and its video playing.
    roomLayer& open() {
        f_.lobby->setPosition(0, kHeight);
        f_.lobby->setVisible(false);
        room_ = roomLayer::create(f_.context, test::roomRecord());
        f_.host->addChild(room_, 0);
        f_.app.frame();
        for (size_t i = 0; i < f_.http.requests().size(); ++i) {
            if (!f_.http.request(i).answered)
                f_.http.respond(i, 200, kFreeMachine);
        }
        video_->start();
        video_->setState(clawAt(0.5f, 0.5f));
        f_.context.notifications().postObserver("PLAY_VIDEO_BEGIN");
        f_.app.frame();
        return *room_;
    }

    // Leaves the room and runs frames until it is gone (at most 2 s of them).
    void leave() {
        room_->closeView();
        video_->stop();
        for (int i = 0; i < 120 && room_->parent() != nullptr; ++i)
            f_.app.frame();
        if (room_->parent() != nullptr)
            throw std::runtime_error("the room did not leave within 2 s");
        room_.reset();
        f_.app.frame();  // the frame's keep-alives let go
    }

    void addMessage(int i) { room_->addMessage(chatName(i), chatText(i), room::kOthersChatColour); }

    test::HeadlessApp& app() { return f_.app; }
    Renderer& renderer() { return *renderer_; }
    RoomVideo& video() { return *video_; }

  private:
    test::AppFixture f_{std::filesystem::path(PELORA_BINARY_DIR) / "bench-data" / "room"};
    std::unique_ptr<Renderer> renderer_;
    std::shared_ptr<OverlayHost> under_;
    std::unique_ptr<RoomVideo> video_;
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

// The pixels SDL's software renderer touches for a copy or a fill: it truncates the
// destination to whole pixels. Cut by the draw's clip.
Painter::PixelRect touched(const Painter::DrawRecord& r) {
    const int x = static_cast<int>(r.dest.minX()), y = static_cast<int>(r.dest.minY());
    const int x1 = std::min(x + static_cast<int>(r.dest.size.width), r.clip.x + r.clip.w);
    const int y1 = std::min(y + static_cast<int>(r.dest.size.height), r.clip.y + r.clip.h);
    const int x0 = std::max(x, r.clip.x), y0 = std::max(y, r.clip.y);
    return {x0, y0, x1 - x0, y1 - y0};
}

bool opaquePicture(const Texture& picture) {
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.alphaAt(x, y) != 255)
                return false;
        }
    }
    return true;
}

// The draws of a frame that leave a pixel of their own: a draw wholly under the opaque
// cover of a later one (an opaque fill, or an opaque picture copied without fading) is
// overdraw, which the floor leaves out.
Frame visibleDraws(const Frame& frame) {
    using Kind = Painter::DrawRecord::Kind;
    std::map<const Texture*, bool> opaque;
    std::vector<Painter::PixelRect> covers(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
        const Painter::DrawRecord& r = frame[i];
        bool covering = false;
        if (r.kind == Kind::fill) {
            covering = r.blend == SDL_BLENDMODE_NONE || r.color.a == 255;
        } else if (r.kind == Kind::copy && r.color.a == 255 && r.picture != nullptr) {
            const auto known = opaque.find(r.picture);
            covering = known != opaque.end() ? known->second
                                             : (opaque[r.picture] = opaquePicture(*r.picture));
        }
        if (covering)
            covers[i] = touched(r);
    }
    Frame visible;
    for (size_t i = 0; i < frame.size(); ++i) {
        const Painter::DrawRecord& r = frame[i];
        const Painter::PixelRect area =
            r.kind == Kind::copy || r.kind == Kind::fill ? touched(r) : r.bounds;
        bool hidden = area.empty();
        for (size_t j = i + 1; j < frame.size() && !hidden; ++j) {
            const Painter::PixelRect& c = covers[j];
            hidden = !c.empty() && c.x <= area.x && c.y <= area.y && c.x + c.w >= area.x + area.w &&
                     c.y + c.h >= area.y + area.h;
        }
        if (!hidden)
            visible.push_back(r);
    }
    return visible;
}

// A frame's draws sent straight through SDL: a clear, then per draw the clip when it
// changes, the texture's modulation and one SDL_RenderCopy (fills and triangles as the
// engine sent them), and the flush that finishes the off-screen frame.
void replay(SDL_Renderer* sdl, const Frame& frame) {
    SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
    SDL_RenderClear(sdl);
    std::optional<Painter::PixelRect> clip;
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    std::vector<SDL_Vertex> batch;
    std::vector<int> batchIndices;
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
            case Painter::DrawRecord::Kind::batch: {
                batch.clear();
                batchIndices.clear();
                for (const Painter::Vertex& p : r.vertices)
                    batch.push_back({{p.position.x, p.position.y},
                                     {p.color.r, p.color.g, p.color.b, p.color.a},
                                     {p.uv.x, p.uv.y}});
                for (int base = 0; base + 3 < static_cast<int>(batch.size()); base += 4)
                    for (const int i : kIndices)
                        batchIndices.push_back(base + i);
                SDL_SetTextureColorMod(r.texture, 255, 255, 255);
                SDL_SetTextureAlphaMod(r.texture, 255);
                SDL_SetTextureBlendMode(r.texture,
                                        r.additive ? SDL_BLENDMODE_ADD : SDL_BLENDMODE_BLEND);
                SDL_RenderGeometry(sdl, r.texture, batch.data(), static_cast<int>(batch.size()),
                                   batchIndices.data(), static_cast<int>(batchIndices.size()));
                SDL_SetTextureBlendMode(r.texture, SDL_BLENDMODE_BLEND);
                break;
            }
        }
    }
    SDL_RenderFlush(sdl);
}

// The first pixel, as a sentence, where two frames differ by more than kLevels.
std::optional<std::string> difference(const Texture& engine, const Texture& floor,
                                      const std::string& what) {
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Color4B a = engine.pixelAt(x, y), b = floor.pixelAt(x, y);
            if (std::abs(a.r - b.r) > kLevels || std::abs(a.g - b.g) > kLevels ||
                std::abs(a.b - b.b) > kLevels || std::abs(a.a - b.a) > kLevels) {
                return what + " differs at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return std::nullopt;
}

// Every frame the engine draws (whole), its draws recorded; every tenth also compared with
// the replay of its visible draws. Textures stay alive as long as `bench` does not tick
// again: every bullet is still in flight and nothing else changes.
std::vector<Frame> recordFrames(RoomBench& bench, std::string* mismatch) {
    std::vector<Frame> frames(kFrames);
    Painter& painter = bench.renderer().painter();
    bench.renderer().setPartialRedraw(false);
    for (int f = 0; f < kFrames; ++f) {
        painter.setRecording(&frames[f]);
        bench.app().frame();
        painter.setRecording(nullptr);
        if (mismatch != nullptr && mismatch->empty() && (f % 10 == 0 || f == kFrames - 1)) {
            const TexturePtr engine = bench.renderer().readFrame();
            replay(painter.sdlRenderer(), visibleDraws(frames[f]));
            const TexturePtr floor = bench.renderer().readFrame();
            if (auto d = difference(*engine, *floor, "frame " + std::to_string(f)))
                *mismatch = *d + " from the floor";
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
    std::vector<Frame> visible;
    size_t all = 0;
    for (const Frame& frame : frames) {
        visible.push_back(visibleDraws(frame));
        all += frame.size();
    }
    SDL_Renderer* sdl = bench.renderer().painter().sdlRenderer();
    size_t draws = 0;
    int n = 0;
    for (auto _ : state) {
        const Frame& frame = visible[n++ % kFrames];
        replay(sdl, frame);
        draws += frame.size();
    }
    state.counters["drawCalls"] = static_cast<double>(draws) / std::max(n, 1);
    state.counters["overdrawCalls"] =
        static_cast<double>(all) / kFrames - static_cast<double>(draws) / std::max(n, 1);
}

// The same second of frames through the engine, each a whole frame of the app: the
// bullets' and the chat's actions, then the drawing, whole or of what changed only.
void roomEngine(benchmark::State& state, bool partial) {
    RoomBench bench;
    buildBusyRoom(bench);
    bench.renderer().setPartialRedraw(partial);
    bench.app().frame();
    int draws = 0;
    long long redrawn = 0;
    int n = 0;
    for (auto _ : state) {
        bench.app().frame();
        draws += bench.renderer().painter().drawCalls();
        redrawn += bench.renderer().pixelsRedrawn();
        ++n;
    }
    state.counters["drawCalls"] = static_cast<double>(draws) / std::max(n, 1);
    state.counters["redrawnShare"] =
        static_cast<double>(redrawn) / std::max(n, 1) / (static_cast<double>(kWidth) * kHeight);
}

void BM_RoomEngine(benchmark::State& state) {
    roomEngine(state, false);
}
void BM_RoomEnginePartial(benchmark::State& state) {
    roomEngine(state, true);
}

// --- 3. A frame in which only the claw moved ---------------------------------------------

// The busy room a few seconds on: the chat settled and every bullet landed, the machine
// idle under the claw.
void buildSettledRoom(RoomBench& bench) {
    buildBusyRoom(bench);
    bench.app().advance(4.0);
}

// The claw's place for frame n: back and forth across the middle of the case, a small
// step a frame, as a state poll brings it.
float clawX(int n) {
    const int step = n % 200;
    return 0.3f + 0.004f * static_cast<float>(step < 100 ? step : 200 - step);
}

// Each iteration one state of the claw and the frame that shows it (states a frame apart
// are shown as they come, so every frame moves the claw).
void clawFrames(benchmark::State& state, bool partial) {
    RoomBench bench;
    buildSettledRoom(bench);
    bench.renderer().setPartialRedraw(partial);
    bench.app().frame();
    if (partial) {
        // The frames that follow are what a whole redraw draws.
        for (int n = 0; n < 20; ++n) {
            bench.video().setState(clawAt(clawX(n), 0.5f));
            bench.app().frame();
        }
        const TexturePtr changed = bench.renderer().readFrame();
        bench.renderer().invalidate();
        bench.renderer().drawFrame(bench.app().scene());
        const TexturePtr whole = bench.renderer().readFrame();
        if (auto d = difference(*changed, *whole, "the claw's frame redrawn in part")) {
            state.SkipWithError((*d + " from the whole").c_str());
            return;
        }
    }
    long long redrawn = 0;
    int n = 0;
    for (auto _ : state) {
        bench.video().setState(clawAt(clawX(n), 0.5f));
        bench.app().frame();
        redrawn += bench.renderer().pixelsRedrawn();
        ++n;
    }
    state.counters["redrawnShare"] =
        static_cast<double>(redrawn) / std::max(n, 1) / (static_cast<double>(kWidth) * kHeight);
}

void BM_ClawWhole(benchmark::State& state) {
    clawFrames(state, false);
}
void BM_ClawPartial(benchmark::State& state) {
    clawFrames(state, true);
}

// --- 4. Memory over visits ---------------------------------------------------------------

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
BENCHMARK(BM_RoomEnginePartial)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kFrames)
    ->Repetitions(kFrameRepetitions);
BENCHMARK(BM_ClawWhole)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kFrames)
    ->Repetitions(kFrameRepetitions);
BENCHMARK(BM_ClawPartial)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(kFrames)
    ->Repetitions(kFrameRepetitions);
BENCHMARK(BM_RoomVisits)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace pelora

int main(int argc, char** argv) {
    return pelora::bench::runWithRatios(
        argc, argv,
        {{"chat line appended at 10,000 / at 100", "BM_ChatAppendAt10000", "BM_ChatAppendAt100"},
         {"room frame (100 bullets, 1,000 chat lines), engine / floor", "BM_RoomEngine",
          "BM_RoomFloor"},
         {"room frame (100 bullets, 1,000 chat lines), changed part / whole",
          "BM_RoomEnginePartial", "BM_RoomEngine"},
         {"room frame where only the claw moved, changed part / whole", "BM_ClawPartial",
          "BM_ClawWhole"}},
        [](const pelora::bench::RatioReporter&) {
            if (pelora::gRoomGrowthMb)
                std::printf("resident memory, after 200 room visits - after 10: %.2f MB\n",
                            *pelora::gRoomGrowthMb);
        });
}
