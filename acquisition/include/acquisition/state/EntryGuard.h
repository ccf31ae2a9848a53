#pragma once

// What the device-driving states share about failures of their own steps: the decoding of the
// argument that the entering signal carries, and the guard that keeps a refused step from the
// state machine. A refused step is logged (on the "Acquisition" logger, source file and line in
// front) and thrown as zv::LogicError where it is found; the guard catches it inside the state and
// takes the state to its own error end, so that no exception crosses the machine's event
// processing and the machine stays usable.
//
// Threads: the thread of the state machine, like the states.

#include <acquisition/acquisition_utils.h>

#include <zvtools/Exception.h>

#include <QEvent>
#include <QMetaType>
#include <QObject>
#include <QStateMachine>
#include <QVariant>

#include <functional>
#include <string>

class QAbstractState;
class QState;

namespace zv::acquisition {

namespace detail {

/// The one argument of the signal event that entered a state; logs and throws zv::LogicError
/// "Transition for this object should only be triggered by the state machine" when event is no
/// signal event of a state machine, "Transition signal expects one parameter" when the signal did
/// not carry exactly one argument.
QVariant enteringVariant(QEvent* event);

[[noreturn]] void refuseArgumentType(const std::string& typeName);

} // namespace detail

/// The argument of the signal that entered a state, as a T: taken as it is when the signal carried
/// a T, otherwise through Qt's meta-type conversion. Besides the refusals of the event itself
/// (detail::enteringVariant), an argument that does not convert is logged and thrown as
/// zv::LogicError "Transition signal expects some <typeName>".
template <class T>
T enteringArgument(QEvent* event, const std::string& typeName)
{
    const QVariant argument = detail::enteringVariant(event);
    const QMetaType target = QMetaType::fromType<T>();
    if (argument.metaType() == target)
        return argument.value<T>();
    QVariant converted = argument;
    if (!argument.canConvert(target) || !converted.convert(target))
        detail::refuseArgumentType(typeName);
    return converted.value<T>();
}

/// Keeps the refusals of a state's steps inside the state: a refused step takes the state (without
/// leaving it) to its error end, whose entry reports the failure as the state reports its others.
class EntryGuard : public QObject
{
    Q_OBJECT
public:
    /// errorEnd is a child of state; the guard is a child of state.
    EntryGuard(QState& state, QAbstractState& errorEnd);
    ~EntryGuard() override;

    /// Runs step and tells whether it ran through. A zv::Exception (logged by whoever threw it) or
    /// another std::exception (logged here) ends the state through its error end; once the machine
    /// has left the state, a refusal changes nothing.
    bool run(const std::function<void()>& step);
    /// The text of the last refusal (the exception's own), kept until the next one; empty before
    /// the first.
    const std::string& lastRefusal() const { return m_lastRefusal; }

signals:
    void refused();

private:
    std::string m_lastRefusal;
};

} // namespace zv::acquisition
