#pragma once

// What the user interfaces and the Python modules see of a time-lapse that can be paused: its
// pause status, the two kinds of pause request and the resume with the user's notes. Every
// status change is announced by pauseStatusChanged; every resume of a recorded pause by one
// pauseFinished, emitted before the status leaves PAUSED.
//
// Lives on the thread of the acquisition it belongs to; called and emitting only there.

#include <definitions/acquisition/PauseInformation.h>

#include <QObject>

#include <string>

namespace zv::acquisition::procedure {

class IPausable : public QObject
{
    Q_OBJECT

public:
    enum PauseStatus
    {
        RUNNING = 0,
        WAITING_FOR_NEXT_CYCLE_START = 1,
        /// Pause at the next start of a cycle.
        PAUSE_REQUESTED = 2,
        /// Pause before the next location.
        PAUSE_ASAP_REQUESTED = 3,
        PAUSED = 4,
    };
    Q_ENUM(PauseStatus)

    using QObject::QObject;
    ~IPausable() override;

    virtual PauseStatus pauseStatus() const = 0;
    virtual void pauseWhenPossible() = 0;
    virtual void pauseASAP() = 0;
    virtual void resume(const std::string& userNotes) = 0;

signals:
    void pauseStatusChanged(zv::acquisition::procedure::IPausable::PauseStatus status);
    void pauseFinished(const zv::acquisition::PauseInformation& pause);
};

} // namespace zv::acquisition::procedure
