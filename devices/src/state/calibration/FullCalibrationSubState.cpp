#include "devices/state/calibration/FullCalibrationSubState.h"

#include "devices/DevicesMetaTypes.h"
#include "devices/LogAndThrow.h"
#include "devices/impls/ICalibrationError.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QAbstractState>
#include <QTimer>

namespace zv::devices::state::calibstate {

FullCalibrationSubState::FullCalibrationSubState(const QString& name, QState* parent) : TraceableState(name, parent)
{
    registerDevicesMetaTypes();
    connect(this, &QState::entered, this, &FullCalibrationSubState::onEntered);
}

FullCalibrationSubState::~FullCalibrationSubState() = default;

void FullCalibrationSubState::setup(QAbstractState* next, const std::shared_ptr<ICalibrationHelper>& helper,
                                    QAbstractState* error)
{
    m_helper = helper;
    if (next == nullptr)
        logAndThrow<RuntimeError>(ZV_HERE, "Undefined next state");
    addTransition(this, &FullCalibrationSubState::finished, next);
    if (error != nullptr)
        addTransition(this, &FullCalibrationSubState::finishedWithError, error);
}

void FullCalibrationSubState::onEntered()
{
    try {
        if (runProcedure()) {
            // The transition must follow the end of this entry's handling.
            QTimer::singleShot(0, this, [this] { emit finished(); });
        }
    } catch (const ICalibrationError& error) {
        logger::getLogger("Devices")->error("{}:{} Exception during calibration, wait parked.", ZV_HERE);
        emit finishedWithError(std::shared_ptr<QException>(error.clone()));
    }
}

} // namespace zv::devices::state::calibstate
