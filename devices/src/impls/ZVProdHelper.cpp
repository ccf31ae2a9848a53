/*
 * Runs calibration procedures as short-lived Qt state machines and passes smaller requests on to a
 * shared calibration helper. A procedure hands a list of sub-states to runSteps, which links them
 * in order, serves events until the machine ends and turns the error state into an exception. The
 * OPD scan and the dac setters drive the hardware directly, without a machine. Both routes reach
 * the devices through controlUnit and cameraDevice, which throw when the helper has no device to
 * give.
 */
#include "devices/impls/ZVProdHelper.h"

#include "FringeQualityAtOpd.h"

#include "devices/LogAndThrow.h"
#include "devices/support/CalibrationsManager.h"
#include "devices/support/ICalibrationError.h"
#include "devices/state/calibration/DynDacState.h"
#include "devices/state/calibration/FinalizeState.h"
#include "devices/state/calibration/FloatingOriginState.h"
#include "devices/state/calibration/InitializeState.h"
#include "devices/state/calibration/OPDState.h"
#include "devices/state/calibration/SetupState.h"
#include "devices/state/calibration/TM1ProdState.h"
#include "devices/state/calibration/TM1State.h"
#include "devices/state/calibration/TM1WavySearchState.h"
#include "devices/utils/DeviceUtils.h"

#include <foundation/CallOn.h>
#include <foundation/WaitServingEvents.h>
#include <hardware/camera/ICameraDevice.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/control/IZVControlDevice.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QFuture>

#include <algorithm>
#include <exception>

namespace zv::devices {

using namespace state::calibstate;

namespace {

FullCalibrationSubState* tm1Step(bool fullTm1, QState* machine)
{
    if (fullTm1)
        return new TM1State(machine);
    return new TM1ProdState(machine);
}

} // namespace

ZVProdHelper::ZVProdHelper(std::shared_ptr<ICalibrationHelper> helper) : m_helper(std::move(helper)) {}

ZVProdHelper::~ZVProdHelper() = default;

double ZVProdHelper::armFullSpeed() const
{
    return m_helper->armFullSpeed();
}

const std::array<double, 3>& ZVProdHelper::bandPass() const
{
    return m_helper->bandPass();
}

void ZVProdHelper::calibrated(calibration::CalibId id)
{
    m_helper->calibrated(id);
}

bool ZVProdHelper::optimizeTM4(std::array<int, 2> offset)
{
    return m_helper->optimizeTM4(offset);
}

int ZVProdHelper::opdSearchPos() const
{
    return m_helper->config().calibration.opdSearchPos;
}

int ZVProdHelper::optimumOPD(calibration::CalibId id) const
{
    return m_helper->calibrations().getCalib(id).opdPos;
}

// The result is a whole dac value: a range of 100 to 201 gives 150. Nothing ties the midpoint to a
// key of dacGainLut, so passing it to setDacAndGainFromLut may set the dac alone.
std::uint64_t ZVProdHelper::centralDacFromLut()
{
    const auto& params = m_helper->calibrations().calibGlobalParams();
    return (params.dacStart + params.dacEnd) / 2;
}

calibration::CalibId ZVProdHelper::createEmptyRoiCalib()
{
    return m_helper->calibrations().addNewCalib(CalibRoiParams(), false);
}

// The table is searched for exactly this dac, with no interpolation between neighbours. The
// control unit is fetched before the result is tested, so a lost connection throws on both
// branches; the camera is needed only when a gain was found.
void ZVProdHelper::setDacAndGainFromLut(std::uint64_t dac)
{
    const auto& table = m_helper->calibrations().calibGlobalParams().dacGainLut;
    IZVControlDevice& control = controlUnit();
    const auto entry = table.find(dac);
    if (entry == table.end()) {
        logger::getLogger("Devices")->warn("{}:{} Requested dac value ({}) and corresponding gain cannot be set as it "
                                           "is not part of the LUT. Dac only is set instead.",
                                           ZV_HERE, dac);
        control.laser().setTemporaryResistance(dac);
        return;
    }
    control.laser().setTemporaryResistance(dac);
    ICameraDevice& camera = cameraDevice();
    // The gain is changed with capture off. Capture is on afterwards, whatever its state was
    // before the call.
    camera.setCapture(false);
    camera.setGain(entry->second);
    camera.setCapture(true);
}

bool ZVProdHelper::tuneAndSetDac()
{
    return utils::tuneAndSetDac(controlUnit(), cameraDevice(), m_helper->calibrations().calibGlobalParams(),
                                m_helper->hasAbortRequest());
}

// Measures every position from first up to, but not including, last, after clamping both to the
// control's OPD range. With a range of 400 to 600, a request for 350 to 403 measures 400, 401 and
// 402. Results are appended, so the caller clears the vectors if it wants this scan alone; an
// empty range appends nothing.
void ZVProdHelper::opdScan(int first, int last, std::vector<int>& positions, std::vector<double>& intensities,
                           std::vector<double>& qualities, fringeQualityEstimator_t kind)
{
    ICameraDevice& camera = cameraDevice();
    // The estimator has to be made before the loop, which fetches it from the helper at each
    // position.
    m_helper->makeFringeQuality(kind, camera);
    const auto& control = m_helper->config().control;
    first = std::max(first, control.opdOrigin);
    last = std::min(last, control.opdLimit);
    logger::getLogger("Devices")->trace("{}:{} min={}, max ={}", ZV_HERE, first, last);
    for (int position = first; position < last; ++position) {
        const auto result = fringeQualityAtOpd(controlUnit(), camera, m_helper->fringeQualityEstimator(), position);
        // Nothing is stored until the measurement has returned, so if one throws, the three
        // vectors still match index for index over the positions already done.
        intensities.push_back(result.intensity);
        qualities.push_back(result.quality);
        positions.push_back(position);
    }
}

// Blocks until the whole chain has run, then returns the calibration id that is current at that
// point. A failed step leaves as an exception, so no id is returned for it. The order of the list
// is the order of execution, and fullTm1 changes only the fourth step.
calibration::CalibId ZVProdHelper::runFullCalib(bool fullTm1)
{
    runSteps(
        "FullCalibrationMachine",
        [fullTm1](QState* machine) {
            return std::vector<FullCalibrationSubState*>{
                new InitializeState(machine), new SetupState(machine), new FloatingOriginState(machine),
                tm1Step(fullTm1, machine),    new OPDState(machine),   new DynDacState(machine),
                new FinalizeState(machine)};
        },
        nullptr, "Full calibration failed.");
    return m_helper->calibrations().currentCalibId();
}

// The arm goes to the OPD search position only after both steps succeed: the move hangs on the
// finished state, which the error path never enters.
void ZVProdHelper::tm1Optimization(bool fullTm1)
{
    runSteps(
        "FullCalibrationMachine",
        [fullTm1](QState* machine) {
            return std::vector<FullCalibrationSubState*>{new SetupState(machine), tm1Step(fullTm1, machine)};
        },
        [this] { moveArmToOpdSearchPos(); }, "TM1 Optimization failed.");
}

// A search that ends in the error state reaches the caller as the exception thrown by runSteps, as
// does a failure of the closing arm move.
bool ZVProdHelper::tm1WavySearchCheck()
{
    logger::getLogger("Devices")->debug("{}:{} Starting tm1 Search Check", ZV_HERE);
    const int code = runSteps(
        "Tm1WavySearchMachine",
        [](QState* machine) {
            return std::vector<FullCalibrationSubState*>{new SetupState(machine), new TM1WavySearchState(machine)};
        },
        [this] { moveArmToOpdSearchPos(); }, "TM1 Optimization failed.");
    return code == 0;
}

void ZVProdHelper::moveArmToOpdSearchPos()
{
    // The configured position must not be negative: the cast to an unsigned type would turn -1
    // into an enormous target.
    controlUnit().arm().moveToAndWait(static_cast<std::uint64_t>(opdSearchPos()));
}

// The pointer is tested at each call. opdScan calls this again for every position, so a control
// unit that disappears during a scan ends it with CalibrationConnectionLostError instead of a null
// dereference.
IZVControlDevice& ZVProdHelper::controlUnit()
{
    if (m_helper->control() == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
    return *m_helper->control();
}

ICameraDevice& ZVProdHelper::cameraDevice()
{
    if (m_helper->camera() == nullptr)
        logAndThrow<CalibrationConnectionLostError>(ZV_HERE, "");
    return *m_helper->camera();
}

// The steps callback creates the states for a machine that lives only during this call. It must
// return at least one state, because the first becomes the initial state. The call returns 0 on
// success and throws otherwise.
int ZVProdHelper::runSteps(const QString& machineName, const Steps& steps, const std::function<void()>& atFinish,
                           const std::string& failure)
{
    TraceableStateMachine machine(machineName);
    auto* finished = new TraceableFinalState("finished", &machine);
    auto* error = new TraceableFinalState("error", &machine);
    const auto chain = steps(&machine);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // Each state gets its successor, and the last one gets finished: two steps A and B give A
        // to B to finished. All share the same error state, so a failure anywhere skips the
        // remaining steps.
        QAbstractState* next = i + 1 < chain.size() ? static_cast<QAbstractState*>(chain[i + 1]) : finished;
        chain[i]->setup(next, m_helper, error);
    }
    machine.setInitialState(chain.front());

    // Nothing may leave a slot: a failure of the final move is carried out of the wait.
    std::exception_ptr finishError;
    if (atFinish) {
        // Qt emits the final state's entered signal before the machine's finished signal, so
        // atFinish has completed by the time the wait below can end.
        QObject::connect(finished, &QState::entered, &machine, [&] {
            try {
                atFinish();
            } catch (...) {
                finishError = std::current_exception();
            }
        });
    }
    // The error state is final too, so a failure would also make the machine emit finished. Its
    // entered signal comes first and gives index 0, which marks a failure. Both signals are
    // watched before start, so that a quick end is not missed.
    const QFuture<std::size_t> end =
        firstOf(std::nullopt, emissionOf(error, &QState::entered), emissionOf(&machine, &QStateMachine::finished));
    machine.start();
    waitServingEvents(end);
    machine.stop();
    if (end.result() == 0)
        logAndThrow<RuntimeError>(ZV_HERE, failure);
    // The exception keeps its own type: a connection lost during the arm move arrives as
    // CalibrationConnectionLostError, not as a RuntimeError with the failure text.
    if (finishError)
        std::rethrow_exception(finishError);
    return 0;
}

} // namespace zv::devices
