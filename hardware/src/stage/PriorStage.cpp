#include "hardware/stage/PriorStage.h"

#include "hardware/stage/PriorStageImpl.h"
#include "hardware/stage/PriorStageSerial.h"
#include "hardware/stage/PriorTransactions.h"

#include <logging/Logger.h>

#include <limits>
#include <mutex>

#include <QThread>

namespace zv::devices {

namespace {

constexpr std::uint64_t XY_BACKLASH = 25000;
constexpr std::uint64_t Z_BACKLASH = 1000;

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

} // namespace

// The stage that the process-wide position listener reaches; emptied when the stage goes, so a
// report that arrives later finds nobody.
struct PriorStage::ListenerSlot
{
    std::mutex mutex;
    PriorStage* stage = nullptr;
};

PriorStage::PriorStage(std::unique_ptr<PriorStageSerial> serial)
    : m_impl(std::make_unique<PriorStageImpl>(std::move(serial), [this] { return configure(); })),
      m_listenerSlot(std::make_shared<ListenerSlot>())
{
    m_listenerSlot->stage = this;
    setPositionListener([slot = m_listenerSlot](const Position& position, bool final) {
        const std::lock_guard lock(slot->mutex);
        if (slot->stage)
            slot->stage->positionReported(position, final);
    });
}

PriorStage::~PriorStage()
{
    log()->debug("{}:{} Serial device {} stopping", ZV_HERE, m_impl->serial().name());
    m_impl->serial().prepareDisconnection();
    {
        const std::lock_guard lock(m_listenerSlot->mutex);
        m_listenerSlot->stage = nullptr;
    }
    m_impl.reset();
}

void PriorStage::positionReported(const Position& position, bool final)
{
    log()->trace("{}:{} Updating position to {}", ZV_HERE, position.str());
    // Only the end of a move may start the next part: an intermediate report (a position asked for
    // while the stage runs) would send the XY travel while z is still being lifted.
    if (!final) {
        m_impl->onPosition(position);
        return;
    }
    if (m_impl->onFinalPosition(position))
        return;
    log()->trace("{}:{} Movement Stopped !", ZV_HERE);
    emit m_impl->events().movementStopped();
}

SerialDevice::Action PriorStage::configure()
{
    // A poll chain of an earlier connection would keep the new moves from being polled.
    clearMovementPoll();
    m_impl->startConfiguration(configurationSteps());
    return SerialDevice::Action::Deferred;
}

std::deque<std::function<void()>> PriorStage::configurationSteps()
{
    PriorStageImpl& impl = *m_impl;
    PriorStageSerial& serial = impl.serial();
    const auto send = [&serial](std::unique_ptr<SerialTransaction> transaction) {
        serial.send(std::move(transaction), true);
    };
    std::deque<std::function<void()>> steps;
    if (impl.limitsProcedure()) {
        steps.emplace_back([&impl, send] {
            send(std::make_unique<SetOperatingMode>(false));
            send(std::make_unique<StopMovement>());
            for (int axis = 0; axis < 3; ++axis) {
                const AxisCurrents& currents = impl.axisCurrents()[static_cast<std::size_t>(axis)];
                send(std::make_unique<SetCurrent>(axis, currents.dynamicCurrent, currents.staticCurrent,
                                                  currents.latency));
            }
            for (const Axis axis : {Axis::X, Axis::Y, Axis::Z})
                send(std::make_unique<SetLimitCommand>(axis, false, true));
            send(std::make_unique<SetBacklash>(false, false, XY_BACKLASH));
            send(std::make_unique<SetBacklash>(true, false, Z_BACKLASH));
            log()->trace("{}:{} Move to Z max", ZV_HERE);
            // Beyond the travel: z stops at its limit switch.
            impl.moveAxisAbsolute(Axis::Z, 1.0, true);
        });
        steps.emplace_back([&impl] {
            log()->trace("{}:{} Quick move to XY switches", ZV_HERE);
            const Position target = impl.currentPosition() + Position(Distance(1.0), Distance(1.0), Distance(0.0));
            impl.sendDirectMove(std::make_unique<Movement>(2, target, impl.serial(), impl.events()), target, true);
        });
        steps.emplace_back([&impl] {
            log()->trace("{}:{} Move away from switches", ZV_HERE);
            const Position target = impl.currentPosition() - Position(Distance(0.001), Distance(0.001), Distance(0.0));
            impl.sendDirectMove(std::make_unique<Movement>(2, target, impl.serial(), impl.events()), target, true);
        });
        steps.emplace_back([&impl] {
            log()->trace("{}:{} Move to SIS", ZV_HERE);
            impl.sendDirectMove(std::make_unique<Movement>(0, Position(), impl.serial(), impl.events()), Position(),
                                true);
        });
        steps.emplace_back([&impl, send] {
            log()->info("{}:{} Using Stage Y max of {}mm", ZV_HERE, impl.mmYMax());
            send(std::make_unique<SetAxisValue>(
                Axis::Y, Position(Distance(0.0), Distance(impl.mmYMax() / 1000), Distance(0.0))));
            send(std::make_unique<SetAxisValue>(Axis::Z, Position()));
            impl.moveAxisAbsolute(Axis::Y, 0.0, true);
        });
        steps.emplace_back([&impl, send] {
            send(std::make_unique<SetBacklash>(false, impl.backlashEnabled(), XY_BACKLASH));
            send(std::make_unique<SetBacklash>(true, impl.backlashEnabled(), Z_BACKLASH));
            send(std::make_unique<SetLimitCommand>(Axis::Y, true, false));
            impl.moveToPark(true);
        });
    }
    steps.emplace_back([&impl, send] {
        if (impl.limitsProcedure()) {
            log()->trace("{}:{} Stage ready in parking position", ZV_HERE);
        } else {
            send(std::make_unique<SetOperatingMode>(false));
            send(std::make_unique<SetBacklash>(false, impl.backlashEnabled(), XY_BACKLASH));
            send(std::make_unique<SetBacklash>(true, impl.backlashEnabled(), Z_BACKLASH));
            log()->warn("{}:{} Stage ready without limits defined !", ZV_HERE);
        }
        emit impl.serial().configured();
    });
    return steps;
}

bool PriorStage::isReady() const
{
    return m_impl->serial().isReady();
}

void PriorStage::moveToThread(QThread* thread)
{
    m_impl->events().moveToThread(thread);
    m_impl->serial().moveToThread(thread);
    m_impl->moveToThread(thread);
}

MotorisedStageDeviceEvents* PriorStage::events()
{
    return &m_impl->events();
}

void PriorStage::setConfiguration(const StageConfiguration& configuration)
{
    if (configuration.coordinateSystem) {
        auto copy = std::dynamic_pointer_cast<CoordinateSystem>(configuration.coordinateSystem->clone());
        m_impl->setCoordinateSystem(copy);
        log()->debug("{}:{} Updated coordinate system to {}", ZV_HERE, copy ? copy->str() : std::string("none"));
    } else {
        log()->warn("{}:{} No stage coordinate system in config file", ZV_HERE);
    }
    m_impl->setSection(configuration.mmYMax, configuration.axisCurrents);
    m_impl->serial().markConfigurationFound();
}

void PriorStage::disableBacklash()
{
    log()->warn("{}:{} Not using backlashes!", ZV_HERE);
    m_impl->clearBacklashEnabled();
}

void PriorStage::moveToPark()
{
    m_impl->moveToPark(false);
}

void PriorStage::moveAxisAbsolute(Axis axis, const Distance& coord)
{
    m_impl->moveAxisAbsolute(axis, coord.count(), false);
}

void PriorStage::moveXYAbsolute(const Position& target)
{
    log()->trace("{}:{} Move xy absolute from {} to {}", ZV_HERE, position().str(), target.str());
    m_impl->safeMove(target, std::numeric_limits<double>::quiet_NaN(), false, false);
}

void PriorStage::moveAbsolute(const Position& target)
{
    log()->trace("{}:{} Move absolute from {} to {}", ZV_HERE, position().str(), target.str());
    m_impl->safeMove(target, 0.0, false, false);
}

void PriorStage::safeMoveAbsolute(const Position& target, const Distance& zSafetyMargin)
{
    double margin = zSafetyMargin.count();
    log()->trace("{}:{} Move absolute from {} to {} with safety Z {} m and overshoot", ZV_HERE, position().str(),
                 target.str(), margin);
    if (margin < 0) {
        log()->warn("{}:{} Negative safety margins is ignored", ZV_HERE);
        margin = 0;
    }
    m_impl->safeMove(target, margin * 1e6, true, false);
}

CoordinateSystem PriorStage::coordinateSystem() const
{
    return m_impl->coordinateSystem();
}

Position PriorStage::position() const
{
    return m_impl->currentPosition();
}

void PriorStage::retrievePosition(bool final)
{
    log()->trace("{}:{} Manually retrieve stage position", ZV_HERE);
    m_impl->serial().send(std::make_unique<GetPosition>(final), false);
}

void PriorStage::skipLimits()
{
    log()->warn("{}:{} Skipping limits procedure!", ZV_HERE);
    m_impl->clearLimitsProcedure();
}

void PriorStage::moveRelative(const Position& displacement)
{
    log()->trace("{}:{} Move relative {}", ZV_HERE, displacement.str());
    m_impl->moveRelative(displacement);
}

void PriorStage::moveAxisRelative(Axis axis, const Distance& distance)
{
    moveRelative(Position().incrementAxis(axis, distance));
}

PriorStageSerial& PriorStage::serialDevice()
{
    return m_impl->serial();
}

} // namespace zv::devices
