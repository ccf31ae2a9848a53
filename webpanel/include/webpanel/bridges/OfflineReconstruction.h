#pragma once

// The page's "offline_reconstruction" object: whether the open file has frames still to
// reconstruct, the start and cancel of their reconstruction, and the job followed through four
// signals. The acquisition layer's offline reconstruction state is published beside it as
// "offline_reconstruction_state". The bridge keeps no state of its own: idle and reconstructing
// are the states of the acquisition machine.
//
// Threads: the main thread, where the state and its watcher live too.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace zv::acquisition {
class Api;
}

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class QStateWrapper;

class OfflineReconstruction : public QObject
{
    Q_OBJECT

public:
    /// Registers itself as "offline_reconstruction", then the wrapper of the interface's offline
    /// reconstruction as "offline_reconstruction_state". api must outlive the bridge; start begins
    /// a reconstruction of every pending frame of the open file.
    OfflineReconstruction(WebChannelHelper& channel, zv::acquisition::Api& api, std::function<void()> start);
    ~OfflineReconstruction() override;

signals:
    void started();
    void progress(int percent);
    /// Completed, failed or cancelled.
    void finished();
    void error(QString message);

public slots:
    bool hasUnreconstructedFrames() const;
    bool isReconstructing() const;
    /// False, logged, while reconstructing or with nothing to reconstruct.
    bool reconstruct();
    /// False, logged, while not reconstructing.
    bool cancel();

private:
    std::unique_ptr<QStateWrapper> m_stateWrapper;
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
