#include "acquisition/FreeNavigation.h"

#include "FreeNavigation_P.h"

#include <acquisition/Api.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/acquisition_utils.h>
#include <acquisition/state/AcquisitionState.h>

#include <definitions/stage/WellPlate.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <exception>

namespace zv::acquisition {

namespace {

auto log()
{
    return logger::getLogger("Acquisition");
}

Distance roundedToMicrometre(double metres)
{
    return Distance(std::round(metres * 1e6) / 1e6);
}

Location spotLocation(const WellAddress& well, const Position& centerOffset, int number)
{
    return Location(well, centerOffset, number, "location", "Location");
}

} // namespace

zv::Size3DProperty details::fieldOfViewWithoutOverlap(const Api& api)
{
    zv::Size3DProperty fov = api.acquiringState()->fieldOfView();
    const double kept = 1.0 - api.gridscanOverlap();
    fov.width().setValue(Distance(fov.width().value().count() * kept));
    fov.height().setValue(Distance(fov.height().value().count() * kept));
    return fov;
}

FreeNavigation_P::FreeNavigation_P(Api& api, std::unique_ptr<zv::WellPlate>& plate, StageWrapper& stage)
    : api(api), plate(plate),
      stage(stage), directions{
                        {"up", {Axis::Y, 1}}, {"down", {Axis::Y, -1}}, {"right", {Axis::X, 1}}, {"left", {Axis::X, -1}}}
{
}

FreeNavigation_P::~FreeNavigation_P()
{
    disconnectPending();
}

const zv::WellPlate* FreeNavigation_P::loadedPlate() const
{
    if (!plate || !plate->isValid()) {
        log()->error("{}:{} wellplateLoaded() was never called", ZV_HERE);
        return nullptr;
    }
    return plate.get();
}

void FreeNavigation_P::disconnectPending()
{
    QObject::disconnect(pendingRefused);
    QObject::disconnect(pendingStopped);
}

bool FreeNavigation_P::checkMove(const Position& target, std::pair<int, int> indexes)
{
    try {
        const zv::WellPlate* loaded = loadedPlate();
        if (!loaded)
            return false;
        const zv::Size3DProperty fov = details::fieldOfViewWithoutOverlap(api);
        const double w = fov.width().value().count();
        const double h = fov.height().value().count();
        const double margin = w == h ? 4.5 * std::sqrt(2.0) * w : 4.5 * std::sqrt(w * w + h * h);
        const Location& current = (*currentSpot)->first;
        if (!loaded->locationIsWithinFreeNav(spotLocation(current.well(), target, 0), Distance(-margin))) {
            log()->warn("{}:{} Cannot move further. Free navigation area limits reached", ZV_HERE);
            return false;
        }
        const Location next = spotLocation(current.well(), target, current.numberWithinWell().value());
        disconnectPending();
        pendingRefused = QObject::connect(
            &stage, &StageWrapper::movementNotAllowed, &stage, [this] { disconnectPending(); }, Qt::DirectConnection);
        pendingStopped = QObject::connect(
            &stage, &StageWrapper::movementStopped, &stage,
            [this, next, indexes] {
                disconnectPending();
                updateCurrentSpot(next, indexes);
            },
            Qt::DirectConnection);
        return true;
    } catch (const std::exception& e) {
        log()->error("{}:{} Cannot move: {}", ZV_HERE, e.what());
        return false;
    }
}

void FreeNavigation_P::updateCurrentSpot(const Location& location, std::pair<int, int> indexes)
{
    if (!currentSpot)
        return;
    const Distance zFocus = (*currentSpot)->second.zFocus;
    spots.erase(*currentSpot);
    auto spot = spots.find(location);
    if (spot == spots.end())
        spot = spots.emplace(location, FreeNavInfo(zFocus)).first;
    spot->second.gridIndexX = indexes.first;
    spot->second.gridIndexY = indexes.second;
    currentSpot = spot;
    log()->trace("{}:{} Free Navigation location updated to {} with zFocus {} and grid indexes ({},{})", ZV_HERE,
                 location.str(), spot->second.zFocus.count(), indexes.first, indexes.second);
}

FreeNavigation::FreeNavigation(Api& api, std::unique_ptr<zv::WellPlate>& plate, StageWrapper& stage)
    : d(std::make_unique<FreeNavigation_P>(api, plate, stage))
{
}

FreeNavigation::~FreeNavigation() = default;

void FreeNavigation::moveToLocation(const WellAddress& well, int number)
{
    const zv::WellPlate* plate = d->loadedPlate();
    if (!plate)
        return;
    // The spot this call picks is current at once; a move still pending must not move it again.
    d->disconnectPending();
    try {
        auto spot = d->spots.begin();
        for (; spot != d->spots.end(); ++spot) {
            const Location& location = spot->first;
            if (location.well().x().value() == well.x().value() && location.well().y().value() == well.y().value()
                && location.numberWithinWell().value() == number)
                break;
        }
        Position position;
        if (spot == d->spots.end()) {
            log()->info("{}:{} Free navigation {}: {} not found, creating a new one", ZV_HERE, well.str(), number);
            const Location location =
                spotLocation(well, Position(Distance(0.0), Distance(0.0), plate->zFocusMargin().value()), number);
            position = plate->convertToAbsolutePosition(location);
            spot = d->spots.emplace(location, FreeNavInfo(position.coord(Axis::Z))).first;
        } else {
            log()->info("{}:{} Free navigation {}: {} found, using existing one", ZV_HERE, well.str(), number);
            position = plate->convertToAbsolutePosition(spot->first);
        }
        d->currentSpot = spot;
        position.setAxis(Axis::Z, spot->second.zFocus);
        log()->info("{}:{} Stage will safely move to position: {}", ZV_HERE, position.str());
        d->stage.safeMoveAbsolute(position);
    } catch (const std::exception& e) {
        // The plate's conversion has logged why.
        log()->error("{}:{} Cannot move: {}", ZV_HERE, e.what());
    }
}

bool FreeNavigation::moveNHalfFOV(const QString& direction, unsigned n)
{
    if (!d->currentSpot)
        return false;
    log()->info("{}:{} Moving {} * half FOV in direction {}", ZV_HERE, n, direction.toStdString());
    const auto entry = d->directions.find(direction);
    if (entry == d->directions.end()) {
        log()->error("{}:{} Couldn't move the stage because direction {} is unknown", ZV_HERE, direction.toStdString());
        return false;
    }
    const auto [axis, sign] = entry->second;
    const FreeNavInfo& info = (*d->currentSpot)->second;
    std::pair<int, int> indexes{info.gridIndexX, info.gridIndexY};
    int& index = axis == Axis::X ? indexes.first : indexes.second;
    index += static_cast<int>(n) * sign;

    const Position current = (*d->currentSpot)->first.centerOffset();
    Position target = current;
    double extent = 0.0;
    try {
        const zv::Size3DProperty fov = details::fieldOfViewWithoutOverlap(d->api);
        extent = (axis == Axis::X ? fov.width() : fov.height()).value().count();
    } catch (const std::exception& e) {
        log()->error("{}:{} Cannot move: {}", ZV_HERE, e.what());
        return false;
    }
    target.setAxis(axis, roundedToMicrometre(index * 0.5 * extent));
    if (!d->checkMove(target, indexes))
        return false;
    const double delta = target.coord(axis).count() - current.coord(axis).count();
    d->stage.moveAxisAbsolute(axis, Distance(d->stage.position().coord(axis).count() + delta));
    return true;
}

bool FreeNavigation::moveToHalfFOVGrid(int i, int j)
{
    if (!d->currentSpot)
        return false;
    log()->info("{}:{} Moving to ({}, {}) * FOV", ZV_HERE, i * 0.5, j * 0.5);
    const Position current = (*d->currentSpot)->first.centerOffset();
    Position target;
    try {
        const zv::Size3DProperty fov = details::fieldOfViewWithoutOverlap(d->api);
        target = Position(roundedToMicrometre(i * 0.5 * fov.width().value().count()),
                          roundedToMicrometre(j * 0.5 * fov.height().value().count()), current.coord(Axis::Z));
    } catch (const std::exception& e) {
        log()->error("{}:{} Cannot move: {}", ZV_HERE, e.what());
        return false;
    }
    if (!d->checkMove(target, {i, j}))
        return false;
    d->stage.safeMoveAbsolute(d->stage.position() + (target - current));
    return true;
}

bool FreeNavigation::moveToGridscan(unsigned gridscanSize, unsigned index)
{
    if (!d->currentSpot)
        return false;
    const LocalTranslationVectors vectors = d->api.acquiringState()->localTranslationVectors(d->api.gridscanOverlap());
    return d->stage.moveToGridscan((*d->currentSpot)->first, gridscanSize, index, vectors);
}

bool FreeNavigation::moveZFocus(DistanceMicrometres height)
{
    if (!d->currentSpot)
        return false;
    // The height becomes the spot's focus only once the stage has reached it.
    const Location spot = (*d->currentSpot)->first;
    const Distance z(height);
    d->disconnectPending();
    d->pendingRefused = QObject::connect(
        &d->stage, &StageWrapper::movementNotAllowed, &d->stage, [this] { d->disconnectPending(); },
        Qt::DirectConnection);
    d->pendingStopped = QObject::connect(
        &d->stage, &StageWrapper::movementStopped, &d->stage,
        [this, spot, z] {
            d->disconnectPending();
            if (d->currentSpot && (*d->currentSpot)->first == spot)
                (*d->currentSpot)->second.zFocus = z;
        },
        Qt::DirectConnection);
    d->stage.moveAxisAbsolute(Axis::Z, z);
    return true;
}

std::pair<int, int> FreeNavigation::currentGridIndexes() const
{
    if (!d->currentSpot)
        logAndThrow<RuntimeError>(ZV_HERE, "No current location defined");
    const FreeNavInfo& info = (*d->currentSpot)->second;
    return {info.gridIndexX, info.gridIndexY};
}

std::map<zv::Location, FreeNavInfo> FreeNavigation::freeNavigationLocations() const
{
    return d->spots;
}

void FreeNavigation::resetFreeNavigationLocations()
{
    d->disconnectPending();
    d->spots.clear();
    d->currentSpot.reset();
}

} // namespace zv::acquisition
