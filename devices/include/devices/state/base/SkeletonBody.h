#pragma once

// The stand-in body of an operation state whose procedure is not written yet: an initial
// sub-state "working" and a final sub-state "done", reached when done() is emitted. The state
// then finishes as a real one does at the end of its operation. Lives on its state's thread.

#include <QObject>

class QState;
class QFinalState;

namespace zv::devices::state {

class SkeletonBody : public QObject
{
    Q_OBJECT
public:
    /// Builds the body under the state once; later calls return the first one.
    static SkeletonBody* install(QState& state);
    /// The body installed under the state, or null.
    static SkeletonBody* of(const QState& state);

    QState* working() const { return m_working; }
    QFinalState* finalState() const { return m_done; }

signals:
    void done();

private:
    explicit SkeletonBody(QState& state);

    QState* m_working = nullptr;
    QFinalState* m_done = nullptr;
};

} // namespace zv::devices::state
