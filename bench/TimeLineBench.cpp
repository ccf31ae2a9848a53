// The acquisition time line, each step set against building a std::map of the same frame times
// (the floor, timed in the same iterations):
// - onFramesChanged with 10^3, 10^4 and 10^5 frame descriptions (the list passed by reference; a
//   queued connection makes its one copy before), every other frame with two fluorescence
//   channels;
// - one paint of the tick strip with 10^3 frames in view (RI icons and two dot rows).
// Counter ratio_to_map: own time over the floor's. Needs a Qt platform (DISPLAY or
// QT_QPA_PLATFORM=offscreen).

#include <sarnikui/widgets/FrameMarks.h>
#include <sarnikui/widgets/QITimeLine.h>
#include <sarnikui/widgets/QTickLine.h>

#include <storage/vol_files/index/FrameDescription.h>
#include <storage/vol_files/index/FramesContentMap.h>

#include <QApplication>
#include <QImage>
#include <QMap>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::int64_t> frameTimes(std::int64_t count)
{
    std::vector<std::int64_t> times;
    times.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        times.push_back(i * 2000 + (i % 7) * 3); // a time lapse whose steps jitter by milliseconds
    return times;
}

/// The floor: a std::map of the times, built from the time list.
std::size_t buildMap(const std::vector<std::int64_t>& times)
{
    std::map<std::int64_t, bool> map;
    for (const std::int64_t t : times)
        map.emplace_hint(map.end(), t, true);
    return map.size();
}

void BM_OnFramesChanged(benchmark::State& state)
{
    const std::vector<std::int64_t> times = frameTimes(state.range(0));
    zv::storage::FramesContentMap contents;
    for (std::size_t i = 0; i < times.size(); ++i) {
        zv::storage::FrameDescription::FluoChannelList channels;
        if (i % 2 == 0) {
            channels.push_back(zv::SimpleProperty<std::string>("DAPI", "channel", ""));
            channels.push_back(zv::SimpleProperty<std::string>("GFP", "channel", ""));
        }
        contents.push_back(zv::storage::FrameDescription(i % 3 != 1, true, channels, false, i % 5 == 0, times[i]));
    }
    zv::sarnikui::QITimeLine line;
    line.onArchiveLoaded({zv::FluoChannel::DAPI, zv::FluoChannel::GFP});
    double own = 0;
    double floor = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        line.onFramesChanged(contents);
        own += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(buildMap(times));
        floor += secondsSince(start);
    }
    if (line.currentFrames().size() != static_cast<qsizetype>(times.size()))
        state.SkipWithError("frames lost");
    state.counters["ratio_to_map"] = own / floor;
}
BENCHMARK(BM_OnFramesChanged)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TickStripPaint(benchmark::State& state)
{
    const std::vector<std::int64_t> times = frameTimes(1000);
    QMap<std::int64_t, zv::sarnikui::FrameMarks> frames;
    for (std::size_t i = 0; i < times.size(); ++i) {
        zv::sarnikui::FrameMarks marks;
        marks.hasRiVolume = i % 3 != 1;
        marks.riPending = !marks.hasRiVolume;
        marks.riWarning = i % 5 == 0;
        marks.channelsPresent.at(zv::FluoChannel::DAPI) = i % 2 == 0;
        marks.channelsPresent.at(zv::FluoChannel::GFP) = i % 2 == 0;
        frames.insert(times[i], marks);
    }
    std::map<zv::FluoChannel, StainColor> colours;
    for (const zv::FluoChannel channel : zv::getAllFluoChannels())
        colours[channel] = StainColor(zv::fluoChannelColor(channel));
    const std::vector<zv::FluoChannel> channels{zv::FluoChannel::DAPI, zv::FluoChannel::GFP};
    std::int64_t scroll = times.front();
    std::int64_t span = times.back() - times.front();
    std::int64_t cursor = times[500];
    std::int64_t markerA = times[100];
    std::int64_t markerB = times[900];
    zv::sarnikui::QTickLine strip;
    strip.resize(1920, 60);
    strip.attach(&frames, &scroll, &span, &cursor, &markerA, &markerB, &colours, &channels);
    QImage target(strip.size(), QImage::Format_ARGB32_Premultiplied);
    double own = 0;
    double floor = 0;
    for (auto _ : state) {
        target.fill(Qt::black);
        auto start = Clock::now();
        strip.render(&target);
        own += secondsSince(start);
        start = Clock::now();
        benchmark::DoNotOptimize(buildMap(times));
        floor += secondsSince(start);
    }
    state.counters["ratio_to_map"] = own / floor;
}
BENCHMARK(BM_TickStripPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "%s: needs a Qt platform (DISPLAY or QT_QPA_PLATFORM=offscreen)\n", argv[0]);
        return 1;
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
