/*
 * Turns tables of steps into the action lists of a runner and supplies the plate, locations and
 * focus map it needs, so that a test can write a procedure as data. The constructor builds the
 * actions in table order; device steps only emit a request, and the test plays the microscope by
 * answering through deliver and raise. SignalRecorder collects what an object emits, and waitUntil
 * keeps the event loop turning meanwhile, without which queued signals and timers would not
 * arrive.
 */
#include "TableKind.h"

#include "AcquisitionTestData.h"

#include <definitions/acquisition/AutofocusState.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <testsupport/WaitUntil.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace zv::acquisition::procedure::test {

LocationList fourLocations()
{
    LocationList locations;
    // Columns 0 to 3 of row 0, in this order, which is also the order in which the MOVE steps go
    // through them.
    for (int column = 0; column < 4; ++column)
        locations.push_back(Location(WellAddress(0, column, ""), Position(), 0, "location", "Location"));
    return locations;
}

ParametrizedAreaList rowArea()
{
    return ParametrizedAreaList(std::vector<ParametrizedArea>{
        fixtures::area(WellAddress(0, 0, ""), WellAddress(0, 11, "")), ParametrizedArea(FluoParametersList())});
}

WellPlate plate96()
{
    return fixtures::cataloguePlate(stage::WellplateCatalogue::model96Wells6mm);
}

FocusMap focusOf(const LocationList& locations)
{
    std::map<Location, FocusInfo> focus;
    FocusInfo info;
    // In metres: 100e-6 is 100 um.
    info.z = 100e-6;
    for (const Location& location : locations)
        focus.emplace(location, info);
    // The location a runner uses when it is given none.
    focus.emplace(Location(WellAddress(2147483647, 2147483647, ""), Position(), 0, "location", "Location"), info);
    return FocusMap(focus);
}

TableKind::TableKind(const std::vector<Step>& program, const std::vector<Step>& stopProgram, int maxIterations,
                     const LocationList& locations, const WellPlate& plate)
    : ZVAcquisition(plate, locations, rowArea(), AutofocusState::NO_AUTOFOCUS, focusOf(locations))
{
    // Set on the interpreter directly, since the base constructor is not given it.
    impl_->maxIterations_ = maxIterations;
    for (const Step& step : program)
        addAction(build(step));
    for (const Step& step : stopProgram)
        addStopAction(build(step));
}

void TableKind::deliver(AcquisitionEvent event)
{
    // The event is captured by value, so the handler does not depend on the caller's variable.
    impl_->guarded("deliver", [this, event] { impl_->onEvent(event); });
}

void TableKind::raise(AcquisitionError error)
{
    impl_->guarded("raise", [this, error] { impl_->onError(error); });
}

// Only creates the action. The lambdas of the device steps emit when the runner executes them, not
// while the lists are being built.
AcquisitionAction* TableKind::build(const Step& step)
{
    switch (step.kind) {
    case Step::TRY:
        return new TryAction(step.error);
    case Step::CATCH:
        return new CatchAction(step.error);
    case Step::CATCH_THEN_WAIT:
        // The wait is handed to the outer action, which owns it; it is not added to the list as a
        // step of its own.
        return new CatchActionThenDo(step.error, new WaitForEventAction(step.event));
    case Step::CLEAR:
        return new ClearTryCatchActions();
    case Step::WAIT:
        return new WaitForEventAction(step.event);
    case Step::WAIT_FOREVER:
        return new WaitForeverAction();
    case Step::SEND:
        // A duration of double keeps fractions, so 0.25 is a quarter of a second.
        return new SendEventAfterDelayAction(step.event, std::chrono::duration<double>(step.seconds));
    case Step::CODE:
        return new CodeExecutionAction(step.code);
    case Step::FINISHED:
        return new FinishedAction();
    case Step::CALIBRATE:
        return new CodeExecutionAction([this] { emit actionSignals_.requestCalibration(); });
    case Step::SHOT:
        return new CodeExecutionAction([this] { emit actionSignals_.requestHologramsSet(); });
    case Step::MOVE:
        return new CodeExecutionAction([this] {
            ZVAcquisition_P& p = *impl_;
            // Wraps around: with four locations, 2 goes to 3 and 3 back to 0. The index is
            // advanced before the request is emitted, so that a receiver already finds the new
            // location as the current one. The list must not be empty, as its size is the divisor.
            p.currentLocation_ = (p.currentLocation_ + 1) % p.locations_.size();
            emit actionSignals_.requestMoveToLocation(p.currentLocation());
        });
    }
    // Reached only by a value outside the enumeration, since each kind returns from the switch.
    return nullptr;
}

SignalRecorder::SignalRecorder(const QObject& object)
{
    const QMetaObject* meta = object.metaObject();
    // Starting at methodOffset leaves out inherited signals, such as destroyed of QObject.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() == QMetaMethod::Signal)
            m_spies[method.name().toStdString()] = std::make_unique<QSignalSpy>(&object, method);
    }
}

std::vector<std::string> SignalRecorder::take()
{
    std::vector<std::string> names;
    // The map is sorted by name, which gives the order of the result: b once and a twice come out
    // as a, a, b. Each spy is emptied, so its count starts again from zero for users of spy() too.
    for (auto& [name, spy] : m_spies) {
        for (qsizetype i = 0; i < spy->count(); ++i)
            names.push_back(name);
        spy->clear();
    }
    return names;
}

QSignalSpy& SignalRecorder::spy(const std::string& name)
{
    // at() throws for a name that is not a signal of the object, where operator[] would add a null
    // entry.
    return *m_spies.at(name);
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is asked before the clock, so one that already holds returns true without
    // running the loop, and one fulfilled in the last turn still counts.
    while (!condition()) {
        if (timer.hasExpired(zv::test::scaled(timeout).count()))
            return false;
        // The loop wakes at the next event, or after a short turn when none comes.
        QEventLoop turn;
        // Ends the turn after about 5 ms, so that the condition and the time limit are looked at
        // again even when no event arrives.
        QTimer::singleShot(5, &turn, &QEventLoop::quit);
        turn.exec();
    }
    return true;
}

} // namespace zv::acquisition::procedure::test
