// One frame of the scene core for many animated nodes: the cost per node must stay flat as
// the count grows, and nodes that do nothing must cost nothing. Both claims are printed as
// ratios of runs measured together: 10,000 animated nodes against 1,000 (10 when the cost
// per node is flat), and 1,000 animated among 9,000 idle ones against 1,000 alone (1 when
// the idle ones cost nothing).
#include <benchmark/benchmark.h>

#include "bench/RatioReporter.h"

#include "platform/scene/Actions.h"
#include "platform/scene/Director.h"

namespace pelora {
namespace {

// Long enough that no action ends while the benchmark runs.
constexpr float kForever = 1e6f;

void populate(Scene& scene, int animated, int idle) {
    for (int i = 0; i < animated; ++i) {
        NodePtr n = Node::create();
        n->setPosition(float(i % 750), float(i % 1334));
        scene.addChild(n);
        n->runAction(MoveBy::create(kForever, {1e6f, 0}));
        n->runAction(FadeTo::create(kForever, 0));
    }
    for (int i = 0; i < idle; ++i)
        scene.addChild(Node::create());
}

void runFrames(benchmark::State& state, int animated, int idle) {
    Director director;
    director.runWithScene(Scene::create());
    populate(*director.runningScene(), animated, idle);
    director.tick(1.0 / 60);  // first frame after the actions started
    for (auto _ : state)
        director.tick(1.0 / 60);
    state.counters["per_node"] = benchmark::Counter(
        animated, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A move and a fade on every node.
void BM_FrameMoveAndFade(benchmark::State& state) {
    runFrames(state, static_cast<int>(state.range(0)), 0);
}
BENCHMARK(BM_FrameMoveAndFade)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// 1,000 animated among 10,000 nodes: should cost what 1,000 alone cost.
void BM_FrameMoveAndFadeAmongIdle(benchmark::State& state) {
    runFrames(state, 1000, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_FrameMoveAndFadeAmongIdle)->Arg(9000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pelora

int main(int argc, char** argv) {
    return pelora::bench::runWithRatios(
        argc, argv,
        {{"10,000 animated nodes / 1,000 (flat per node: 10)", "BM_FrameMoveAndFade/10000",
          "BM_FrameMoveAndFade/1000"},
         {"1,000 animated among 9,000 idle / 1,000 alone (idle cost nothing: 1)",
          "BM_FrameMoveAndFadeAmongIdle/9000", "BM_FrameMoveAndFade/1000"}});
}
