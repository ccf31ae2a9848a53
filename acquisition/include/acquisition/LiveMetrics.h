#pragma once

// The progress of the running acquisition: current cycle, current location and grid position,
// the visits done (a visit is one pass over a location, its move to the next included), the
// volume being reconstructed, time since the start; each change is announced by a signal.
// One instance per procedure, without parent, living on the procedure's thread; no lock.

#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <framestore/annotations/Annotations.h>

#include <QObject>

#include <chrono>
#include <memory>
#include <utility>

namespace zv::acquisition {

class LiveMetrics : public QObject
{
    Q_OBJECT
public:
    using Seconds = std::chrono::duration<double>;

    LiveMetrics();
    ~LiveMetrics() override;

    /// The acquisition clock (the system clock) starts now.
    void setAcquisitionStartingTimestamp();
    bool acquisitionTimerStarted() const;
    /// Since the clock started; 0 s, with an error logged, before it started.
    Seconds timeSinceStart() const;

    /// The first call gives cycle 0.
    void setNewCycleStarted();
    int getCurrentCycle() const;

    /// Grid index -1 is the move to the location itself (movingToLocation), any other the move
    /// to that grid position (movingToGridscanPos).
    void setNextLocation(const Location& location, int gridscanIndex, const Position& position);
    std::pair<Location, int> getCurrentLocation() const;

    /// The number of visits done so far (0 before the first ends).
    void setVisitsDone(int visits);
    int visitsDone() const;

    void setLocationBeingReconstructed(const annotations::Annotations& annotations);
    annotations::Annotations getLastLocationReconstructed() const;

signals:
    void movingToLocation(const zv::Location& location);
    void movingToGridscanPos(const zv::Location& location, int gridscanIndex, const zv::Position& position);
    void reconstructingVolume(const zv::Location& location, int gridscanIndex, int cycle);
    void cycleStarted(int cycle);
    void visitsDoneChanged(int visits);

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace zv::acquisition
