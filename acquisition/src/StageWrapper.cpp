#include "acquisition/StageWrapper.h"

#include <acquisition/StageControl.h>
#include <acquisition/acquisition_utils.h>

#include <definitions/acquisition/GridScan.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellPlate.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <exception>
#include <utility>

namespace zv::acquisition {

namespace {

auto log()
{
    return logger::getLogger("Acquisition");
}

} // namespace

StageWrapper::StageWrapper(std::unique_ptr<StageControl> control, std::unique_ptr<zv::WellPlate>& plate)
    : m_control(std::move(control)), m_plate(plate)
{
    connect(m_control.get(), &StageControl::movementAllowed, this, &StageWrapper::movementAllowed);
    connect(m_control.get(), &StageControl::movementStopped, this, &StageWrapper::movementStopped);
    connect(m_control.get(), &StageControl::movementNotAllowed, this, &StageWrapper::movementNotAllowed);
}

StageWrapper::~StageWrapper() = default;

bool StageWrapper::canDoTranslation() const
{
    return m_control->canDoTranslation();
}

zv::Position StageWrapper::position()
{
    return m_control->position();
}

void StageWrapper::moveToPark()
{
    m_control->moveToPark();
}

void StageWrapper::moveAxisAbsolute(zv::Axis axis, zv::Distance coord)
{
    m_control->moveAxisAbsolute(axis, coord);
}

zv::DistanceMicrometres StageWrapper::dzRIToFluo(const zv::FluoChannel& channel) const
{
    return m_control->dzRIToFluo(channel);
}

zv::DistanceMicrometres StageWrapper::dzRIToWL() const
{
    return m_control->dzRIToWL();
}

const zv::WellPlate& StageWrapper::loadedPlate() const
{
    if (!m_plate || !m_plate->isValid())
        logAndThrow<RuntimeError>(ZV_HERE, "wellplateLoaded() was never called");
    return *m_plate;
}

bool StageWrapper::safeMoveAbsolute(const zv::Position& position)
{
    try {
        const zv::Distance margin = loadedPlate().zSafetyMargin().value();
        m_control->safeMoveAbsolute(position, margin);
        return true;
    } catch (const zv::RuntimeError&) {
        // Logged where it was thrown.
        return false;
    }
}

zv::Position StageWrapper::convertToAbsolutePosition(const zv::Location& location) const
{
    const zv::WellPlate& plate = loadedPlate();
    if (!plate.locationIsWithinWell(location))
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot move to invalid location");
    return plate.convertToAbsolutePosition(location);
}

bool StageWrapper::moveToLocation(const zv::Location& location)
{
    try {
        const zv::Position position = convertToAbsolutePosition(location);
        m_control->safeMoveAbsolute(position, m_plate->zSafetyMargin().value());
        return true;
    } catch (const std::exception&) {
        log()->error("{}:{} Cannot move to location {}", ZV_HERE, location.str());
        return false;
    }
}

bool StageWrapper::moveToLocation(const zv::Location& location, zv::DistanceMicrometres height)
{
    try {
        zv::Position position = convertToAbsolutePosition(location);
        position.setAxis(zv::Axis::Z, zv::Distance(height));
        m_control->safeMoveAbsolute(position, m_plate->zSafetyMargin().value());
        return true;
    } catch (const std::exception&) {
        log()->error("{}:{} Cannot move to location {}", ZV_HERE, location.str());
        return false;
    }
}

bool StageWrapper::moveToGridscan(const zv::Location& location, unsigned gridscanSize, unsigned gridscanIndex,
                                  const LocalTranslationVectors& vectors)
{
    if (gridscanSize == 0
        || static_cast<unsigned long long>(gridscanIndex)
               >= static_cast<unsigned long long>(gridscanSize) * gridscanSize) {
        log()->error("{}:{} Couldn't move to gridscan. Gridscan index {} is either 0 or >= gridscan size {}^2", ZV_HERE,
                     gridscanIndex, gridscanSize);
        return false;
    }
    try {
        // The location itself need not lie within its well here: only a plate is required.
        zv::Position position = loadedPlate().convertToAbsolutePosition(location);
        const GridScan grid = GridScan::generateGridscan(gridscanSize, gridscanSize, vectors);
        const Size2DProperty& offset = grid[gridscanIndex];
        position = position.incrementAxis(zv::Axis::X, offset.width().value());
        position = position.incrementAxis(zv::Axis::Y, offset.height().value());
        position.setAxis(zv::Axis::Z, m_control->position().coord(zv::Axis::Z));
        log()->info("Stage will move to XY-position: {}", position.str());
        m_control->moveXYAbsolute(position);
        return true;
    } catch (const std::exception& error) {
        log()->error("{}:{} Couldn't move to gridscan {}", ZV_HERE, error.what());
        return false;
    }
}

} // namespace zv::acquisition
