#include "hardware/control/ZVControlOPD.h"

#include "hardware/LogAndThrow.h"
#include "hardware/control/ZVControlArm.h"
#include "hardware/control/ZVControlMEMS.h"
#include "hardware/serial/SerialDevice.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

constexpr int MIRROR_LIMIT = 3000;
// Path positions are refused from here on; accepted values between the clamp limit and this one
// still go out clamped.
constexpr double MIRROR_REFUSAL = 4013.1;

bool mirrorAccepted(std::int32_t value)
{
    return std::fabs(static_cast<double>(value)) < MIRROR_REFUSAL;
}

std::int32_t clampedMirror(std::int32_t value)
{
    return std::clamp(value, -MIRROR_LIMIT, MIRROR_LIMIT);
}

// Half away from zero; values beyond int (which no calibration holds) saturate.
std::int32_t rounded(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<std::int32_t>(std::clamp(std::round(value), -2147483648.0, 2147483647.0));
}

} // namespace

ZVControlOPD::ZVControlOPD(SerialDevice& device, ZVControlMEMS& mems, ZVControlArm& arm, const DelayProvider* delays)
    : m_device(device), m_mems(mems), m_arm(arm), m_delays(delays ? *delays : device.settleDelays()),
      m_mappings(memsAxisMappings(Configuration{})), m_opdLimit(ControlConfiguration{}.opdLimit),
      m_dampeningMs(ControlConfiguration{}.opdMemsDampeningMs)
{
    // Taking the mutex before waking closes the gap between a waiter's check and its wait.
    m_disconnection = QObject::connect(&m_device, &GenericDevice::disconnected, [this] {
        const std::lock_guard lock(m_mutex);
        m_changed.notify_all();
    });
}

ZVControlOPD::~ZVControlOPD()
{
    QObject::disconnect(m_disconnection);
}

int ZVControlOPD::position()
{
    return m_position;
}

bool ZVControlOPD::isStopped()
{
    const std::lock_guard lock(m_mutex);
    return m_stopped;
}

bool ZVControlOPD::hasOrigin()
{
    return m_hasOrigin;
}

int ZVControlOPD::origin()
{
    return m_origin;
}

void ZVControlOPD::setOrigin(int steps)
{
    m_origin = steps;
    m_hasOrigin = true;
}

void ZVControlOPD::setTrajectory(const std::vector<OpdTrajectoryPoint>& trajectory)
{
    m_trajectory = trajectory;
    std::sort(m_trajectory.begin(), m_trajectory.end(),
              [](const auto& a, const auto& b) { return a.armPosition < b.armPosition; });
    m_device.send(std::make_unique<SetOpdTrajectory>(m_trajectory), false);
    if (m_trajectory.empty())
        return;
    const auto arm = m_arm.currentPosition();
    auto index = m_trajectory.front().index;
    if (arm != -1) {
        index = m_trajectory.back().index;
        for (const auto& point : m_trajectory) {
            if (arm < point.armPosition)
                break;
            index = point.index;
        }
    }
    if (index < 0)
        return;
    if (static_cast<std::size_t>(index) >= m_lut.size()) {
        log()->error("{}:{} No OPD position for index: {}", ZV_HERE, index);
        return;
    }
    moveToPosition(m_lut[static_cast<std::size_t>(index)]);
}

void ZVControlOPD::clearTrajectory()
{
    setTrajectory({});
}

void ZVControlOPD::setLut(const std::vector<OpdPosition>& lut)
{
    m_lut = lut;
    m_device.send(std::make_unique<SetOpdLUT>(m_mappings[1], m_mappings[2], m_mappings[3], m_lut, m_origin), false);
}

void ZVControlOPD::clearLut()
{
    setLut({});
}

void ZVControlOPD::moveTo(int steps)
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    if (steps > m_opdLimit) {
        log()->warn("{}:{} OPD motor is limited to {} steps", ZV_HERE, m_opdLimit);
        return;
    }
    m_position = steps;
    m_device.send(std::make_unique<OpdMoveTo>(steps, m_origin), false);
}

void ZVControlOPD::moveToWithMirrors(int steps)
{
    OpdPosition target{steps, 0, 0, 0, 0, 0, 0};
    for (const auto& [id, table] : m_linopd) {
        const auto [x, y] = table.value(static_cast<double>(steps));
        switch (table.mid()) {
        case 1:
            target.tm2x = rounded(x);
            target.tm2y = rounded(y);
            break;
        case 2:
            target.tm3x = rounded(x);
            target.tm3y = rounded(y);
            break;
        case 3:
            target.tm4x = rounded(x);
            target.tm4y = rounded(y);
            break;
        default:
            break;
        }
    }
    moveToPosition(target);
}

void ZVControlOPD::moveToPositionAndWait(const OpdPosition& position)
{
    moveToPosition(position);
    waitForStopped();
    m_delays.delay(std::chrono::milliseconds(m_dampeningMs)); // the mirrors settle
}

void ZVControlOPD::moveToWithMirrorsAndWait(int steps)
{
    moveToWithMirrors(steps);
    waitForStopped();
    m_delays.delay(std::chrono::milliseconds(m_dampeningMs)); // the mirrors settle
}

bool ZVControlOPD::waitForStopped()
{
    std::unique_lock lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        // A lost unit will not report the stop: the wait ends, but not as a success.
        if (!m_device.isReady())
            return false;
        if (m_stopped)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        m_changed.wait_until(lock, deadline);
    }
    log()->warn("{}:{} Opd motor wait timeout !", ZV_HERE);
    return false;
}

void ZVControlOPD::moveToPosition(const OpdPosition& position)
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopped = false;
    }
    const bool accepted = position.position <= m_opdLimit && mirrorAccepted(position.tm2x)
                          && mirrorAccepted(position.tm2y) && mirrorAccepted(position.tm3x)
                          && mirrorAccepted(position.tm3y) && mirrorAccepted(position.tm4x)
                          && mirrorAccepted(position.tm4y);
    if (!accepted) {
        log()->debug("{}:{} OPD or MEMS value out of range. OPD: {}, TM2: {}, {}, TM3: {}, {}, TM4: {}, {}", ZV_HERE,
                     position.position, position.tm2x, position.tm2y, position.tm3x, position.tm3y, position.tm4x,
                     position.tm4y);
        hardware::logAndThrow<zv::InvalidArgument>(ZV_HERE,
                                                   "OPD is limited to " + std::to_string(m_opdLimit) + " steps");
    }
    const OpdPosition target{position.position,
                             clampedMirror(position.tm2x),
                             clampedMirror(position.tm2y),
                             clampedMirror(position.tm3x),
                             clampedMirror(position.tm3y),
                             clampedMirror(position.tm4x),
                             clampedMirror(position.tm4y)};
    m_position = target.position;
    m_mems.setAuxiliaryPositions({target.tm2x, target.tm2y}, {target.tm3x, target.tm3y}, {target.tm4x, target.tm4y});
    m_device.send(std::make_unique<OpdMoveToPosition>(m_mappings[1], m_mappings[2], m_mappings[3], target, m_origin),
                  false);
}

void ZVControlOPD::configure(const Configuration& configuration)
{
    m_mappings = memsAxisMappings(configuration);
    m_opdLimit = configuration.control.opdLimit;
    m_dampeningMs = configuration.control.opdMemsDampeningMs;
    m_linopd = configuration.control.linopd;
}

void ZVControlOPD::reset()
{
    m_position = 0;
    m_hasOrigin = false;
    // Under the mutex: a waiter on the worker's wake-up reads it there.
    const std::lock_guard lock(m_mutex);
    m_stopped = false;
}

void ZVControlOPD::onStopped()
{
    const std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_changed.notify_all();
}

} // namespace zv::devices
