#pragma once

// The full-turn states on the emulated instrument: the coupled camera and control unit behind the
// optical bench (small holograms, a turn of 30 of them at 100 frames per second, short arm
// time-outs), the calibration hardware over them, and a machine of the test's own that enters the
// state under test on go() and leaves it when it finishes. Everything runs on the test's thread,
// which is the devices' thread.

#include <devices/testing/EmulatedInstrumentFixture.h>

#include <devices/state/HardwareAbstraction.h>

#include <algochain/testing/GpuFixture.h>
#include <zvtools/TState.h>

#include <QAbstractState>
#include <QObject>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::devices::test {

/// The machine's way into the state under test.
class Trigger : public QObject
{
    Q_OBJECT
signals:
    void go();
};

/// The object names of the states entered below a root, in order.
class EntryLog
{
public:
    /// Follows root's descendants that exist now, or its children only.
    explicit EntryLog(const QObject& root, bool childrenOnly = false);
    const std::vector<std::string>& entries() const { return m_entries; }
    int count(const std::string& name) const;
    void clear() { m_entries.clear(); }

private:
    std::vector<std::string> m_entries;
};

class FullTurnBench : public zv::test::GpuFixture
{
protected:
    static constexpr int side = 64;
    static constexpr int turn = 30;
    static constexpr int armToPositionTimeoutMs = 300;

    void SetUp() override;
    void TearDown() override;

    /// Wires state, a child of machine, to the machine's initial state "idle": go() enters it,
    /// its end returns to "idle". Starts the machine.
    void host(QState& state);
    /// Enters the state under test and waits until it has finished (false after timeout).
    bool runOnce(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    /// The unit's accepted lines since the last clear, without the keep-alive pings.
    std::vector<std::string> received();
    /// The images of turns recorded turns: an image and the unit's pass report reach this thread
    /// from different threads, so the images near a pass may land on either side of it; on a
    /// loaded machine a late report moves several (7 seen at 100 frames per second). Half a turn
    /// of slack still tells one turn from none or two; which images a pass lets through is checked
    /// exactly against the reports seen at each image.
    static void expectTurns(int images, int turns);
    /// How many received lines begin with prefix.
    static int countPrefix(const std::vector<std::string>& lines, const std::string& prefix);

    std::unique_ptr<EmulatedInstrument> instrument;
    std::shared_ptr<state::HardwareAbstraction> hardware;
    /// Every image the hardware delivered and every full turn it reported.
    std::atomic<int> hardwareImages{0};
    std::atomic<int> fullTurns{0};
    std::vector<ZVError> lost;
    std::unique_ptr<TraceableStateMachine> machine;
    Trigger trigger;
    QState* idle = nullptr;
    int finishedRuns = 0;
};

} // namespace zv::devices::test
