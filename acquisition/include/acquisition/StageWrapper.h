#pragma once

// The navigation facade of the user interfaces, the focus definition and free navigation: owns
// one StageControl, turns well-plate locations and grid-scan positions into absolute stage
// positions with the plate currently loaded, moves with the plate's z safety margin, and
// re-emits the control's movementAllowed, movementStopped and movementNotAllowed.
//
// The plate is read through the caller's holder at every call, so a plate loaded or replaced
// later is seen; the holder may be empty, and every operation that needs a plate then refuses
// with "wellplateLoaded() was never called" (logged): convertToAbsolutePosition throws
// zv::RuntimeError, the moves return false.
//
// Threads: the thread of the acquisition Api, like the control.

#include <definitions/acquisition/LocalTranslation.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/stage/Position.h>
#include <properties/Quantity.h>

#include <QObject>

#include <memory>

namespace zv {
class Location;
class WellPlate;
} // namespace zv

namespace zv::acquisition {

class StageControl;

class StageWrapper : public QObject
{
    Q_OBJECT
public:
    /// plate is the caller's holder; it must outlive the wrapper.
    StageWrapper(std::unique_ptr<StageControl> control, std::unique_ptr<zv::WellPlate>& plate);
    ~StageWrapper() override;

    bool canDoTranslation() const;
    zv::Position position();
    void moveToPark();
    void moveAxisAbsolute(zv::Axis axis, zv::Distance coord);
    zv::DistanceMicrometres dzRIToFluo(const zv::FluoChannel& channel) const;
    zv::DistanceMicrometres dzRIToWL() const;

    /// The control's safe move with the loaded plate's z safety margin; without a valid plate,
    /// logs "wellplateLoaded() was never called" and returns false (true when the move was handed
    /// to the control, which may still refuse it through movementNotAllowed).
    bool safeMoveAbsolute(const zv::Position& position);
    /// zv::RuntimeError "wellplateLoaded() was never called" without a valid plate, "Cannot move
    /// to invalid location" for a location outside its well (both logged first).
    zv::Position convertToAbsolutePosition(const zv::Location& location) const;
    /// A safe move to the location (at that height, in micrometres, in the second form); false
    /// with "Cannot move to location <location>" logged when the location cannot be reached.
    bool moveToLocation(const zv::Location& location);
    bool moveToLocation(const zv::Location& location, zv::DistanceMicrometres height);
    /// X and Y to tile index of the gridscanSize x gridscanSize grid around the location, the
    /// stage's depth kept; false (logged) for a size of 0, an index not below its square, no
    /// valid plate, or a grid that cannot be generated.
    bool moveToGridscan(const zv::Location& location, unsigned gridscanSize, unsigned gridscanIndex,
                        const LocalTranslationVectors& vectors);

signals:
    void movementStopped();
    void movementAllowed();
    void movementNotAllowed();

private:
    /// The loaded plate when it is valid; otherwise logs "wellplateLoaded() was never called" and
    /// throws zv::RuntimeError.
    const zv::WellPlate& loadedPlate() const;

    std::unique_ptr<StageControl> m_control;
    std::unique_ptr<zv::WellPlate>& m_plate;
};

} // namespace zv::acquisition
