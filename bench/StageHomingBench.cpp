// The motorised stage from its first connection to the end of one safe move: the full homing on the
// emulated controller (port 99, 1000 mm/s on the steady clock) through the real serial device, its
// worker and its life cycle, then a safe move with a safety margin and overshoot. Every command
// the emulated controller answers waits out its command lag; the wall time is reported as a ratio
// to the sum of those lags (1 would be a driver that adds nothing to the controller's own time;
// the motion itself, about 0.1 s at this speed, runs while the polls wait).

#include <hardware/DeviceLifeCycle.h>
#include <hardware/factory/EmulatedInstrument.h>
#include <hardware/factory/MockStagePortController.h>
#include <hardware/stage/PriorStage.h>
#include <hardware/stage/PriorStageSerial.h>
#include <hardware/testing/EventLoop.h>

#include <zvtools/TState.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace zv::devices;
using namespace std::chrono_literals;

constexpr auto COMMAND_LAG = 2ms;

// Counts the command lines the emulated controller is given.
class CountingStageController : public MockStagePortController
{
public:
    CountingStageController() : MockStagePortController(zv::Distance(1.0), COMMAND_LAG) {}
    int filterCommand(const std::string&) override
    {
        ++commands;
        return 0;
    }
    std::atomic<long> commands{0};
};

double g_wallSeconds = 0;
double g_lagSeconds = 0;
long g_commands = 0;

void BM_HomingAndSafeMove(benchmark::State& state)
{
    // No computer ports: only the emulated controller is found.
    ::setenv("ZV_SERIAL_SYSFS_ROOT", "/nonexistent", 1);
    ::unsetenv("ZV_SERIAL_PORTS");
    double wall = 0;
    long commands = 0;
    for (auto _ : state) {
        auto controller = std::make_shared<CountingStageController>();
        registerMotorisedStageSerialMock(controller);
        const auto start = std::chrono::steady_clock::now();
        {
            auto serial = std::make_unique<PriorStageSerial>();
            zv::TraceableStateMachine machine("machine");
            auto* running = new zv::TraceableState("running", QState::ParallelStates, &machine);
            connectDeviceToStateMachine(*serial, "priorStage", *running);
            machine.setInitialState(running);
            PriorStage stage(std::move(serial));
            int stopped = 0;
            QObject::connect(stage.events(), &MotorisedStageDeviceEvents::movementStopped, stage.events(),
                             [&] { ++stopped; });
            StageConfiguration section;
            section.coordinateSystem = std::make_shared<zv::CoordinateSystem>();
            stage.setConfiguration(section);
            machine.start();
            if (!testing::processEventsUntil([&] { return stage.isReady(); }, 30s)) {
                state.SkipWithError("the stage did not home");
                break;
            }
            const int before = stopped;
            stage.safeMoveAbsolute(zv::Position(zv::Distance(-0.010), zv::Distance(-0.012), zv::Distance(-0.001)),
                                   zv::Distance(100e-6));
            if (!testing::processEventsUntil([&] { return stopped > before; }, 30s)) {
                state.SkipWithError("the safe move did not end");
                break;
            }
            wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            commands += controller->commands;
            machine.stop();
        }
        unregisterAllSerialMocks();
    }
    if (state.iterations() > 0) {
        g_wallSeconds = wall / static_cast<double>(state.iterations());
        g_commands = commands / static_cast<long>(state.iterations());
        g_lagSeconds = static_cast<double>(g_commands) * std::chrono::duration<double>(COMMAND_LAG).count();
        state.counters["commands"] = static_cast<double>(g_commands);
        state.counters["wall_to_lags"] = g_wallSeconds / g_lagSeconds;
    }
}

BENCHMARK(BM_HomingAndSafeMove)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv); // the life cycle and the homing steps run on its loop
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_lagSeconds > 0)
        std::printf("homing + safe move: %.1f ms wall, %ld commands, %.1f ms of command lags, ratio %.3f\n",
                    g_wallSeconds * 1e3, g_commands, g_lagSeconds * 1e3, g_wallSeconds / g_lagSeconds);
    return 0;
}
