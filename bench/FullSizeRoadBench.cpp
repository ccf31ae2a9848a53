// The road a user waits for at the product's own sizes: the run command's acquisition from Python
// (scripts/emulated_acquisition.py, the whole system on the emulated instrument and its optical
// bench) at the application configuration's defaults (1024 x 1024 holograms, regularised volumes
// of 96 x 512 x 512, its own regularisation) off the dish's centre, run as a child process, against
// the floor of its work measured in the same run:
// - the volume generator's floor with the unwrapping (GeneratorFloors.h) at the holograms the run
//   reconstructed: FFTW's transforms, the bytes at the triad's bandwidth, every hologram's map
//   unwrapped at one map's single-threaded time spread over every core;
// - the regularisation's iterations that the run ran (the chain's own trace lines) times an
//   iteration's floor: its two 512 x 512 transforms over the planes it runs on (the volume's 96, or
//   the deeper grid the generator logs) at FFTW's plan and its element-wise bytes at the triad's
//   bandwidth;
// - the archive's write floor: the volume serialised as the archive stores it (16-bit TIFF) and
//   written straight through a fresh zip accessor, as the archive's write bench takes its floor.
// The road's time is the run's own, read from its log: from the first hologram's arrival at the
// hologram-to-volume pipeline to the stored volume's file written into the location's .vol. The
// child's peak resident memory is printed beside it (wait4's ru_maxrss), and its resident memory is
// sampled while it runs (/proc/<pid>/status).
// The second case is a time-lapse of 10 time points at the shortest period the instrument takes for
// refractive index alone at one location (the instrument's cycle estimate): each volume's wait from
// its first hologram to its stored file against the period (a stack the pipeline gives up while it
// is busy is stored as holograms for the offline reconstruction after the run: no volume live), and
// the resident memory at each time point's first hologram from the third on.
// The runs share their user folders (under <temp>/full_size_road_bench_<pid>/, with the runs' logs):
// the first starts without FFT wisdom, so the transforms it meets first are measured in the
// background while it runs; the time-lapse finds what the first left, as a user's next run does,
// and the planner measures on beside its reconstructions what the first had no time for. The
// time-lapse runs a second time on what the first left, as a user's later runs do. Each says how
// many times the planner saved new plans while its volumes were being made. Last, the one time
// point runs again on what the time-lapses left: the road of a user's later run, whose transforms
// run on the plans the floors are measured with.
// One full-size run takes some 4.8 GB: the cases run one after the other, the floors after both.
// The machine's load (1-minute average) is printed at the start and at the end. Run with
// OMP_WAIT_POLICY=passive; --benchmark_filter=Road runs the one time point without the time-lapse.
// A third case runs the same road at the bench's short values, for the figures beside the full-size
// ones (no floor: the floors are the product's sizes').

#include "BandwidthFloor.h"
#include "BenchFolder.h"
#include "GeneratorFloors.h"

#include <acquisition/acquisition_utils.h>
#include <cuda/Cuda.h>
#include <definitions/ZvModel.h>
#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/acquisition/GridScan.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/CoordinateSystem.h>
#include <definitions/stage/LocationList.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/RIVol.h>
#include <storage/accessors/EventNotifier.h>
#include <storage/accessors/ZipAccessor.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace floors = zv::bench::floors;
using Clock = std::chrono::steady_clock;

/// A field of the dish's own cells off its centre, where the 1024-pixel calibration converges.
constexpr const char* PLACE = "213,-131";
constexpr int TIME_POINTS = 10;
/// The growth of resident memory the time-lapse may show from its third time point on.
constexpr double FLAT = 0.05;
constexpr int ROUNDS = 3;

/// What the run's log tells of one volume.
struct Volume
{
    double firstHologram = -1; // seconds of the day's clock, as the log writes them
    double generatorStart = -1;
    double generatorEnd = -1;
    double stored = -1;
    int holograms = 0;
    int iterations = 0;
    long residentKb = -1; // the child's resident memory when its first hologram came
};

struct Run
{
    bool done = false;
    std::string error;
    /// By time point (cycle).
    std::map<int, Volume> volumes;
    long peakKb = 0;
    double period = 0;
    int plannerSaves = 0; // FFT wisdom saved from the first volume's first hologram to the last stored
    double wall = 0;
    int gridPlanes = 0; // the planes the generator regularises on, as it logs them

    int holograms() const { return volumes.empty() ? 0 : volumes.begin()->second.holograms; }
};

struct Figures
{
    Run road;
    Run settledRoad;
    Run shortRoad;
    Run lapse;
    Run settledLapse;
    double unwrapPerMap = -1;
    double regularisationFftw = -1;
    double writeFloor = -1;
    std::size_t writeBytes = 0;
    double loadAtStart = -1;
};

Figures& figures()
{
    static Figures f;
    return f;
}

double load()
{
    double averages[1] = {-1};
    return getloadavg(averages, 1) == 1 ? averages[0] : -1;
}

/// "[2027-01-03 17:41:14.888789] ..." as seconds since the epoch, the log's clock taken as UTC
/// (only differences are used).
std::optional<double> stamp(const std::string& line)
{
    std::tm when{};
    double fraction = 0;
    int microseconds = 0;
    if (std::sscanf(line.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour,
                    &when.tm_min, &when.tm_sec, &microseconds)
        != 7)
        return std::nullopt;
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    fraction = microseconds * 1e-6;
    return static_cast<double>(timegm(&when)) + fraction;
}

/// The child's resident memory (VmRSS) in kB, or -1.
long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Sample
{
    double at; // seconds since the epoch
    long kb;
};

/// The child's resident memory at the first sample at or after at, or -1.
long residentAt(const std::vector<Sample>& samples, double at)
{
    for (const Sample& sample : samples)
        if (sample.at >= at)
            return sample.kb;
    return -1;
}

/// The volumes of the run's log, by time point: each from its stack's first hologram to its stored
/// file (the file of the frame of its time written into the location's .vol after the pipeline
/// reported the volume). A time point whose stack the pipeline gave up (stored as holograms, for
/// the offline reconstruction after the run) has no stored volume.
void readLog(const fs::path& file, const std::vector<Sample>& samples, Run& run)
{
    std::ifstream in(file);
    std::map<int, Volume>& volumes = run.volumes;
    std::vector<double> saves; // the FFT wisdom's saves (not its timings')
    std::map<long, int> ready; // whole seconds of the frame's time -> time point, reported, not yet stored
    int current = -1;          // the time point the generator is on
    static const std::regex cycle("timepoint=([0-9]+)s.*cycle_number=([0-9]+)");
    static const std::regex start("Starting VolumeGenerator/Reconstruction \\(Cycle=([0-9]+)");
    static const std::regex selected("Number of selected holograms is ([0-9]+)");
    static const std::regex iteration("regularization iteration #([0-9]+)");
    static const std::regex wrote(" Wrote ([0-9]+)/[^ ]+\\.tiff into [^ ]+\\.vol \\(");
    static const std::regex grid("Regularisation enabled in VolumeGenerator, on a grid of ([0-9]+) planes");
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        const auto at = stamp(line);
        if (!at)
            continue;
        if (std::regex_search(line, match, grid)) {
            run.gridPlanes = std::stoi(match[1]);
        } else if (line.find("FFT wisdom saved to") != std::string::npos
                   && line.find("-timings.wisdom") == std::string::npos) {
            saves.push_back(*at);
        } else if (line.find("First hologram of a stack:") != std::string::npos
                   && std::regex_search(line, match, cycle)) {
            Volume& volume = volumes[std::stoi(match[2])];
            volume.firstHologram = *at;
            volume.residentKb = residentAt(samples, *at);
        } else if (std::regex_search(line, match, start)) {
            current = std::stoi(match[1]);
            volumes[current].generatorStart = *at;
        } else if (current >= 0 && std::regex_search(line, match, selected)) {
            volumes[current].holograms = std::stoi(match[1]);
        } else if (current >= 0 && std::regex_search(line, match, iteration)) {
            volumes[current].iterations = std::max(volumes[current].iterations, std::stoi(match[1]) + 1);
        } else if (current >= 0 && line.find("Ending VolumeGenerator/Reconstruction") != std::string::npos) {
            volumes[current].generatorEnd = *at;
        } else if (line.find("RIVol ready:") != std::string::npos && std::regex_search(line, match, cycle)) {
            ready[std::stol(match[1])] = std::stoi(match[2]);
        } else if (std::regex_search(line, match, wrote)) {
            // The frame's folder is its time in milliseconds; the annotations give whole seconds.
            const auto found = ready.find(std::stol(match[1]) / 1000);
            if (found != ready.end()) {
                volumes[found->second].stored = *at;
                ready.erase(found);
            }
        }
    }
    double first = 1e300;
    double last = -1;
    for (const auto& [point, volume] : volumes) {
        if (volume.firstHologram >= 0)
            first = std::min(first, volume.firstHologram);
        last = std::max(last, volume.stored);
    }
    run.plannerSaves = static_cast<int>(
        std::count_if(saves.begin(), saves.end(), [&](double at) { return at >= first && at <= last; }));
}

/// The run command's script with the given options into a fresh folder, with user folders as the
/// run command makes them; the log's volumes, the child's peak memory.
Run runScript(const std::string& name, const std::vector<std::string>& options, double period)
{
    Run run;
    run.period = period;
    const fs::path out = zv::bench::scratchFolder("full_size_road_bench_") / name;
    fs::remove_all(out);
    // The user folders of the whole program: the second run finds the FFT wisdom the first left, as
    // a user's run finds the one before's.
    const fs::path home = zv::bench::scratchFolder("full_size_road_bench_") / "home";
    for (const char* sub : {"config", "data", "cache", "state", "runtime", "public"})
        fs::create_directories(home / sub);
    fs::permissions(home / "runtime", fs::perms::owner_all);
    // The chain's iterations are logged at trace: the levels are set before the script starts.
    const std::string prelude = "import runpy, sys, LoggingPy\n"
                                "LoggingPy.load_levels_from_string('Algochain=0')\n"
                                "sys.argv = sys.argv[1:]\n"
                                "runpy.run_path(sys.argv[0], run_name='__main__')\n";
    std::vector<std::string> arguments{ZV_PYTHON, "-c", prelude, ZV_SCRIPT, "--out", out.string(), "--place", PLACE};
    arguments.insert(arguments.end(), options.begin(), options.end());
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        static const std::vector<std::string> replaced{"PYTHONPATH=", "HOME=", "XDG_",
                                                       "ZV_PUBLIC_DIR=", "OMP_WAIT_POLICY="};
        if (std::none_of(replaced.begin(), replaced.end(),
                         [&](const std::string& p) { return entry.rfind(p, 0) == 0; }))
            environment.push_back(entry);
    }
    environment.push_back(std::string("PYTHONPATH=") + ZV_MODULES);
    environment.push_back("OMP_WAIT_POLICY=passive");
    environment.push_back("HOME=" + home.string());
    for (const auto& [name, sub] : std::vector<std::pair<std::string, std::string>>{{"XDG_CONFIG_HOME", "config"},
                                                                                    {"XDG_DATA_HOME", "data"},
                                                                                    {"XDG_CACHE_HOME", "cache"},
                                                                                    {"XDG_STATE_HOME", "state"},
                                                                                    {"XDG_RUNTIME_DIR", "runtime"},
                                                                                    {"ZV_PUBLIC_DIR", "public"}})
        environment.push_back(name + "=" + (home / sub).string());
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const auto started = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, ZV_PYTHON, nullptr, nullptr, argv.data(), envp.data()) != 0) {
        run.error = "the script could not be started";
        return run;
    }
    std::vector<Sample> samples;
    rusage usage{};
    int status = 0;
    for (;;) {
        const pid_t ended = wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid)
            break;
        const long kb = residentKb(pid);
        if (kb > 0)
            samples.push_back(
                {std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(), kb});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    run.wall = std::chrono::duration<double>(Clock::now() - started).count();
    run.peakKb = usage.ru_maxrss;
    readLog(out / "run.log", samples, run);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        run.error = "the script ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                    + " (log " + (out / "run.log").string() + ")";
    else if (run.volumes.empty() || run.volumes.begin()->second.stored < 0)
        run.error = "the log tells no stored volume (" + (out / "run.log").string() + ")";
    run.done = run.error.empty();
    // The run's log stays for a look at where the time went; its archive goes.
    if (run.done) {
        fs::copy_file(out / "run.log", out.string() + ".log", fs::copy_options::overwrite_existing);
        fs::remove_all(out);
        std::printf("The run's log: %s.log\n", out.c_str());
    }
    return run;
}

/// The instrument's own estimate of one further cycle of refractive index alone at one location
/// of the 35 mm dish: the shortest period a time-lapse of the kind can keep, in seconds.
double shortestPeriod()
{
    const zv::stage::WellplateCatalogue catalogue((zv::CoordinateSystem()));
    const zv::WellPlate& dish = catalogue.at(zv::stage::WellplateCatalogue::model1Dish);
    const zv::Location location(zv::WellAddress(0, 0, ""), zv::Position(), 0, "location", "Location");
    const zv::acquisition::ParametrizedAreaList areas(zv::acquisition::ParametrizedArea(
        "Dish", zv::acquisition::GridScan(), 1, zv::FluoParametersList(), zv::WellAddress(0, 0, ""),
        zv::WellAddress(0, 0, ""), zv::acquisition::ParametrizedArea::UserAnnotations()));
    const zv::AcquisitionSettings settings(zv::AcquisitionSettings::Seconds(0.0), TIME_POINTS, -1, "No medium",
                                           zv::RIType(1.337), false, boost::filesystem::path("/tmp/estimate.xvol"),
                                           zv::LocationList(location), dish, false, areas);
    return zv::acquisition::estimatedDuration(settings, zv::ZvModel::ZVK2).cycleDuration.count() / 1000.0;
}

void report(benchmark::State& state, const Run& run)
{
    if (!run.done) {
        state.SkipWithError(run.error.c_str());
        return;
    }
    double slowest = 0;
    for (const auto& [point, volume] : run.volumes)
        if (volume.stored >= 0 && volume.firstHologram >= 0)
            slowest = std::max(slowest, volume.stored - volume.firstHologram);
    const Volume& last = run.volumes.rbegin()->second;
    state.SetIterationTime(slowest);
    state.counters["holograms"] = run.holograms();
    state.counters["iterations"] = last.iterations;
    state.counters["peak_GB"] = run.peakKb / 1048576.0;
}

void BM_FullSizeRoad(benchmark::State& state)
{
    for (auto _ : state) {
        figures().road = runScript("road", {"--full-size"}, 0.0);
        report(state, figures().road);
    }
}

/// The one time point again, after the time-lapses.
void BM_FullSizeRoadAgain(benchmark::State& state)
{
    for (auto _ : state) {
        figures().settledRoad = runScript("road-again", {"--full-size"}, 0.0);
        report(state, figures().settledRoad);
    }
}

/// The same road at the bench's short values (256 x 256 holograms, regularised volumes of 96 x 64
/// x 64), for the figures beside the full-size ones.
void BM_ShortValuesRoad(benchmark::State& state)
{
    for (auto _ : state) {
        figures().shortRoad = runScript("short-road", {}, 0.0);
        report(state, figures().shortRoad);
    }
}

void timeLapse(benchmark::State& state, const std::string& name, Run& into)
{
    const double period = std::ceil(shortestPeriod() * 10.0) / 10.0;
    if (!(period > 0)) {
        state.SkipWithError("the instrument gives no cycle estimate for the dish");
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%g", period);
    for (auto _ : state) {
        into = runScript(name, {"--full-size", "--time-points", std::to_string(TIME_POINTS), "--period", text}, period);
        report(state, into);
    }
}

void BM_FullSizeTimeLapse(benchmark::State& state)
{
    timeLapse(state, "time-lapse", figures().lapse);
}

/// The time-lapse again, on the FFT wisdom the first left.
void BM_FullSizeTimeLapseAgain(benchmark::State& state)
{
    timeLapse(state, "time-lapse-again", figures().settledLapse);
}

/// The holograms of the full-size runs' first volume (30 when neither ran).
int reconstructedHolograms()
{
    const Figures& f = figures();
    return f.road.holograms() > 0 ? f.road.holograms() : f.lapse.holograms() > 0 ? f.lapse.holograms() : 30;
}

void BM_RoadTriadFloor(benchmark::State& state)
{
    zv::bench::triad(state, floors::VOXELS);
}

/// The generator's transforms at the holograms the full-size runs reconstructed.
void BM_RoadGeneratorFftwFloor(benchmark::State& state)
{
    const int holograms = reconstructedHolograms();
    floors::generatorFftw(state, holograms);
    state.counters["holograms"] = holograms;
}

void BM_RoadUnwrapOneMap(benchmark::State& state)
{
    figures().unwrapPerMap = floors::unwrapOneMap(state);
}

/// The planes the full-size runs regularised on (the volume's own unless the generator said a
/// deeper grid), for an iteration's floor.
int regularisedPlanes()
{
    const int planes = std::max(figures().road.gridPlanes, figures().lapse.gridPlanes);
    return planes > 0 ? planes : floors::DEPTH;
}

void BM_RoadRegularisationFftwFloor(benchmark::State& state)
{
    figures().regularisationFftw = floors::regularisationFftw(state, ROUNDS, regularisedPlanes());
}

/// A 96 x 512 x 512 volume of cell-like indices serialised as the archive stores it and written
/// through a fresh zip accessor, median of ROUNDS.
void BM_RoadVolumeWriteFloor(benchmark::State& state)
{
    const std::array<int, 3> dims{floors::DEPTH, floors::FIELD, floors::FIELD};
    auto data = std::make_unique<float[]>(floors::VOXELS);
    for (std::size_t i = 0; i < floors::VOXELS; ++i)
        data[i] = 1.337f
                  + 0.03f * std::sin(0.0007f * static_cast<float>(i % 262144))
                        * std::cos(0.05f * static_cast<float>(i / 262144));
    const zv::annotations::Annotations base(
        zv::annotations::Annotations::Seconds(0.0),
        zv::Location(zv::WellAddress(0, 0, "A1"), zv::Position(), 0, "location", "Location"), -1, 0);
    zv::annotations::RIVol record(
        zv::annotations::RIVol::VoxelSize(zv::Distance(3.7e-7), zv::Distance(2e-7), zv::Distance(2e-7)), floors::DEPTH,
        "water", zv::RIType(1.337), zv::RIType(1.30), zv::RIType(1.40), false, false, 30, 100.0, base);
    const zv::framedata::RIVol volume(dims, std::move(data), record);
    const fs::path folder = zv::bench::scratchFolder("full_size_road_bench_");
    std::vector<double> times;
    for (auto _ : state) {
        for (int r = 0; r < ROUNDS; ++r) {
            const fs::path file = folder / "floor.vol";
            fs::remove_all(file);
            zv::storage::EventNotifier notifier;
            zv::storage::open_mode mode = zv::storage::CREATE;
            zv::storage::ZipAccessor store(file.string(), mode, &notifier);
            store.open(mode);
            const auto start = Clock::now();
            QByteArray bytes = volume.serialize(SerializeFormat::TIFF16);
            figures().writeBytes = static_cast<std::size_t>(bytes.size());
            store.writeFile(std::move(bytes), "0000000000/volume.tiff");
            times.push_back(floors::secondsSince(start));
            store.close();
            fs::remove_all(file);
        }
        state.SetIterationTime(floors::medianOf(times));
    }
    figures().writeFloor = floors::medianOf(times);
}

/// A one time point's line: its wait from the first hologram to the stored volume, its parts, and
/// its floor.
void printRoad(const char* label, const Run& run, const std::function<double(const Volume&)>& floorOf,
               const std::function<double(int)>& generatorFloor, double iterationFloor, double writeFloor)
{
    if (!run.done) {
        if (!run.error.empty())
            std::printf("%s: not measured: %s\n", label, run.error.c_str());
        return;
    }
    const Volume& v = run.volumes.begin()->second;
    const double measured = v.stored - v.firstHologram;
    const double floor = floorOf(v);
    std::printf("%s: %.2f s from the first hologram to the stored volume (holograms %.2f s, generator %.2f s, "
                "storing %.2f s); floor %.2f s (generator %.3f s, %d iterations x %.4f s, write %.3f s); measured "
                "/ floor %.2f; peak resident memory %.2f GB\n",
                label, measured, v.generatorStart - v.firstHologram, v.generatorEnd - v.generatorStart,
                v.stored - v.generatorEnd, floor, generatorFloor(v.holograms), v.iterations, iterationFloor, writeFloor,
                measured / floor, run.peakKb / 1048576.0);
}

/// A time-lapse's lines: every time point's wait against the period and its floor, and the
/// resident memory at each time point's first hologram from the third on.
void printLapse(const char* label, const Run& run, const std::function<double(const Volume&)>& floorOf)
{
    if (!run.done) {
        if (!run.error.empty())
            std::printf("%s: not measured: %s\n", label, run.error.c_str());
        return;
    }
    // Every time point's wait, and the resident memory at each time point's first hologram
    // from the third on.
    double fastest = 1e300;
    double slowest = 0;
    double floorSum = 0;
    double waitSum = 0;
    int stored = 0;
    int late = 0;
    long third = -1;
    long highest = 0;
    for (int point = 0; point < TIME_POINTS; ++point) {
        const auto found = run.volumes.find(point);
        const Volume* v = found == run.volumes.end() ? nullptr : &found->second;
        if (v && point == 2)
            third = v->residentKb;
        if (v && point >= 2)
            highest = std::max(highest, v->residentKb);
        if (!v || v->stored < 0 || v->firstHologram < 0) {
            ++late;
            continue;
        }
        const double wait = v->stored - v->firstHologram;
        fastest = std::min(fastest, wait);
        slowest = std::max(slowest, wait);
        late += wait > run.period ? 1 : 0;
        waitSum += wait;
        floorSum += floorOf(*v);
        ++stored;
    }
    std::printf("%s, %d time points %.1f s apart: %d volumes stored live, %.2f s to %.2f s after their first "
                "hologram; %d time points later than a period or not stored live; mean measured / floor "
                "%.2f; peak resident memory %.2f GB; the FFT planner saved new plans %d times meanwhile\n",
                label, TIME_POINTS, run.period, stored, stored > 0 ? fastest : 0.0, slowest, late,
                floorSum > 0 ? waitSum / floorSum : 0.0, run.peakKb / 1048576.0, run.plannerSaves);
    std::printf("%s, resident memory at each first hologram (GB):", label);
    for (const auto& [point, v] : run.volumes)
        std::printf(" %.2f", v.residentKb / 1048576.0);
    std::printf("\n");
    if (third > 0) {
        const double growth = static_cast<double>(highest) / static_cast<double>(third) - 1;
        std::printf("%s, resident memory at each first hologram from the third time point: %.2f GB, "
                    "highest %.2f GB; growth %.1f %% (%s %.0f %%)\n",
                    label, third / 1048576.0, highest / 1048576.0, 100 * growth, growth < FLAT ? "below" : "NOT below",
                    100 * FLAT);
    }
}

class RoadReporter : public zv::bench::FloorReporter
{
public:
    void Finalize() override
    {
        FloorReporter::Finalize();
        const Figures& f = figures();
        const auto fftw = secondsOf("BM_RoadGeneratorFftwFloor");
        const auto triad = bandwidthOf("BM_RoadTriadFloor");
        std::printf("\nMachine load (1-minute average): %.1f at the start, %.1f at the end, on %d hardware threads\n",
                    f.loadAtStart, load(), zv::bench::hardwareThreads());
        if (f.shortRoad.done) {
            const Volume& v = f.shortRoad.volumes.begin()->second;
            std::printf("Short-value road, one time point: %.2f s from the first hologram to the stored volume "
                        "(%d holograms, %d iterations); peak resident memory %.2f GB\n",
                        v.stored - v.firstHologram, v.holograms, v.iterations, f.shortRoad.peakKb / 1048576.0);
        } else if (!f.shortRoad.error.empty()) {
            std::printf("Short-value road, one time point: not measured: %s\n", f.shortRoad.error.c_str());
        }
        if (!fftw || !triad || f.unwrapPerMap <= 0 || f.regularisationFftw <= 0 || f.writeFloor <= 0)
            return;
        const int cores = zv::bench::hardwareThreads();
        const auto generatorFloor = [&](int holograms) {
            return *fftw + floors::roadBytes(holograms) / *triad + holograms * f.unwrapPerMap / cores;
        };
        const int holograms = reconstructedHolograms();
        const double iterationFloor =
            f.regularisationFftw
            + floors::ITERATION_BYTES_PER_VOXEL * floors::VOXELS * regularisedPlanes() / floors::DEPTH / *triad;
        std::printf("Floors: generator %.3f s with the unwrapping (%d holograms); regularisation iteration %.4f s "
                    "on %d planes (FFTW %.4f s + bytes %.4f s); archive write %.3f s (%.0f MB)\n",
                    generatorFloor(holograms), holograms, iterationFloor, regularisedPlanes(), f.regularisationFftw,
                    iterationFloor - f.regularisationFftw, f.writeFloor, f.writeBytes / 1e6);
        const auto floorOf = [&](const Volume& v) {
            return generatorFloor(v.holograms) + v.iterations * iterationFloor + f.writeFloor;
        };
        printRoad("Full-size road, one time point", f.road, floorOf, generatorFloor, iterationFloor, f.writeFloor);
        printRoad("Full-size road again, one time point", f.settledRoad, floorOf, generatorFloor, iterationFloor,
                  f.writeFloor);
        printLapse("Full-size time-lapse", f.lapse, floorOf);
        printLapse("Full-size time-lapse again", f.settledLapse, floorOf);
    }
};

} // namespace

BENCHMARK(BM_FullSizeRoad)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_ShortValuesRoad)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FullSizeTimeLapse)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FullSizeTimeLapseAgain)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_FullSizeRoadAgain)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RoadTriadFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoadGeneratorFftwFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RoadUnwrapOneMap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RoadRegularisationFftwFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_RoadVolumeWriteFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

int main(int argc, char** argv)
{
    figures().loadAtStart = load();
    zv::Cuda::init();
    benchmark::Initialize(&argc, argv);
    RoadReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
