#pragma once

// States of the system's Qt state machines that log their entry and exit under their path name
// (the names of their traceable ancestors joined by "/"), and a machine that prints its state
// hierarchy and transitions as DOT text.
//
// The hooks run on the thread of their machine; name() reads the parent chain without a lock.

#include <QFinalState>
#include <QState>
#include <QStateMachine>
#include <QString>

namespace zv {

/// Logs "<path> entered" and "<path> exited" at trace level on the logger "Tools".
class TraceableState : public QState
{
    Q_OBJECT
public:
    TraceableState(const QString& name, QState* parent = nullptr);
    TraceableState(const QString& name, QState::ChildMode childMode, QState* parent = nullptr);
    ~TraceableState() override;

    /// Path name: the parent's path, "/", then the object name.
    QString name() const;

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;
};

/// A state that the machine enters when something went wrong: logs at error level.
class TraceableErrorState : public TraceableState
{
    Q_OBJECT
public:
    TraceableErrorState(const QString& name, QState* parent = nullptr);
    TraceableErrorState(const QString& name, QState::ChildMode childMode, QState* parent = nullptr);
    ~TraceableErrorState() override;

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;
};

class TraceableFinalState : public QFinalState
{
    Q_OBJECT
public:
    TraceableFinalState(const QString& name, QState* parent = nullptr);
    ~TraceableFinalState() override;

    QString name() const;

protected:
    void onEntry(QEvent* event) override;
    void onExit(QEvent* event) override;
};

/// Logs nothing itself; its name is the first element of every path below it.
class TraceableStateMachine : public QStateMachine
{
    Q_OBJECT
public:
    TraceableStateMachine(const QString& name, QObject* parent = nullptr);
    ~TraceableStateMachine() override;

    /// The object name alone.
    QString name() const;

    /// The state hierarchy as one DOT digraph, followed by one digraph of the transitions inside
    /// each compound state; prettify shortens the class and signal names of the system.
    QString makeDotChildrenGraphs(bool prettify) const;

private:
    static QString makeDotTransitionGraphOfChildren(const QState* state);
};

} // namespace zv
