#include "acquisition/LiveMetrics.h"

#include <logging/Logger.h>

#include <cstdint>
#include <ratio>

namespace zv::acquisition {

namespace {

using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>; // 0.1 us
using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

TimePoint now()
{
    return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}

} // namespace

class LiveMetrics::Impl
{
public:
    bool timerStarted = false;
    TimePoint start{};
    Location currentLocation{WellAddress(2147483647, 2147483647, ""), Position(), 0, "location", "Location"};
    int currentGridscanIndex = 0;
    int currentCycle = -1;
    int visitsDone = 0;
    annotations::Annotations lastReconstructed;
};

LiveMetrics::LiveMetrics() : d(std::make_unique<Impl>()) {}

LiveMetrics::~LiveMetrics() = default;

void LiveMetrics::setAcquisitionStartingTimestamp()
{
    d->start = now();
    d->timerStarted = true;
}

bool LiveMetrics::acquisitionTimerStarted() const
{
    return d->timerStarted;
}

LiveMetrics::Seconds LiveMetrics::timeSinceStart() const
{
    // Before the start the difference would be the time since the epoch.
    if (!d->timerStarted) {
        logger::getLogger("Acquisition")->error("{}:{} Acquisition timer not started", ZV_HERE);
        return Seconds(0.0);
    }
    return std::chrono::duration_cast<Seconds>(now() - d->start);
}

void LiveMetrics::setNewCycleStarted()
{
    ++d->currentCycle;
    emit cycleStarted(d->currentCycle);
}

int LiveMetrics::getCurrentCycle() const
{
    return d->currentCycle;
}

void LiveMetrics::setNextLocation(const Location& location, int gridscanIndex, const Position& position)
{
    d->currentLocation = location;
    d->currentGridscanIndex = gridscanIndex;
    if (gridscanIndex == -1)
        emit movingToLocation(location);
    else
        emit movingToGridscanPos(location, gridscanIndex, position);
}

std::pair<Location, int> LiveMetrics::getCurrentLocation() const
{
    return {d->currentLocation, d->currentGridscanIndex};
}

void LiveMetrics::setVisitsDone(int visits)
{
    d->visitsDone = visits;
    emit visitsDoneChanged(visits);
}

int LiveMetrics::visitsDone() const
{
    return d->visitsDone;
}

void LiveMetrics::setLocationBeingReconstructed(const annotations::Annotations& annotations)
{
    d->lastReconstructed = annotations;
    emit reconstructingVolume(annotations.location(), annotations.gridscanIndex().value(),
                              annotations.cycleNumber().value());
}

annotations::Annotations LiveMetrics::getLastLocationReconstructed() const
{
    return d->lastReconstructed;
}

} // namespace zv::acquisition
