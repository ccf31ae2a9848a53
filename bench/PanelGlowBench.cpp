// One fading step of the stain definition panel's glow (the stored points drawn again, then the
// fade mask) with 10^3 and 10^4 glow points, as a fraction of the 50 ms period between two steps:
// the step must take well under its period. Needs an X display.

#include <sarnikui/widgets/QInteractivePanelView.h>

#include <QApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

void BM_FadeGlowStep(benchmark::State& state)
{
    zv::sarnikui::QInteractivePanelView view;
    view.resize(640, 640);
    view.setRIRange(1.33, 1.43);
    view.setGradientRange(0.0, 0.3);
    view.startStaining(0, "Cell", Qt::red);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> ri(1.33f, 1.43f);
    std::uniform_real_distribution<float> gradient(0.0f, 0.2f);
    zv::sarnikui::QInteractivePanelView::Points points;
    for (int i = 0; i < state.range(0); ++i)
        points.emplace_back(ri(random), gradient(random));
    view.setGlowPoints(points);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        view.fadeGlow();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    view.stopStaining();
    // The mean step over its 50 ms period.
    state.counters["of_period"] = benchmark::Counter(seconds / 0.050, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FadeGlowStep)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "%s: needs an X display (DISPLAY is unset)\n", argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
