#pragma once

// One state of the acquisition machine as the page sees it: the interface's own notifications of
// it relayed as entries and exits, and whether it is active at the moment of the question. The
// state belongs to the machine and outlives the wrapper, which never deletes it.
//
// Threads: the main thread, where the channel delivers the page's calls and the interface tells
// its machine.

#include <acquisition/MachineActivity.h>

#include <QObject>

class QAbstractState;

namespace zv::acquisition {
class Api;
}

namespace zv::webpanel::widgets {

class QStateWrapper : public QObject
{
    Q_OBJECT

public:
    /// A part of a run as its phases tell it: the acquisition, from its beginning to the end of
    /// its acquisition (with its archive or without); the offline reconstruction (a run's or one
    /// asked alone), from its beginning to its end.
    enum class RunPart
    {
        Acquisition,
        Reconstruction,
    };

    /// The rest's reaching and leaving.
    QStateWrapper(acquisition::Api& api, acquisition::MachineRest rest);
    /// The activity's beginning and end.
    QStateWrapper(acquisition::Api& api, acquisition::Activity activity);
    /// The run part's beginning and end.
    QStateWrapper(acquisition::Api& api, RunPart part);
    ~QStateWrapper() override;

signals:
    void entered();
    void exited();

public slots:
    /// The state's active() now.
    bool isActive();

protected:
    const QAbstractState* m_state;

private:
    /// entered() for an entry, exited() for an exit.
    void relay(bool active);
};

} // namespace zv::webpanel::widgets
