#include "acquisition/state/EntryGuard.h"

#include <logging/Logger.h>

#include <QAbstractState>
#include <QSignalTransition>
#include <QState>

namespace zv::acquisition {

namespace detail {

QVariant enteringVariant(QEvent* event)
{
    if (event == nullptr || event->type() != QEvent::StateMachineSignal)
        logAndThrow<LogicError>(ZV_HERE, "Transition for this object should only be triggered by the state machine");
    const QList<QVariant> arguments = static_cast<QStateMachine::SignalEvent*>(event)->arguments();
    if (arguments.size() != 1)
        logAndThrow<LogicError>(ZV_HERE, "Transition signal expects one parameter");
    return arguments.front();
}

void refuseArgumentType(const std::string& typeName)
{
    logAndThrow<LogicError>(ZV_HERE, "Transition signal expects some " + typeName);
}

} // namespace detail

EntryGuard::EntryGuard(QState& state, QAbstractState& errorEnd) : QObject(&state)
{
    // Internal: the state is not left (and entered again with the refusal's event), only its
    // active children give way to the error end.
    auto* transition = new QSignalTransition(this, &EntryGuard::refused, &state);
    transition->setTargetState(&errorEnd);
    transition->setTransitionType(QAbstractTransition::InternalTransition);
}

EntryGuard::~EntryGuard() = default;

bool EntryGuard::run(const std::function<void()>& step)
{
    try {
        step();
        return true;
    } catch (const zv::Exception& error) {
        // Logged where it was thrown.
        m_lastRefusal = error.what();
    } catch (const std::exception& error) {
        logger::getLogger("Acquisition")->error("{}:{} {}", ZV_HERE, error.what());
        m_lastRefusal = error.what();
    }
    emit refused();
    return false;
}

} // namespace zv::acquisition
