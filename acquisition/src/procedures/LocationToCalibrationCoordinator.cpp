#include "procedures/LocationToCalibrationCoordinator.h"

#include <logging/Logger.h>

#include <map>

namespace zv::acquisition {

class LocationToCalibrationCoordinator::Impl
{
public:
    struct Entry
    {
        FocusQuality focus = FocusQuality::Unknown;
        CalibrationQuality quality = CalibrationQuality::Bad;
        int id = -1;
    };

    std::map<int, Entry> entries;
    int lastCalibration = -1;
};

LocationToCalibrationCoordinator::LocationToCalibrationCoordinator() : d(std::make_unique<Impl>()) {}

LocationToCalibrationCoordinator::~LocationToCalibrationCoordinator() = default;

LocationToCalibrationCoordinator::Match LocationToCalibrationCoordinator::getCalibrationId(
    const Location& location) const
{
    const auto entry = d->entries.find(location.quickID());
    if (entry == d->entries.end())
        return {d->lastCalibration, false, CalibrationQuality::Bad, FocusQuality::Unknown};
    return {entry->second.id, true, entry->second.quality, entry->second.focus};
}

void LocationToCalibrationCoordinator::setCalibrated(const Location& location, devices::calibration::CalibId id,
                                                     CalibrationQuality quality)
{
    logger::getLogger("Acquisition")
        ->trace("{}:{} Did calibrate loc {} with id {} and quality {}", ZV_HERE, location.quickID(), id.id(),
                static_cast<int>(quality));
    Impl::Entry& entry = d->entries[location.quickID()];
    entry.id = id.id();
    entry.quality = quality;
    entry.focus = FocusQuality::Unknown;
    if (id.id() != -1)
        d->lastCalibration = id.id();
}

void LocationToCalibrationCoordinator::setFocusInfo(const Location& location, FocusQuality quality)
{
    d->entries.at(location.quickID()).focus = quality;
}

} // namespace zv::acquisition
