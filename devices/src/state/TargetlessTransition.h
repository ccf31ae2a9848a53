#pragma once

// A signal transition without a target: its source state is neither left nor re-entered when
// the signal comes, and the transition's triggered signal reports each occurrence.

#include <QSignalTransition>
#include <QState>

namespace zv::devices::state {

template <typename Sender, typename Signal, typename Receiver, typename Output>
QSignalTransition* addTargetlessTransition(QState* source, const Sender* sender, Signal signal, Receiver* receiver,
                                           Output output)
{
    auto* transition = new QSignalTransition(sender, signal, source);
    QObject::connect(transition, &QAbstractTransition::triggered, receiver, output);
    return transition;
}

} // namespace zv::devices::state
