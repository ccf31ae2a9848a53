#include "hardware/control/ZVControlMEMS.h"

#include "hardware/LogAndThrow.h"
#include "hardware/control/ZVControlInfoStore.h"
#include "hardware/serial/SerialDevice.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zv::devices {

namespace {

constexpr int MIRROR_LIMIT = 3000;

std::pair<int, int> clamped(std::pair<int, int> position)
{
    return {std::clamp(position.first, -MIRROR_LIMIT, MIRROR_LIMIT),
            std::clamp(position.second, -MIRROR_LIMIT, MIRROR_LIMIT)};
}

// Toward zero; values beyond int (which no calibration holds) saturate instead of being undefined.
int truncated(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(std::trunc(value), -2147483648.0, 2147483647.0));
}

} // namespace

std::array<MemsAxisMapping, 6> memsAxisMappings(const Configuration& configuration)
{
    std::array<MemsAxisMapping, 6> mappings;
    for (std::size_t id = 0; id < mappings.size(); ++id) {
        const auto& mems = configuration.calibration.mems[id];
        mappings[id] = {mems.memsSwap, mems.memsSignX, mems.memsSignY};
    }
    return mappings;
}

ZVControlMEMS::ZVControlMEMS(SerialDevice& device, const ZVControlInfoStore& info)
    : m_device(device), m_info(info), m_mappings(memsAxisMappings(Configuration{}))
{
}

std::pair<double, double> ZVControlMEMS::main()
{
    return m_main;
}

std::pair<int, int> ZVControlMEMS::auxiliary(int id)
{
    if (id < 1 || id > 5)
        throw std::logic_error("Asking for unexpected auxiliary MEMS. Try with main()?");
    return m_auxiliary[static_cast<std::size_t>(id - 1)];
}

std::pair<int, int> ZVControlMEMS::interpolatedAuxiliary(int id, std::uint64_t opdPosition)
{
    const auto [x, y] = m_linopd.at(id).value(static_cast<double>(opdPosition));
    return {truncated(x), truncated(y)};
}

void ZVControlMEMS::setMain(std::pair<double, double> position, bool withReply)
{
    m_main = position;
    if (withReply)
        m_device.send(std::make_unique<SetMainMems>(m_mappings[0], position.first, position.second), false);
    else
        m_device.send(std::make_unique<SetMainMemsNoReply>(m_mappings[0], position.first, position.second), false);
}

void ZVControlMEMS::setAuxiliary(unsigned int id, std::pair<int, int> position)
{
    if ((id == 4 || id == 5) && !hasHardwareAutofocus(m_info.get().model))
        hardware::logAndThrow<zv::RuntimeError>(ZV_HERE, "This model has no HWAF");
    const auto value = clamped(position);
    if (id < 1 || id > 5)
        throw std::logic_error("Asking for unexpected auxiliary MEMS. Try with setMain()?");
    m_auxiliary[id - 1] = value;
    m_device.send(
        std::make_unique<SetAuxMems>(m_mappings[id], static_cast<std::int32_t>(id), value.first, value.second), false);
}

void ZVControlMEMS::setObstructedPosition(int mirror, std::pair<int, int> position)
{
    const auto value = clamped(position);
    m_device.send(std::make_unique<SetObstructedPos>(mirror, value.first, value.second), false);
}

void ZVControlMEMS::setFourier(const FourierCoefficients& coefficients)
{
    m_device.send(std::make_unique<SetFourier>(coefficients, m_mappings[0]), false);
}

void ZVControlMEMS::resetFourier()
{
    m_device.send(std::make_unique<ResetFourier>(), false);
}

std::vector<int> ZVControlMEMS::failures()
{
    const std::lock_guard lock(m_failuresMutex);
    return m_failures;
}

void ZVControlMEMS::configure(const Configuration& configuration)
{
    m_mappings = memsAxisMappings(configuration);
    m_linopd = configuration.control.linopd;
}

void ZVControlMEMS::reset()
{
    m_main = {0.0, 0.0};
    m_auxiliary.fill({0, 0});
}

void ZVControlMEMS::setAuxiliaryPositions(std::pair<int, int> tm2, std::pair<int, int> tm3, std::pair<int, int> tm4)
{
    m_auxiliary[0] = tm2;
    m_auxiliary[1] = tm3;
    m_auxiliary[2] = tm4;
}

void ZVControlMEMS::addFailure(int id)
{
    const std::lock_guard lock(m_failuresMutex);
    m_failures.push_back(id);
}

} // namespace zv::devices
