#pragma once

// The stage of the microscope for Python: the stage-control interface forwarded to the
// microscope object, moves to positions and locations of a well plate, and the waits for their
// end. Moves through the interface share one process-wide "Stage is moving" future until the
// stage stops; moves to a position or a location return their own future.
//
// Threads: created and called on the Python thread. The completion handlers run where the
// microscope emits (its device thread) and only mark futures and take the module's mutex; they
// are bound to the microscope, not to the Stage, so that a move through a Stage that Python has
// already dropped still completes. A move that the microscope refuses, or that the stage refuses
// by disconnecting itself, never stops: its future is aborted with the refusal instead.

#include <devices/stage/IStageControl.h>

#include <zvpython/PythonFuture.h>

#include <definitions/stage/WellplateCatalogue.h>

#include <memory>
#include <string>

namespace zv {
class WellPlate;
}

namespace zv::devices {
class Morvane;
}

namespace zv::devices::stage {

class StageWrapper : public IStageControl
{
public:
    explicit StageWrapper(Morvane* microscope);
    ~StageWrapper() override;

    Position position() override;
    bool isReady() const override;
    bool isMoving() const override;
    bool canDoTranslation() const override;

    void moveAxisAbsolute(zv::Axis axis, zv::Distance coord) override;
    void safeMoveAbsolute(const zv::Position& position, zv::Distance zSafetyMargin) override;
    void moveAbsolute(const zv::Position& position) override;
    void moveXYAbsolute(const zv::Position& position) override;
    void moveToPark() override;

    /// On the stage's coordinate system; a warning and a default one while the stage is not ready.
    zv::stage::WellplateCatalogue wellplateModels() const;
    /// A safe move to target with the plate's Z margin; the future ends at the next stop.
    std::shared_ptr<PythonFuture> waitInPosition(const WellPlate& plate, const Position& target);

    /// The current "Stage is moving" future, null when none.
    static std::shared_ptr<PythonFuture> movingFuture();
    /// Why future, the current "Stage is moving" one, was aborted (a move of it was refused);
    /// empty when it was not.
    static std::string refusal(const std::shared_ptr<PythonFuture>& future);

private:
    void prepareMovingFuture();

    Morvane* m_microscope;
};

} // namespace zv::devices::stage
