#include "hardware/stage/PriorStageImpl.h"

#include "hardware/Disconnection.h"
#include "hardware/LogAndThrow.h"
#include "hardware/stage/PriorStageSerial.h"
#include "hardware/stage/PriorTransactions.h"

#include <logging/Logger.h>
#include <foundation/ThreadUtils.h>
#include <zvtools/Exception.h>

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zv::devices {

namespace {

constexpr std::uint64_t XY_BACKLASH = 25000;
constexpr double MICROMETRES = 1e6;
constexpr double TENTHS = 1e7;
constexpr double OVERSHOOT_UM = 500;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

Position fromMicrometres(double x, double y, double z)
{
    return Position(Distance(x / MICROMETRES), Distance(y / MICROMETRES), Distance(z / MICROMETRES));
}

double um(const Position& position, Axis axis)
{
    return position.coord(axis).count() * MICROMETRES;
}

double sign(double value)
{
    return value > 0 ? 1.0 : value < 0 ? -1.0 : 0.0;
}

// Where the stage stands once a part is done: an XY part leaves z, a z part leaves x and y.
Position endOf(const Position& from, const MovementPart& part)
{
    Position end = from;
    if (part.kind == MovementPart::XYMove) {
        end.setAxis(Axis::X, part.position.coord(Axis::X));
        end.setAxis(Axis::Y, part.position.coord(Axis::Y));
    } else if (part.kind == MovementPart::ZMove) {
        end.setAxis(Axis::Z, part.position.coord(Axis::Z));
    }
    return end;
}

} // namespace

PriorStageImpl::PriorStageImpl(std::unique_ptr<PriorStageSerial> serial,
                               SerialDevice::LifecycleHandler configureHandler)
    : QObject(nullptr), m_serial(std::move(serial))
{
    connect(m_serial.get(), &GenericDevice::ready, &m_events, &DeviceEvents::ready);
    // Made once and kept: the worker emits movementStopped at any moment, and a connection cut on
    // this thread while the worker posts through it would race on the connection's slot object.
    // Whether a stop runs a step is decided on this thread, by m_stepsActive: the step is posted to
    // this thread's loop, never run inside a reply handler.
    const QPointer<PriorStageImpl> self(this);
    connect(
        &m_events, &MotorisedStageDeviceEvents::movementStopped, this,
        [self] {
            zv::postTo(self, [self] {
                if (self && self->m_stepsActive)
                    self->runNextConfigurationStep();
            });
        },
        Qt::DirectConnection);
    m_serial->setLifecycleHandlers([this] { return initialiseHandler(); }, std::move(configureHandler));
}

PriorStageImpl::~PriorStageImpl()
{
    disconnect(m_disconnectionRelay);
    // The serial worker runs transactions that hold the events object: it stops first.
    m_serial.reset();
}

void PriorStageImpl::disconnectRefused()
{
    m_serial->disconnectDevice();
    // The life cycle leaves "ready" only on a loss: reported as one, the stage reconnects and homes
    // again instead of staying "ready" on a closed port.
    emit m_serial->connectionLost();
}

SerialDevice::Action PriorStageImpl::initialiseHandler()
{
    {
        const std::lock_guard lock(m_mutex);
        // A movement interrupted by a lost connection is forgotten.
        m_movementParts.clear();
        m_partInFlight = false;
    }
    disconnect(m_disconnectionRelay);
    m_stepsActive = false;
    m_serial->send(std::make_unique<SerialNumber>(m_serialNumber), true);
    m_serial->send(std::make_unique<StageInfo>(*m_serial), true);
    return SerialDevice::Action::Deferred;
}

void PriorStageImpl::startConfiguration(std::deque<Step> steps)
{
    disconnect(m_disconnectionRelay);
    m_disconnectionRelay =
        connect(m_serial.get(), &GenericDevice::disconnected, &m_events, &DeviceEvents::disconnected);
    m_configurationSteps = std::move(steps);
    m_stepsActive = true;
    runNextConfigurationStep();
}

void PriorStageImpl::runNextConfigurationStep()
{
    if (m_configurationSteps.empty()) {
        log()->warn("{}:{} Unexpected call to run configuration step", ZV_HERE);
        return;
    }
    const Step step = m_configurationSteps.front();
    m_configurationSteps.pop_front();
    // The step about to run is the last: later stops run none.
    if (m_configurationSteps.empty())
        m_stepsActive = false;
    step();
}

Position PriorStageImpl::planningStartLocked() const
{
    return m_partInFlight || !m_movementParts.empty() ? m_plannedEnd : m_currentPosition;
}

Position PriorStageImpl::planningStart() const
{
    const std::lock_guard lock(m_mutex);
    return planningStartLocked();
}

void PriorStageImpl::appendLocked(const MovementPart& part)
{
    if (!m_partInFlight && m_movementParts.empty())
        m_plannedEnd = m_currentPosition;
    m_movementParts.push_back(part);
    m_plannedEnd = endOf(m_plannedEnd, part);
}

void PriorStageImpl::sendDirectMove(std::unique_ptr<SerialTransaction> movement, const Position& end, bool force)
{
    bool wasInFlight = false;
    Position wasEnd;
    {
        const std::lock_guard lock(m_mutex);
        wasInFlight = m_partInFlight;
        wasEnd = m_plannedEnd;
        m_partInFlight = true;
        m_plannedEnd = end;
    }
    try {
        m_serial->send(std::move(movement), force);
    } catch (const Disconnection&) {
        const std::lock_guard lock(m_mutex);
        m_partInFlight = wasInFlight;
        m_plannedEnd = wasEnd;
        throw;
    }
}

void PriorStageImpl::moveAxisAbsolute(Axis axis, double coord, bool unrestricted)
{
    log()->trace("{}:{} Move axis {} absolute of {} meters", ZV_HERE, static_cast<int>(axis), coord);
    const Position target = Position().incrementAxis(axis, Distance(coord));
    if (!unrestricted && axis == Axis::Z && coord > 0) {
        log()->error("{}:{} Movement to Z={}m > 0 has been rejected, stage disconnected", ZV_HERE, coord);
        disconnectRefused();
        return;
    }
    Position end = planningStart();
    // The controller stops at its limit switches: a move beyond them ends at zero.
    end.setAxis(axis, Distance(std::min(coord, 0.0)));
    sendDirectMove(std::make_unique<Movement>(1, axis, target, *m_serial, m_events), end, unrestricted);
}

void PriorStageImpl::moveRelative(const Position& displacement)
{
    const Position end = planningStart() + displacement;
    for (const Axis axis : {Axis::X, Axis::Y, Axis::Z}) {
        if (priorWireValue(axis, end.coord(axis).count()) > 0) {
            log()->error("{}:{} Movement to any positive coordinate {} has been rejected, stage disconnected", ZV_HERE,
                         end.str());
            disconnectRefused();
            return;
        }
    }
    sendDirectMove(std::make_unique<Movement>(4, displacement, *m_serial, m_events), end, false);
}

void PriorStageImpl::safeMove(const Position& target, double safetyMargin, bool overshoot, bool force)
{
    const bool xyOnly = std::isnan(safetyMargin);
    const double targetX = target.coord(Axis::X).count();
    const double targetY = target.coord(Axis::Y).count();
    const double targetZ = target.coord(Axis::Z).count();
    if (targetX > 0 || targetY > 0 || (!xyOnly && targetZ > 0)) {
        log()->error("{}:{} Movement to any positive coordinate {} has been rejected, stage disconnected", ZV_HERE,
                     target.str());
        disconnectRefused();
        return;
    }
    if (!xyOnly && safetyMargin < 0) {
        log()->error("{}:{} Negative safety margin {} um is not allowed!", ZV_HERE, safetyMargin);
        emit m_events.disconnected();
        return;
    }

    bool sendNow = false;
    {
        const std::lock_guard lock(m_mutex);
        // A request behind a running movement starts where that movement ends.
        const Position start = planningStartLocked();
        const double currentX = um(start, Axis::X);
        const double currentY = um(start, Axis::Y);
        const double currentZ = um(start, Axis::Z);
        const double targetZUm = targetZ * MICROMETRES;
        const double safeHeight =
            std::min(std::max(currentZ, targetZUm) + (xyOnly ? 0.0 : std::max(safetyMargin, 0.0)), 0.0);

        double destinationX = std::round(targetX * MICROMETRES);
        double destinationY = std::round(targetY * MICROMETRES);
        if (overshoot) {
            destinationX = std::min(destinationX + sign(destinationX - currentX) * OVERSHOOT_UM, 0.0);
            destinationY = std::min(destinationY + sign(destinationY - currentY) * OVERSHOOT_UM, 0.0);
        }
        const Position destination = fromMicrometres(destinationX, destinationY, targetZUm);
        const double dx = std::round(destinationX - currentX);
        const double dy = std::round(destinationY - currentY);
        const bool xyTravel = dx != 0 || dy != 0;
        const bool sameZ = static_cast<int>(std::round(targetZ * TENTHS))
                           == static_cast<int>(std::round(start.coord(Axis::Z).count() * TENTHS));

        std::vector<MovementPart> parts;
        // An XY-only request to where the stage stands moves nothing whatever z it names.
        if (!xyTravel && (xyOnly || sameZ)) {
            log()->trace("{}:{} Not moving, staying at {}!", ZV_HERE, target.str());
            parts.push_back({target, MovementPart::XYMove, force});
        } else {
            if (!xyOnly && std::round((safeHeight - currentZ) * 10) > 0) {
                log()->trace("{}:{} First move up to {} um", ZV_HERE, safeHeight);
                parts.push_back({fromMicrometres(currentX, currentY, safeHeight), MovementPart::ZMove, force});
            }
            bool suspended = false;
            if (xyTravel) {
                if (overshoot && destinationX < 0 && destinationY < 0) {
                    log()->trace("{}:{} Temporarily disabling the backlash", ZV_HERE);
                    suspended = true;
                    parts.push_back({Position(), MovementPart::BacklashOff, false});
                }
                if (dx != 0 && dy != 0) {
                    const double d = std::min(std::abs(dx), std::abs(dy));
                    const Position diagonal =
                        fromMicrometres(currentX + sign(dx) * d, currentY + sign(dy) * d, currentZ);
                    log()->trace("{}:{} First diagonal movement towards {} (XY only)", ZV_HERE, diagonal.str());
                    parts.push_back({diagonal, MovementPart::XYMove, force});
                    if (std::abs(dx) != std::abs(dy)) {
                        log()->trace("{}:{} Straight movement to {} (XY only)", ZV_HERE, destination.str());
                        parts.push_back({destination, MovementPart::XYMove, force});
                    }
                } else {
                    log()->trace("{}:{} Move along single axis to {}", ZV_HERE, destination.str());
                    parts.push_back({destination, MovementPart::XYMove, force});
                }
                if (suspended) {
                    log()->trace("{}:{} Re-enabling the backlash", ZV_HERE);
                    parts.push_back({Position(), MovementPart::BacklashOn, false});
                }
            }
            if (overshoot && xyTravel) {
                log()->trace("{}:{} Back from overshoot to {} (XY only)", ZV_HERE, target.str());
                parts.push_back({target, MovementPart::XYMove, force});
            } else if (suspended) {
                hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Backlash disabled but not further movement ensured!");
            }
            if (!xyOnly && std::round((safeHeight - targetZUm) * 10) > 0) {
                log()->trace("{}:{} Finally move down to {}", ZV_HERE, targetZUm);
                parts.push_back({target, MovementPart::ZMove, force});
            }
            if (parts.empty())
                hardware::logAndThrow<zv::LogicError>(ZV_HERE, "No movement case is handled by safety check above");
        }
        sendNow = !m_partInFlight && m_movementParts.empty();
        for (const auto& part : parts)
            appendLocked(part);
    }
    // Behind a part in flight the new parts wait for its final position.
    if (sendNow)
        executeNextPart();
}

void PriorStageImpl::moveToPark(bool force)
{
    log()->trace("{}:{} Move to park", ZV_HERE);
    safeMove(parkPosition(), 0.0, false, force);
}

bool PriorStageImpl::executeNextPart()
{
    std::vector<MovementPart> toSend;
    {
        const std::lock_guard lock(m_mutex);
        if (m_movementParts.empty())
            return false;
        log()->trace("{}:{} Executing the next part of the movement", ZV_HERE);
        toSend.push_back(m_movementParts.front());
        m_movementParts.pop_front();
        const int kind = toSend.front().kind;
        if ((kind == MovementPart::BacklashOff || kind == MovementPart::BacklashOn) && !m_movementParts.empty()) {
            toSend.push_back(m_movementParts.front());
            m_movementParts.pop_front();
        }
        m_partInFlight = toSend.back().kind == MovementPart::XYMove || toSend.back().kind == MovementPart::ZMove;
    }
    // Sent outside the lock: the serial worker calls back into this object holding its queue.
    try {
        for (const auto& part : toSend) {
            switch (part.kind) {
            case MovementPart::BacklashOff:
            case MovementPart::BacklashOn:
                m_serial->send(std::make_unique<SetBacklash>(false, part.kind == MovementPart::BacklashOn, XY_BACKLASH),
                               false);
                break;
            case MovementPart::ZMove:
                m_serial->send(std::make_unique<Movement>(1, Axis::Z, part.position, *m_serial, m_events), part.force);
                break;
            default:
                m_serial->send(std::make_unique<Movement>(2, part.position, *m_serial, m_events), part.force);
                break;
            }
        }
    } catch (const Disconnection&) {
        // A refused part ends the whole movement: its remaining parts would start from nowhere.
        const std::lock_guard lock(m_mutex);
        m_movementParts.clear();
        m_partInFlight = false;
        throw;
    }
    return true;
}

void PriorStageImpl::onPosition(const Position& position)
{
    const std::lock_guard lock(m_mutex);
    m_currentPosition = position;
}

bool PriorStageImpl::onFinalPosition(const Position& position)
{
    {
        const std::lock_guard lock(m_mutex);
        m_currentPosition = position;
        m_partInFlight = false;
    }
    try {
        return executeNextPart();
    } catch (const Disconnection&) {
        log()->warn("{}:{} Movement abandoned, the stage is not ready", ZV_HERE);
        return false;
    }
}

Position PriorStageImpl::currentPosition() const
{
    const std::lock_guard lock(m_mutex);
    return m_currentPosition;
}

std::deque<MovementPart> PriorStageImpl::movementParts() const
{
    const std::lock_guard lock(m_mutex);
    return m_movementParts;
}

bool PriorStageImpl::partInFlight() const
{
    const std::lock_guard lock(m_mutex);
    return m_partInFlight;
}

CoordinateSystem PriorStageImpl::coordinateSystem() const
{
    const std::lock_guard lock(m_mutex);
    return m_coordinateSystem ? *m_coordinateSystem : CoordinateSystem();
}

void PriorStageImpl::setCoordinateSystem(std::shared_ptr<CoordinateSystem> coordinateSystem)
{
    const std::lock_guard lock(m_mutex);
    m_coordinateSystem = std::move(coordinateSystem);
}

void PriorStageImpl::setSection(double mmYMax, const std::array<AxisCurrents, 3>& axisCurrents)
{
    m_mmYMax = mmYMax;
    m_axisCurrents = axisCurrents;
}

} // namespace zv::devices
