#include "hardware/testing/ControlUnitStub.h"

#include <hardware/Disconnection.h>
#include <hardware/LogAndThrow.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zv::devices::testing {

namespace {

constexpr int MIRROR_LIMIT = 3000;

std::pair<int, int> clamped(std::pair<int, int> position)
{
    return {std::clamp(position.first, -MIRROR_LIMIT, MIRROR_LIMIT),
            std::clamp(position.second, -MIRROR_LIMIT, MIRROR_LIMIT)};
}

void refuseLineEnds(const std::string& text)
{
    if (text.find_first_of("\r\n") != std::string::npos)
        hardware::logAndThrow<zv::InvalidArgument>(ZV_HERE, "A raw command cannot hold a line end");
}

class PingHandle : public IPingDisabler
{
};

} // namespace

ControlUnitStub::ControlUnitStub()
{
    rotatingArm.parkedAt = configuration.control.parkPos;
    rotatingArm.resetPreparationPosition();
}

void ControlUnitStub::command(const std::string& what) const
{
    if (!ready)
        throw Disconnection(ModuleType::Control, "not ready for " + what);
}

void ControlUnitStub::applyConfiguration(const Configuration& applied)
{
    configuration = applied;
    acquisitionTrigger.pre = calibrationTrigger.pre = applied.camera.trgPre;
    acquisitionTrigger.length = calibrationTrigger.length = applied.camera.trgLen;
    rotatingArm.parkedAt = applied.control.parkPos;
    rotatingArm.resetPreparationPosition();
}

ZVControlInfo ControlUnitStub::info() const
{
    const std::lock_guard lock(m_infoMutex);
    return m_info;
}

void ControlUnitStub::setInfo(const ZVControlInfo& identity)
{
    const std::lock_guard lock(m_infoMutex);
    m_info = identity;
}

void ControlUnitStub::setTrigger(const TriggerParams& trigger)
{
    currentTrigger = trigger;
    command("the trigger");
}

void ControlUnitStub::setWhiteLight(bool on)
{
    if (whiteLight == on)
        return;
    command("the white light");
    whiteLight = on;
}

void ControlUnitStub::synchronise(std::chrono::milliseconds)
{
    command("a synchronisation");
    ++synchronisations;
}

std::shared_ptr<IPingDisabler> ControlUnitStub::pingDisabler()
{
    if (auto alive = m_pingDisabler.lock())
        return alive;
    auto handle = std::make_shared<PingHandle>();
    m_pingDisabler = handle;
    return handle;
}

// The arm.

void ControlUnitStub::Arm::moveTo(std::uint64_t target)
{
    if (target > static_cast<std::uint64_t>(ticks()))
        throw std::runtime_error("invalid target for arm motor: " + std::to_string(target));
    if (parkedAt < 0 || static_cast<std::uint64_t>(parkedAt) != target)
        m_unit.command("an arm move");
    parkedAt = static_cast<std::int64_t>(target);
    speed = 0;
    emit m_unit.m_events.armStopped();
}

void ControlUnitStub::Arm::moveRelativeToPark(int offset)
{
    const std::int64_t target = (static_cast<std::int64_t>(offset) + m_unit.configuration.control.parkPos) % ticks();
    moveTo(static_cast<std::uint64_t>(target));
}

void ControlUnitStub::Arm::rotate(double value)
{
    m_unit.command("an arm rotation");
    speed = value;
    parkedAt = -1;
}

void ControlUnitStub::Arm::setFullTurnPosition(std::uint64_t position)
{
    m_unit.command("the full-turn position");
    fullTurn = static_cast<std::int64_t>(position % static_cast<std::uint64_t>(ticks()));
}

bool ControlUnitStub::Arm::takeFullTurn()
{
    if (fullTurns == 0)
        return false;
    fullTurns = 0;
    return true;
}

void ControlUnitStub::Arm::setPreparationPosition(std::uint64_t position)
{
    preparation = static_cast<std::int64_t>(position % static_cast<std::uint64_t>(ticks()));
}

void ControlUnitStub::Arm::resetPreparationPosition()
{
    const auto turn = ticks();
    preparation = ((fullTurnPosition() - 200) % turn + turn) % turn;
}

void ControlUnitStub::Arm::moveToPreparationPosition(bool wait)
{
    if (wait)
        moveToAndWait(static_cast<std::uint64_t>(preparation));
    else
        moveTo(static_cast<std::uint64_t>(preparation));
}

bool ControlUnitStub::Arm::moveToAndWait(std::uint64_t target)
{
    moveTo(target);
    return waitParked(std::chrono::seconds(2));
}

bool ControlUnitStub::Arm::waitParked(std::chrono::seconds)
{
    if (!m_unit.ready)
        return false;
    if (parkedAt < 0)
        throw std::runtime_error("state of the arm is unknown.");
    return true;
}

std::int64_t ControlUnitStub::Arm::ticks()
{
    return m_unit.configuration.control.ticks;
}

std::chrono::milliseconds ControlUnitStub::Arm::fullTurnTimeout(float value)
{
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(1500.0 / value)));
}

// The lasers.

void ControlUnitStub::Laser::setLaser(int next)
{
    if (next != LaserOff && next != LaserRI && next != LaserAF)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Unknown laser type: " + std::to_string(next));
    if (selectionSent && next == selection)
        return;
    m_unit.command("the laser");
    selection = next;
    selectionSent = true;
}

void ControlUnitStub::Laser::setTemporaryResistance(std::uint64_t value)
{
    if (value >= 256 || selection == LaserOff)
        return;
    m_unit.command("the laser resistance");
    current = value;
}

void ControlUnitStub::Laser::setResistance(std::uint64_t value)
{
    if (value >= 256 || selection == LaserOff)
        return;
    m_unit.command("the laser resistance");
    current = stored = value;
}

void ControlUnitStub::Laser::setReferenceBeam(bool on)
{
    m_unit.command("the reference beam");
    referenceBeam = on;
}

void ControlUnitStub::Laser::setObjectBeam(bool on)
{
    m_unit.command("the object beam");
    objectBeam = on;
}

// The mirrors.

std::pair<int, int> ControlUnitStub::Mems::auxiliary(int id)
{
    if (id < 1 || id > 5)
        throw std::logic_error("Asking for unexpected auxiliary MEMS. Try with main()?");
    return auxiliaries[static_cast<std::size_t>(id - 1)];
}

std::pair<int, int> ControlUnitStub::Mems::interpolatedAuxiliary(int id, std::uint64_t)
{
    return interpolated.at(id);
}

void ControlUnitStub::Mems::setMain(std::pair<double, double> position, bool)
{
    mainMirror = position;
    m_unit.command("the main mirror");
}

void ControlUnitStub::Mems::setAuxiliary(unsigned int id, std::pair<int, int> position)
{
    if ((id == 4 || id == 5) && !m_unit.autofocus)
        hardware::logAndThrow<zv::RuntimeError>(ZV_HERE, "This model has no HWAF");
    if (id < 1 || id > 5)
        throw std::logic_error("Asking for unexpected auxiliary MEMS. Try with setMain()?");
    auxiliaries[id - 1] = clamped(position);
    m_unit.command("an auxiliary mirror");
}

void ControlUnitStub::Mems::setObstructedPosition(int mirror, std::pair<int, int> position)
{
    m_unit.command("an obstructed position");
    obstructed[mirror] = clamped(position);
}

void ControlUnitStub::Mems::setFourier(const FourierCoefficients& coefficients)
{
    m_unit.command("the Fourier series");
    fouriers.push_back(coefficients);
}

void ControlUnitStub::Mems::resetFourier()
{
    m_unit.command("the Fourier reset");
    ++fourierResets;
}

// The optical path.

void ControlUnitStub::Opd::setOrigin(int value)
{
    originSteps = value;
    originKnown = true;
}

void ControlUnitStub::Opd::setTrajectory(const std::vector<OpdTrajectoryPoint>& points)
{
    auto sorted = points;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.armPosition < b.armPosition; });
    m_unit.command("the trajectory");
    trajectory = sorted;
}

void ControlUnitStub::Opd::clearTrajectory()
{
    setTrajectory({});
}

void ControlUnitStub::Opd::setLut(const std::vector<OpdPosition>& table)
{
    m_unit.command("the look-up table");
    lut = table;
}

void ControlUnitStub::Opd::clearLut()
{
    setLut({});
}

void ControlUnitStub::Opd::moveTo(int target)
{
    stopped = false;
    if (target > m_unit.configuration.control.opdLimit)
        return;
    m_unit.command("an optical-path move");
    steps = target;
    stopped = true;
}

void ControlUnitStub::Opd::moveToWithMirrors(int target)
{
    moveTo(target);
}

void ControlUnitStub::Opd::moveToPositionAndWait(const OpdPosition& target)
{
    moveTo(target.position);
}

void ControlUnitStub::Opd::moveToWithMirrorsAndWait(int target)
{
    moveTo(target);
}

bool ControlUnitStub::Opd::waitForStopped()
{
    return m_unit.ready && stopped;
}

// The fluorescence trigger.

void ControlUnitStub::Fluo::setFluo(bool value)
{
    if (value == on)
        return;
    m_unit.command("the fluorescence");
    on = value;
}

void ControlUnitStub::Fluo::setFluoTrigger(std::int64_t newPeriod, std::int64_t newExposure)
{
    if (newExposure >= newPeriod)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE,
                                              "Led duration time cannot be bigger than the camera trigger period");
    m_unit.command("the fluorescence trigger");
    period = newPeriod;
    exposure = newExposure;
}

void ControlUnitStub::Fluo::startFluoBurst(std::uint64_t count)
{
    m_unit.command("a fluorescence burst");
    bursts.push_back(count);
}

// The other commands.

void ControlUnitStub::Extra::waitForSynchroniseInit()
{
    m_unit.command("a synchronisation");
    ++m_unit.synchronisations;
}

int ControlUnitStub::Extra::parkPosition()
{
    return m_unit.configuration.control.parkPos;
}

void ControlUnitStub::Extra::setParkPosition(int position)
{
    if (position < 0 || position >= m_unit.configuration.control.ticks)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Out of bounds");
    m_unit.configuration.control.parkPos = position;
    m_unit.command("the park position");
}

void ControlUnitStub::Extra::setLaserResistance(std::uint64_t value)
{
    m_unit.lasers.setResistance(value);
}

void ControlUnitStub::Extra::setLaserModulation(std::uint64_t value)
{
    if (value >= 256)
        return;
    m_unit.command("the laser modulation");
    modulation = value;
}

void ControlUnitStub::Extra::setAutofocusLaserResistance(std::uint64_t value)
{
    if (value >= 256)
        return;
    m_unit.command("the autofocus laser resistance");
    m_unit.lasers.autofocus = value;
}

void ControlUnitStub::Extra::setArmRotationSpeed(int value)
{
    m_unit.command("the arm rotation");
    rotationSpeed = value;
}

void ControlUnitStub::Extra::whiteLightBurst()
{
    m_unit.command("a white-light burst");
    ++whiteLightBursts;
}

void ControlUnitStub::Extra::setSerialNumber(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                             std::int32_t, std::int32_t, std::int32_t, bool)
{
    m_unit.command("the serial number");
}

void ControlUnitStub::Extra::setElectronicsRevision(std::int32_t, std::int32_t, std::int32_t, bool)
{
    m_unit.command("the electronics revision");
}

void ControlUnitStub::Extra::setModel(const std::string& text)
{
    refuseLineEnds(text);
    m_unit.command("the model");
    model = text;
}

void ControlUnitStub::Extra::sendRaw(const std::string& text)
{
    refuseLineEnds(text);
    m_unit.command("a raw line");
    rawLines.push_back(text);
}

} // namespace zv::devices::testing
