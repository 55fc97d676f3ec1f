// One off-screen frame of a screenful of widgets through the engine, against the floor of
// the same quads sent straight to SDL_RenderGeometry. The engine's own share of a frame
// (traversal, transforms, culling, caches) should be small beside the drawing, and a long
// list whose rows are mostly off screen should cost about what its visible rows cost.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/render/Label.h"
#include "platform/render/Renderer.h"
#include "platform/render/Sprite.h"
#include "platform/render/TextureCache.h"

namespace pelora {
namespace {

constexpr int kWidth = 750;
constexpr int kHeight = 1334;
constexpr int kVisibleSprites = 200;
constexpr int kLabels = 50;

std::unique_ptr<Renderer> makeRenderer() {
    Renderer::Options options;
    options.width = kWidth;
    options.height = kHeight;
    return Renderer::createHeadless(options);
}

// 200 icons on a grid over the whole screen, 50 labels between them; `hiddenSprites`
// more icons sit in rows below the screen, as in a long scrolled list.
NodePtr makeScene(int hiddenSprites) {
    const char* icons[] = {"HudLayer/SuccessIcon.png", "HudLayer/FailIcon.png",
                           "HudLayer/MessageIcon.png", "Image/PhotoLoading.png"};
    auto root = Node::create();
    for (int i = 0; i < kVisibleSprites + hiddenSprites; ++i) {
        auto icon = Sprite::create(icons[i % 4]);
        const int row = i / 10, column = i % 10;
        // The hidden rows start well below the screen so that none peeks in.
        const float gap = i < kVisibleSprites ? 0.0f : 200.0f;
        icon->setPosition(40.0f + 75.0f * column, kHeight - 40.0f - 66.0f * row - gap);
        icon->setScale(0.6f);
        root->addChild(icon);
    }
    for (int i = 0; i < kLabels; ++i) {
        auto label = Label::create("玩家" + std::to_string(i) + "抓到了娃娃", 24);
        label->setPosition(20.0f + 370.0f * (i % 2), kHeight - 70.0f - 26.0f * (i / 2));
        label->setColor({75, 44, 94});
        root->addChild(label);
    }
    return root;
}

void engineFrame(benchmark::State& state, int hiddenSprites) {
    auto renderer = makeRenderer();
    auto scene = makeScene(hiddenSprites);
    renderer->drawFrame(*scene);  // uploads textures and renders the labels' text once
    for (auto _ : state) {
        renderer->renderFrame(*scene);
        benchmark::DoNotOptimize(renderer->painter().drawCalls());
    }
    state.counters["drawCalls"] = renderer->painter().drawCalls();
}

void BM_EngineFrame200(benchmark::State& state) {
    engineFrame(state, 0);
}
void BM_EngineFrame2000(benchmark::State& state) {
    engineFrame(state, 2000 - kVisibleSprites);
}

// The engine's own share alone: 2,000 icons and 50 labels that are all culled, so nothing
// is drawn beyond clearing the screen.
void BM_EngineTraversalAllCulled(benchmark::State& state) {
    auto renderer = makeRenderer();
    auto root = Node::create();
    auto hidden = makeScene(2000 - kVisibleSprites);
    hidden->setPosition(0, -2 * kHeight);
    root->addChild(hidden);
    for (auto _ : state) {
        renderer->renderFrame(*root);
        benchmark::DoNotOptimize(renderer->painter().drawCalls());
    }
    state.counters["drawCalls"] = renderer->painter().drawCalls();
}

// The floor: the same textured quads, positioned by hand once, drawn in a bare loop.
void BM_RawGeometryFrame(benchmark::State& state) {
    auto renderer = makeRenderer();
    auto scene = makeScene(0);
    renderer->drawFrame(*scene);
    SDL_Renderer* sdl = renderer->painter().sdlRenderer();

    struct Quad {
        SDL_Texture* texture;
        SDL_Vertex v[4];
    };
    std::vector<Quad> quads;
    for (const NodePtr& node : scene->children()) {
        TexturePtr texture;
        if (auto* sprite = dynamic_cast<Sprite*>(node.get())) {
            texture = sprite->texture();
        } else if (auto* label = dynamic_cast<Label*>(node.get())) {
            texture = label->picture();
        }
        const Affine world = node->nodeToWorldTransform();
        const Size size = node->contentSize();
        const Vec2 corners[4] = {world.apply({0, size.height}),
                                 world.apply({size.width, size.height}),
                                 world.apply({size.width, 0}), world.apply({0, 0})};
        const SDL_FPoint uv[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        const SDL_Color color{node->color().r, node->color().g, node->color().b, 255};
        Quad q{texture->sdlTexture(renderer->painter().context()), {}};
        for (int i = 0; i < 4; ++i) {
            q.v[i] = {{corners[i].x, kHeight - corners[i].y}, color, uv[i]};
        }
        quads.push_back(q);
    }
    static const int kIndices[6] = {0, 1, 2, 0, 2, 3};
    for (auto _ : state) {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        for (const Quad& q : quads) {
            SDL_RenderGeometry(sdl, q.texture, q.v, 4, kIndices, 6);
        }
        SDL_RenderFlush(sdl);
    }
    state.counters["drawCalls"] = static_cast<double>(quads.size());
}

// What every frame pays before drawing anything: clearing the screen.
void BM_RawClear(benchmark::State& state) {
    auto renderer = makeRenderer();
    SDL_Renderer* sdl = renderer->painter().sdlRenderer();
    for (auto _ : state) {
        SDL_SetRenderDrawColor(sdl, 0, 0, 0, 255);
        SDL_RenderClear(sdl);
        SDL_RenderFlush(sdl);
    }
}

BENCHMARK(BM_RawClear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RawGeometryFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrame200)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineFrame2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineTraversalAllCulled)->Unit(benchmark::kMicrosecond);

// Prints the ratios of the runs above once they are all measured.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(::isatty(1) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions the median stands for the benchmark; noise on a shared
            // machine skews the mean.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                // Every benchmark here reports in microseconds.
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double raw = times_["BM_RawGeometryFrame"];
        const double e200 = times_["BM_EngineFrame200"];
        const double e2000 = times_["BM_EngineFrame2000"];
        if (raw > 0 && e200 > 0) {
            std::printf("engine / raw (200 sprites + 50 labels): %.3f\n", e200 / raw);
        }
        const double clear = times_["BM_RawClear"];
        const double culled = times_["BM_EngineTraversalAllCulled"];
        if (clear > 0 && culled > 0) {
            std::printf("traversal of 2,050 culled nodes beyond the clear: %.0f us\n",
                        culled - clear);
        }
        if (e200 > 0 && e2000 > 0) {
            std::printf("2,000 sprites (200 visible) / 200 sprites: %.3f\n", e2000 / e200);
        }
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
