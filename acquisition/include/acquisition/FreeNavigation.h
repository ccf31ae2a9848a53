#pragma once

// Free navigation: drives the stage around a well outside any acquisition. It goes to a numbered
// spot of a well, steps by half fields of view, jumps to a cell of the half-field-of-view grid
// centred on the well, moves within a grid scan around the spot and changes the focus height.
// Every spot visited is remembered with its focus height and grid indexes, so that the focus
// definition can start from them; steps that would leave the plate's free-navigation area are
// refused.
//
// Lateral steps and height changes take effect on the remembered spot only once the stage reports
// movementStopped; a refused move (movementNotAllowed) leaves the spot as it was. A new move drops
// the pending reactions of the previous one first, and so does the destructor.
//
// Without a loaded plate every operation logs "wellplateLoaded() was never called" and moves
// nothing (the moves return false).
//
// Threads: the thread of the acquisition Api and of the stage wrapper (the main thread).

#include <acquisition/FreeNavInfo.h>

#include <definitions/stage/Location.h>
#include <definitions/stage/WellAddress.h>
#include <properties/Quantity.h>
#include <properties/composite_types/Size3DProperty.h>

#include <QString>

#include <map>
#include <memory>
#include <utility>

namespace zv {
class WellPlate;
}

namespace zv::acquisition {

class Api;
class FreeNavigation_P;
class StageWrapper;

namespace details {
/// The field of view of the acquisition state with width and height reduced by the grid-scan
/// overlap; the depth unchanged.
zv::Size3DProperty fieldOfViewWithoutOverlap(const Api& api);
} // namespace details

class FreeNavigation
{
public:
    using DistanceMicrometres = Quantity<_distance, double, std::micro>;

    /// All three must outlive the navigation; the plate is read through the holder at every use.
    FreeNavigation(Api& api, std::unique_ptr<zv::WellPlate>& plate, StageWrapper& stage);
    ~FreeNavigation();
    FreeNavigation(const FreeNavigation&) = delete;
    FreeNavigation& operator=(const FreeNavigation&) = delete;

    /// To spot number of the well, created at the well centre and the plate's z focus margin when
    /// it was never visited, otherwise at its remembered height.
    void moveToLocation(const zv::WellAddress& well, int number);
    /// direction is "up", "down", "right" or "left" (exactly).
    bool moveNHalfFOV(const QString& direction, unsigned n);
    bool moveToHalfFOVGrid(int i, int j);
    bool moveToGridscan(unsigned gridscanSize, unsigned index);
    /// An absolute stage height; it becomes the current spot's focus once the stage has moved.
    bool moveZFocus(DistanceMicrometres height);
    /// zv::RuntimeError "No current location defined" (logged) without a current spot.
    std::pair<int, int> currentGridIndexes() const;
    std::map<zv::Location, FreeNavInfo> freeNavigationLocations() const;
    void resetFreeNavigationLocations();

private:
    std::unique_ptr<FreeNavigation_P> d;
};

} // namespace zv::acquisition
