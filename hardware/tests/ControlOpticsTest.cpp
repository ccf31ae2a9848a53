/*
 * Drives the laser, arm, mirror and optical-path sub-devices against an emulated control unit and
 * compares the command lines the unit received with the expected ones. The written lines
 * accumulate over a test, so an expected list also shows that refused or repeated calls sent
 * nothing. In the optics fixture, reply handlers carry the unit's reports back into the
 * sub-devices on the device's worker threads. A stop report or a disconnection ends a waiting path
 * move, and a derived fixture swaps in a unit that reports the stop by itself.
 */
#include "ControlUnitTestbed.h"

#include <hardware/Disconnection.h>
#include <hardware/control/ControlReplyHandlers.h>
#include <hardware/control/ZVControlArm.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlLaser.h>
#include <hardware/control/ZVControlMEMS.h>
#include <hardware/control/ZVControlOPD.h>
#include <hardware/testing/EventLoop.h>

#include <testsupport/Expect.h>
#include <testsupport/LogCapture.h>
#include <testsupport/RecordingDelayProvider.h>
#include <zvtools/Exception.h>

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <stdexcept>

namespace zv::devices {
namespace {

using namespace std::chrono_literals;
using testing::ControlUnitTestbed;

// Only std::logic_error and types derived from it are caught. Another exception leaves the helper
// and fails the test, and an action that does not throw gives "no exception", which matches none
// of the expected messages.
std::string logicErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "no exception";
}

class ControlLaser : public ::testing::Test
{
protected:
    ControlLaser()
    {
        m_info.modify([&](ZVControlInfo& info) { info.electronicsRevision = 2; });
        QObject::connect(&m_bed.events(), &ZVControlDeviceEvents::referenceBeamChangeRequested,
                         [this](bool on) { m_beams.push_back(on ? "ref on" : "ref off"); });
        QObject::connect(&m_bed.events(), &ZVControlDeviceEvents::objectBeamChangeRequested,
                         [this](bool on) { m_beams.push_back(on ? "obj on" : "obj off"); });
    }

    ControlUnitTestbed m_bed;
    ZVControlInfoStore m_info;
    // Built from the bed and the info store, so it must stay declared after them: members are
    // initialised in declaration order and destroyed in reverse.
    ZVControlLaser m_laser{m_bed.device(), m_info, m_bed.events()};
    std::vector<std::string> m_beams;
};

// The second setLaser(1) is a repeat and writes nothing, and the unknown type 3 throws before
// writing and leaves 1 selected. The first four calls therefore give two lines.
TEST_F(ControlLaser, SelectionGoesOutOnChangeOnly)
{
    m_laser.setLaser(1);
    m_laser.setLaser(1);
    test::expectLoggedThrow<zv::LogicError>([&] { m_laser.setLaser(3); }, "Unknown laser type: 3");
    EXPECT_EQ(m_laser.laser(), 1);
    m_laser.setLaser(0);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"LSR RI 1", "LSR 0"}));
    m_laser.setLaser(2);
    m_laser.reset();
    EXPECT_EQ(m_laser.laser(), 0);
}

TEST_F(ControlLaser, AfterAResetTheFirstSelectionGoesOutEvenWhenItIsOff)
{
    // A link that dropped while the laser was on comes back with the unit's laser still on: the
    // first "off" after the reset must reach it.
    m_laser.setLaser(1);
    m_laser.reset();
    // The getter already reads 0 after a reset, so comparing with that value alone would swallow
    // this call. The second off is a true repeat and is dropped.
    m_laser.setLaser(0);
    m_laser.setLaser(0);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"LSR RI 1", "LSR 0"}));
    EXPECT_EQ(m_laser.laser(), 0);
}

// The value limit of 255 is checked before the other conditions: the first case also has old
// electronics and no laser, yet must log the value error. The remaining refusals break one
// condition each, which ties a message to its cause. The selected laser carries over from case to
// case, so reordering the table changes the expected lines.
TEST_F(ControlLaser, ResistanceChecksInOrder)
{
    struct Case
    {
        std::string name;
        std::uint64_t value;
        bool temporary;
        int revision;
        int laser;
        std::string logged; // empty: sent
        spdlog::level::level_enum level;
    };
    const std::vector<Case> cases = {
        {"too large first", 300, false, 0, 0, "Value not allowed for laser resistance (DAC): 300", spdlog::level::err},
        {"too large temporary", 256, true, 2, 1, "Value not allowed for temp laser resistance (DAC): 256",
         spdlog::level::err},
        {"old electronics", 100, false, 1, 1, "DAC not implemented for older electronics revisions",
         spdlog::level::warn},
        {"revision 0", 100, true, 0, 1, "DAC not implemented for older electronics revisions", spdlog::level::warn},
        {"laser off", 100, false, 2, 0, "Laser not turned on, DAC value not sent", spdlog::level::warn},
        {"laser off temporary", 100, true, 2, 0, "Laser not turned on, temp DAC value not sent", spdlog::level::warn},
        {"sent", 255, false, 2, 1, "", spdlog::level::off},
        {"sent temporary", 7, true, 2, 1, "", spdlog::level::off},
        {"autofocus laser on", 100, false, 2, 2, "", spdlog::level::off},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_info.modify([&](ZVControlInfo& info) { info.electronicsRevision = c.revision; });
        // Repeats the change-only rule of setLaser: a selection line is expected only when the
        // case needs another laser than the one the case before left on.
        if (c.laser != m_laser.laser()) {
            m_laser.setLaser(c.laser);
            expected.push_back(c.laser == 0 ? "LSR 0" : c.laser == 1 ? "LSR RI 1" : "LSR AF 1");
        }
        const auto before = m_laser.resistance();
        test::LogCapture log;
        if (c.temporary)
            m_laser.setTemporaryResistance(c.value);
        else
            m_laser.setResistance(c.value);
        if (c.logged.empty()) {
            expected.push_back(std::string("LSR RI RES ") + (c.temporary ? "TMP " : "") + "SET "
                               + std::to_string(c.value));
            EXPECT_EQ(m_laser.resistance(), c.value);
        } else {
            EXPECT_TRUE(log.contains(c.logged, c.level));
            EXPECT_EQ(m_laser.resistance(), before);
        }
    }
    EXPECT_EQ(m_bed.written(expected.size()), expected);
    EXPECT_EQ(m_laser.storedResistance(), 100u); // the temporary value is not stored
    EXPECT_EQ(m_laser.resistance(), 100u);
}

TEST_F(ControlLaser, ModulationByRevision)
{
    test::LogCapture log;
    m_info.modify([&](ZVControlInfo& info) { info.electronicsRevision = 1; });
    // 127 is a valid value, so this refusal is due to the revision alone. At revision 2 the limit
    // shows: 128 is logged as an error and leaves the modulation at 0, then 127 is sent.
    m_laser.setModulation(127);
    EXPECT_TRUE(log.contains("Modulation not implemented for older electronics revisions", spdlog::level::warn));
    m_info.modify([&](ZVControlInfo& info) { info.electronicsRevision = 2; });
    m_laser.setModulation(128);
    EXPECT_TRUE(log.contains("Error setting Laser Modulation to 128", spdlog::level::err));
    EXPECT_EQ(m_laser.modulation(), 0u);
    m_laser.setModulation(127);
    EXPECT_EQ(m_laser.modulation(), 127u);
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"LSR RI MOD SET 127"});
}

TEST_F(ControlLaser, AutofocusResistanceNeedsTheAutofocusModel)
{
    m_laser.setLaser(2);
    m_info.modify([&](ZVControlInfo& info) { info.model = ZvModel::ZV09; });
    test::expectLoggedThrow<zv::RuntimeError>([&] { m_laser.setAutofocusResistance(9); },
                                              "Device not compatible for this command.");
    m_info.modify([&](ZVControlInfo& info) { info.model = ZvModel::ZVK2; });
    m_laser.setAutofocusResistance(9);
    EXPECT_EQ(m_laser.autofocusResistance(), 9u);
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"LSR AF 1", "LSR AF RES SET 9"}));
}

TEST_F(ControlLaser, BeamsAreWrittenThenSignalled)
{
    m_laser.setReferenceBeam(true);
    m_laser.setObjectBeam(false);
    EXPECT_EQ(m_beams, (std::vector<std::string>{"ref on", "obj off"}));
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"MEMS BM SET REF", "MEMS BM CLE OBJ"}));
    // With the device not ready the write throws, and because the signal comes after the write, no
    // beam change is announced that the unit never received.
    m_bed.device().readyFlag = false;
    EXPECT_THROW(m_laser.setReferenceBeam(false), Disconnection);
    EXPECT_EQ(m_beams.size(), 2u);
}

// The mirrors and the optical path with plain axis mappings on TM2 to TM4 (the main mirror keeps
// its swapped default) and two path tables.
Configuration opticsConfiguration()
{
    Configuration configuration;
    for (std::size_t id = 1; id <= 3; ++id) {
        configuration.calibration.mems[id].memsSwap = 0;
        configuration.calibration.mems[id].memsSignX = 1;
        configuration.calibration.mems[id].memsSignY = 1;
    }
    // Tables hold raw values; they read back as signed square roots.
    Interpolate2D tm2(1);
    // Position 0 reads back as (10, -20): the root is taken of the magnitude and the sign is put
    // back.
    tm2.addPoint(0, 100, -400);
    tm2.addPoint(100, 400, -1600);
    Interpolate2D tm4(3);
    tm4.addPoint(0, 9, 9);
    configuration.control.linopd.emplace(1, tm2);
    configuration.control.linopd.emplace(3, tm4);
    return configuration;
}

class ControlOptics : public ::testing::Test
{
protected:
    explicit ControlOptics(testing::ControlUnitEmulator::Answer answer = testing::unitAnswers)
        : m_bed(std::move(answer))
    {
        m_bed.device().addHandler(std::make_unique<OPDStopped>(m_opd));
        m_bed.device().addHandler(std::make_unique<MemsFailure>(m_mems));
        m_bed.device().addHandler(std::make_unique<ArmParked>(m_arm));
        m_arm.reset();
    }
    // The device's workers call the handlers of the sub-devices below: they end before those go.
    ~ControlOptics() override { m_bed.device().stop(); }

    // Replaces the default mappings of TM2 to TM4 and supplies the path tables, so tests that
    // check the default mappings must not call it.
    void configure()
    {
        m_opd.configure(opticsConfiguration());
        m_mems.configure(opticsConfiguration());
    }

    // The bed comes first, and so is destroyed last, because the members below are built on its
    // device. m_delays has to precede m_opd, which is given its address.
    ControlUnitTestbed m_bed;
    ZVControlInfoStore m_info;
    ZVControlArm m_arm{m_bed.device(), m_bed.events()};
    ZVControlMEMS m_mems{m_bed.device(), m_info};
    // The mirrors' settling is recorded, not slept.
    zv::test::RecordingDelayProvider m_delays;
    ZVControlOPD m_opd{m_bed.device(), m_mems, m_arm, &m_delays};
};

TEST_F(ControlOptics, AuxiliaryMirrorsAreClampedMappedAndChecked)
{
    m_info.modify([&](ZVControlInfo& info) { info.model = ZvModel::ZV09; });
    // The pair is clamped to (3000, -10), which is what auxiliary() returns. The mapping affects
    // only the written line: x is negated and the axes are swapped, giving -10 -3000. Refused
    // calls write nothing and leave the stored position alone, as (0, 0) for mirror 4 shows.
    m_mems.setAuxiliary(2, {5000, -10}); // default mapping of mirror 2: swapped, x negated
    EXPECT_EQ(m_mems.auxiliary(2), (std::pair<int, int>{3000, -10}));
    for (const unsigned id : {0u, 6u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(logicErrorOf([&] {
                      m_mems.setAuxiliary(id, {1, 1});
                  }),
                  "Asking for unexpected auxiliary MEMS. Try with setMain()?");
    }
    test::expectLoggedThrow<zv::RuntimeError>([&] { m_mems.setAuxiliary(4, {10, 20}); }, "This model has no HWAF");
    EXPECT_EQ(m_mems.auxiliary(4), (std::pair<int, int>{0, 0}));
    m_info.modify([&](ZVControlInfo& info) { info.model = ZvModel::ZVK2; });
    m_mems.setAuxiliary(4, {10, 20}); // default mapping of mirror 4: both signs negated
    EXPECT_EQ(logicErrorOf([&] { m_mems.auxiliary(0); }), "Asking for unexpected auxiliary MEMS. Try with main()?");
    EXPECT_EQ(m_bed.written(2), (std::vector<std::string>{"MEMS AUX 2 -10 -3000", "MEMS AUX 4 -10 -20"}));
    m_mems.reset();
    EXPECT_EQ(m_mems.auxiliary(2), (std::pair<int, int>{0, 0}));
}

TEST_F(ControlOptics, MainMirrorObstructionAndFourier)
{
    // The default mapping swaps the axes, so (0.5, 0.0) is written as 0.00000 0.50000. The Fourier
    // coefficients are swapped too, but the obstructed position is only clamped: (-5000, 7) at
    // index 0 becomes -3000 7 for number 1 on the wire.
    m_mems.setMain({0.5, 0.0}, true);
    m_mems.setMain({-1.25, 2.0}, false);
    EXPECT_EQ(m_mems.main(), (std::pair<double, double>{-1.25, 2.0}));
    m_mems.setObstructedPosition(0, {-5000, 7});
    m_mems.setFourier({0, {1.5}, {-2}, {}, {}});
    m_mems.resetFourier();
    EXPECT_EQ(m_bed.written(5),
              (std::vector<std::string>{"MEMS XY 0.00000 0.50000", "MEMS XY 2.00000 -1.25000", "MEMS OBST 1 -3000 7",
                                        "MEMS FOU 1 -2.00000 1.50000", "MEMS FOU 0"}));
}

TEST_F(ControlOptics, MirrorFailuresAreKeptAndUnknownOnesRaiseFromTheHandler)
{
    test::LogCapture log;
    // Known codes are turned into mirror ids, 114 into 2 and 127 into 0. The unknown 118 comes
    // before the last known one, so once three failures are kept it has already been handled.
    m_bed.unit().say("MEMS err 114: 1, 2, 3");
    m_bed.unit().say("MEMS err 118: 1, 2, 3");
    m_bed.unit().say("MEMS err 114: 4, 5, 6");
    m_bed.unit().say("MEMS err 127: 0, 0, 0");
    ASSERT_TRUE(testing::processEventsUntil([&] { return m_mems.failures().size() == 3; }));
    EXPECT_EQ(m_mems.failures(), (std::vector<int>{2, 2, 0}));
    EXPECT_EQ(m_mems.failures(), (std::vector<int>{2, 2, 0}));
    EXPECT_TRUE(log.contains("Unknown MEMS id (118).", spdlog::level::err));
    // The device goes on.
    EXPECT_TRUE(m_bed.device().isReady());
    m_mems.resetFourier();
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"MEMS FOU 0"});
}

TEST_F(ControlOptics, InterpolatedAuxiliaryPositions)
{
    configure();
    EXPECT_EQ(m_mems.interpolatedAuxiliary(1, 0), (std::pair<int, int>{10, -20}));
    // Raw values are interpolated before the root is taken: halfway between -400 and -1600 lies
    // -1000, whose root is cut to -31. Interpolating the roots -20 and -40 would give -30.
    EXPECT_EQ(m_mems.interpolatedAuxiliary(1, 50), (std::pair<int, int>{15, -31})); // sqrt 250, -sqrt 1000
    EXPECT_THROW(m_mems.interpolatedAuxiliary(2, 0), std::out_of_range);
}

TEST_F(ControlOptics, PathMoveLimits)
{
    configure();
    // The motor position is followed by an x, y pair for TM2, TM3 and TM4. Mirror values up to
    // 4013 are accepted and clamped to 3000, while 4014 refuses the whole move with the same
    // message as too many steps.
    m_opd.moveToPosition({100, 0, 0, 4013, -4013, 0, 0});
    EXPECT_EQ(m_mems.auxiliary(2), (std::pair<int, int>{3000, -3000}));
    EXPECT_EQ(m_opd.position(), 100);
    test::expectLoggedThrow<zv::InvalidArgument>(
        [&] {
            m_opd.moveToPosition({100, 0, 0, 4014, 0, 0, 0});
        },
        "OPD is limited to 650 steps");
    test::expectLoggedThrow<zv::InvalidArgument>(
        [&] {
            m_opd.moveToPosition({651, 0, 0, 0, 0, 0, 0});
        },
        "OPD is limited to 650 steps");
    m_opd.setOrigin(400);
    // The position counts from the origin, so 50 is written as 450, but the tables are looked up
    // at 50. The roots 15.8 and -31.6 are rounded to 16 and -32 here, whereas
    // interpolatedAuxiliary cuts them. TM3 has no table and gets 0 0.
    m_opd.moveToWithMirrors(50);
    EXPECT_EQ(m_opd.position(), 50);
    EXPECT_EQ(m_bed.written(2),
              (std::vector<std::string>{"OPD MV 100 0 0 3000 -3000 0 0 END", "OPD MV 450 16 -32 0 0 3 3 END"}));
}

TEST_F(ControlOptics, PlainMoveBeyondTheLimitOnlyWarnsAndTheWaitTimesOut)
{
    configure();
    test::LogCapture log;
    // Beyond 650 the plain move sends nothing, where moveToPosition throws. As no motor starts, no
    // stop report comes and the wait runs its full three seconds.
    m_opd.moveTo(651);
    EXPECT_TRUE(log.contains("OPD motor is limited to 650 steps", spdlog::level::warn));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_opd.waitForStopped());
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(log.contains("Opd motor wait timeout !", spdlog::level::warn));
    m_opd.moveTo(-20);
    EXPECT_EQ(m_opd.position(), -20);
    EXPECT_EQ(m_bed.written(1), std::vector<std::string>{"MOT HOME 2 -20"});
}

TEST_F(ControlOptics, TrajectoryMovesToTheEntryTheArmSelects)
{
    configure();
    const std::vector<OpdPosition> lut = {{10, 0, 0, 0, 0, 0, 0}, {11, 0, 0, 0, 0, 0, 0}, {12, 0, 0, 0, 0, 0, 0}};
    m_opd.setLut(lut);
    ASSERT_EQ(m_bed.written(1)[0], "OPD LUT SET 10 0 0 0 0 0 0 11 0 0 0 0 0 0 12 0 0 0 0 0 0 END");
    const std::vector<OpdTrajectoryPoint> trajectory = {{200, 1}, {100, 0}, {300, 2}};
    struct Case
    {
        int armAt; // -1: turning freely
        std::string move;
    };
    std::size_t count = 1;
    // The entry chosen is the last one the arm has passed: 250 lies beyond 200 and selects index
    // 1, which is LUT position 11. An arm at 50 is before the first point and wraps round to the
    // last, 300 with index 2. Turning freely gives index 0.
    for (const auto& c :
         std::vector<Case>{{250, "OPD MV 11"}, {50, "OPD MV 12"}, {350, "OPD MV 12"}, {-1, "OPD MV 10"}}) {
        SCOPED_TRACE(c.armAt);
        if (c.armAt >= 0) {
            ControlConfiguration control;
            control.parkPos = c.armAt;
            m_arm.setConfiguration(control);
        } else {
            m_arm.rotate(1.0);
            // Rotating writes a line of its own, while setting the park position writes none.
            // setTrajectory then adds the table and the move, so the running counts are 3, 5, 7
            // and 10.
            ++count;
        }
        m_opd.setTrajectory(trajectory);
        count += 2;
        const auto lines = m_bed.written(count);
        ASSERT_EQ(lines.size(), count);
        EXPECT_EQ(lines[count - 2], "OPD TRA SET 100 0 200 1 300 2 END");
        EXPECT_EQ(lines[count - 1], c.move + " 0 0 0 0 0 0 END");
    }
}

TEST_F(ControlOptics, SingleEntriesGoOutAsClearAndStillMove)
{
    configure();
    // Although the unit is told CLEAR, the entry is kept on this side, so index 0 can still be
    // moved to. Indices 5 and -1 find no entry: their trajectories go out as CLEAR with no move
    // after them.
    m_opd.setLut({{10, 1, 2, 3, 4, 5, 6}});
    m_opd.setTrajectory({{100, 0}});
    test::LogCapture log;
    m_opd.setTrajectory({{100, 5}});
    EXPECT_TRUE(log.contains("No OPD position for index: 5", spdlog::level::err));
    m_opd.setTrajectory({{100, -1}});
    m_opd.clearTrajectory();
    m_opd.clearLut();
    EXPECT_EQ(m_bed.written(7),
              (std::vector<std::string>{"OPD LUT CLEAR", "OPD TRA CLEAR", "OPD MV 10 1 2 3 4 5 6 END", "OPD TRA CLEAR",
                                        "OPD TRA CLEAR", "OPD TRA CLEAR", "OPD LUT CLEAR"}));
}

TEST_F(ControlOptics, WaitEndsWithoutSuccessWhenTheDeviceIsLost)
{
    m_opd.moveTo(10);
    // Nothing orders the start of the wait and the disconnection, so the result must be false both
    // when the loss interrupts the wait and when it comes first.
    auto waiting = std::async(std::launch::async, [&] { return m_opd.waitForStopped(); });
    m_bed.disconnect();
    ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready); // well before the 3 s timeout
    EXPECT_FALSE(waiting.get());
    EXPECT_THROW(m_opd.moveTo(10), Disconnection);
}

TEST_F(ControlOptics, ResetForgetsAnOriginThatWasSet)
{
    configure();
    m_opd.setOrigin(400);
    ASSERT_TRUE(m_opd.hasOrigin());
    m_opd.reset();
    EXPECT_FALSE(m_opd.hasOrigin());
    EXPECT_EQ(m_opd.origin(), 400) << "the value stays, only its validity goes";
    m_opd.setOrigin(120);
    EXPECT_TRUE(m_opd.hasOrigin());
}

/// Whether the thread is asleep in the kernel (a condition wait, a lock): its state in /proc.
bool asleep(pid_t thread)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the bracketed thread name, as in "123 (name) S". The name may itself hold
    // spaces or brackets, hence the search from the end. A thread that has gone leaves the line
    // empty and counts as not asleep.
    const auto end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && line[end + 2] == 'S';
}

TEST_F(ControlOptics, TheStopReportWakesAWaiterBeforeItsTimeOut)
{
    configure();
    m_opd.moveTo(10);
    std::atomic<pid_t> waiter{0};
    // Taken before the thread starts, so the measured time covers the whole wait, and a result
    // below three seconds rules out a time-out.
    const auto started = std::chrono::steady_clock::now();
    auto waiting = std::async(std::launch::async, [&] {
        waiter = ::gettid();
        const bool stopped = m_opd.waitForStopped();
        return std::pair{stopped, std::chrono::steady_clock::now()};
    });
    // The report comes only once the waiter sleeps in its wait: nothing but the report can end it
    // before the wait's own three seconds.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while ((waiter == 0 || !asleep(waiter)) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_TRUE(waiter != 0 && asleep(waiter));
    m_bed.unit().say("PK2");
    // This thread blocks here without processing events, so the report has to reach the waiter
    // through the device's own threads.
    ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready);
    const auto [stopped, returned] = waiting.get();
    EXPECT_TRUE(stopped);
    EXPECT_LT(returned - started, 3s) << "woken by the report, not by the end of the wait";
}

// Answers a path move with the acknowledgement and at once with the stop report, so waited moves
// end. The trailing space in the prefix matters: "MOT HOME 2 10" matches, "MOT HOME 21 10" would
// not.
std::vector<std::string> stoppingUnit(const std::string& command)
{
    if (command.rfind("MOT HOME 2 ", 0) == 0 || command.rfind("OPD MV ", 0) == 0)
        return {"OK", "PK2"};
    return testing::unitAnswers(command);
}

class ControlOpticsStopping : public ControlOptics
{
protected:
    ControlOpticsStopping() : ControlOptics(stoppingUnit) {}
};

TEST_F(ControlOpticsStopping, StoppedReportEndsTheWait)
{
    configure();
    m_opd.moveTo(10);
    EXPECT_TRUE(m_opd.waitForStopped());
    EXPECT_TRUE(m_opd.isStopped());
    m_opd.moveToWithMirrorsAndWait(0);
    m_opd.moveToPositionAndWait({5, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(m_opd.isStopped());
    m_opd.reset();
    EXPECT_FALSE(m_opd.isStopped());
    EXPECT_EQ(m_opd.position(), 0);
    EXPECT_FALSE(m_opd.hasOrigin());
}

TEST_F(ControlOpticsStopping, EachWaitedMoveLetsTheMirrorsSettleForTheConfiguredDampening)
{
    configure();
    m_opd.moveTo(10);
    EXPECT_TRUE(m_opd.waitForStopped());
    // Waiting by hand adds no pause: the dampening belongs to the moves that wait themselves. The
    // two such moves below record one delay of 40 ms each.
    EXPECT_TRUE(m_delays.delays().empty());
    Configuration configuration = opticsConfiguration();
    configuration.control.opdMemsDampeningMs = 40;
    m_opd.configure(configuration);
    m_opd.moveToWithMirrorsAndWait(0);
    m_opd.moveToPositionAndWait({5, 0, 0, 0, 0, 0, 0});
    using Ms = zv::test::RecordingDelayProvider::Duration;
    EXPECT_EQ(m_delays.delays(), (std::vector<Ms>{Ms(40.0), Ms(40.0)}));
}

} // namespace
} // namespace zv::devices
