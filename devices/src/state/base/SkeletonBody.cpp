/*
 * Gives a state a small body, a working child and a final child, so that emitting done finishes
 * the enclosing state.
 */
#include "devices/state/base/SkeletonBody.h"

#include <zvtools/TState.h>

namespace zv::devices::state {

SkeletonBody::SkeletonBody(QState& state) : QObject(&state)
{
    setObjectName(QStringLiteral("skeletonBody"));
    m_working = new TraceableState(QStringLiteral("working"), &state);
    m_done = new TraceableFinalState(QStringLiteral("done"), &state);
    m_working->addTransition(this, &SkeletonBody::done, m_done);
    state.setInitialState(m_working);
}

SkeletonBody* SkeletonBody::install(QState& state)
{
    // A second install returns the body already there, since another one would add a second pair
    // of children and replace the initial state.
    if (auto* existing = of(state)) {
        return existing;
    }
    return new SkeletonBody(state);
}

SkeletonBody* SkeletonBody::of(const QState& state)
{
    return state.findChild<SkeletonBody*>(QStringLiteral("skeletonBody"), Qt::FindDirectChildrenOnly);
}

} // namespace zv::devices::state
