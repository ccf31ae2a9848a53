#pragma once

// Stage control for the layers above the microscope: the stage queries, the moves as slots and
// the movement signals. Implemented elsewhere (by the acquisition layer, which refuses moves its
// state forbids, and by the scripting binding, which forwards every call to the microscope).
//
// What an implementation promises: the moves return at once (the microscope carries them out on
// its device thread); a move refused by the implementation emits movementNotAllowed once and
// does nothing else; movementBlocked and movementAllowed are emitted only when canDoTranslation()
// changes from the value last signalled (the first evaluation compares with the value taken at
// construction). The object lives on its parent's thread; the slots may be queued to.

#include <definitions/stage/Position.h>
#include <properties/Quantity.h>

#include <QObject>

namespace zv::devices::stage {

class IStageControl : public QObject
{
    Q_OBJECT
public:
    explicit IStageControl(QObject* parent = nullptr);
    ~IStageControl() override;

    virtual Position position() = 0;
    /// The microscope and its stage can take a move now.
    virtual bool isReady() const = 0;
    virtual bool isMoving() const = 0;
    /// A move requested now would be carried out.
    virtual bool canDoTranslation() const = 0;

public slots:
    /// One axis to an absolute coordinate; the other axes keep their place.
    virtual void moveAxisAbsolute(zv::Axis axis, zv::Distance coord) = 0;
    virtual void safeMoveAbsolute(const zv::Position& position, zv::Distance zSafetyMargin) = 0;
    virtual void moveAbsolute(const zv::Position& position) = 0;
    /// X and Y to the position's X and Y.
    virtual void moveXYAbsolute(const zv::Position& position) = 0;
    virtual void moveToPark() = 0;

signals:
    void movementStarted();
    void movementStopped();
    void movementBlocked();
    void movementAllowed();
    void movementNotAllowed();
};

} // namespace zv::devices::stage
