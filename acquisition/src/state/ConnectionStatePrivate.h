#pragma once

// The signals that drive the connection state's own transitions, and its time limit.

#include <zvtools/ZVError.h>

#include <QObject>
#include <QTimer>

namespace zv {

class ZVStateConnectionPrivateSignals : public QObject
{
    Q_OBJECT
public:
    explicit ZVStateConnectionPrivateSignals(QObject* parent) : QObject(parent), waitReadyTimer(this)
    {
        waitReadyTimer.setSingleShot(true);
        // Never before the limit: a coarse timer may fire up to 5 % early.
        waitReadyTimer.setTimerType(Qt::PreciseTimer);
    }

    /// The time limit of "waitReady"; started anew on each entry, so that a limit left over from
    /// an earlier wait never cuts a later one short.
    QTimer waitReadyTimer;

signals:
    void timeOut(const ZVError& error);
    void connect();
    void cancelNoZV();
    void cancelConnected();
};

} // namespace zv
