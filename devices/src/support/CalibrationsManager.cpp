/*
 * Keeps ROI calibrations in a map under identifiers it hands out itself, and remembers which one
 * is current. Beside the map it holds one ongoing calibration and one set of global parameters,
 * both handed out by reference. Reading, copying or replacing a stored calibration goes through
 * find(), which throws for an unknown identifier.
 */
#include "devices/support/CalibrationsManager.h"

#include "devices/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <map>

namespace zv::devices {

using calibration::CalibId;

struct CalibrationsManager::Impl
{
    std::map<std::int32_t, CalibRoiParams> calibrations;
    CalibRoiParams ongoing;
    CalibGlobalParams global;
    CalibId current;
    // Counts up from 1; a copy gets a number of its own.
    std::uint64_t next = 1;

    CalibId newId() { return CalibId(static_cast<std::int32_t>(next++)); }

    std::map<std::int32_t, CalibRoiParams>::iterator find(const CalibId& id, const char* message)
    {
        const auto found = calibrations.find(id.id());
        if (found == calibrations.end())
            logAndThrow<RuntimeError>(ZV_HERE, message);
        return found;
    }
};

CalibrationsManager::CalibrationsManager() : m_impl(std::make_unique<Impl>()) {}

CalibrationsManager::~CalibrationsManager() = default;

CalibId CalibrationsManager::addNewCalib(const CalibRoiParams& params, bool makeCurrent)
{
    const CalibId id = m_impl->newId();
    m_impl->calibrations.emplace(id.id(), params);
    if (makeCurrent)
        m_impl->current = id;
    return id;
}

CalibId CalibrationsManager::copyCalibrationOfCalibId(const CalibId& source)
{
    // Looked up before a new identifier is taken, so a failure uses none up.
    const CalibRoiParams params =
        m_impl->find(source, "Trying to copy a ROI calibration that has not yet been set up !")->second;
    // The copy does not become current; that takes a changeCalib() call.
    return addNewCalib(params, false);
}

CalibRoiParams CalibrationsManager::getCalib(const CalibId& id) const
{
    return m_impl->find(id, "Trying to get a ROI calibration that has not yet been set up !")->second;
}

void CalibrationsManager::setCalib(const CalibId& id, const CalibRoiParams& params)
{
    m_impl->find(id, "Trying to set ROI calibration parameters to a calib ID that has not yet been set up !")->second =
        params;
}

// False means that nothing was switched: the identifier is unknown or already current. An unknown
// one does not throw here.
bool CalibrationsManager::changeCalib(const CalibId& id)
{
    if (id == m_impl->current || !m_impl->calibrations.contains(id.id()))
        return false;
    m_impl->current = id;
    return true;
}

CalibId CalibrationsManager::currentCalibId() const
{
    return m_impl->current;
}

void CalibrationsManager::updateCurrentOpdPosition(int opdPosition)
{
    // at() throws when no stored calibration is current, where operator[] would add an empty one.
    m_impl->calibrations.at(m_impl->current.id()).opdPos = opdPosition;
}

CalibRoiParams& CalibrationsManager::ongoingCalib()
{
    return m_impl->ongoing;
}

CalibGlobalParams& CalibrationsManager::calibGlobalParams()
{
    return m_impl->global;
}

} // namespace zv::devices
