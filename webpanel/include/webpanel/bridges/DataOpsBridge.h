#pragma once

// The page's "data_ops_api" object: the extraction of the open .xvol or of one result of the open
// segmentation file into files beside it, phase by phase with progress and cancellation, and the
// completion of the open .xvol with its maximum projections. The work itself is the data
// operations' coordinator or updater; the bridge starts it, forwards its events and keeps the
// outcome of the running extraction.
//
// Threads: the main thread. The coordinator's worker and the updater's pool task report through
// connections that use the bridge as context, so every signal leaves from the main thread.
// Destroying the bridge cancels running work and waits for it.

#include <QObject>
#include <QString>

#include <memory>

namespace zv::storage {
class OpenedFilesCoordinator;
class RecordStore;
} // namespace zv::storage

namespace zv::webpanel {
class WebChannelHelper;
}

namespace zv::webpanel::widgets {

class DataOpsBridge : public QObject
{
    Q_OBJECT

public:
    /// Registers itself as "data_ops_api". Both services must outlive the bridge.
    DataOpsBridge(WebChannelHelper& channel, storage::OpenedFilesCoordinator& openedFiles,
                  storage::RecordStore& records);
    ~DataOpsBridge() override;

signals:
    /// Exactly once after every started extraction: completed (message: the folder written
    /// into), failed or cancelled (message: the reason, when there is one).
    void extractFinished(bool success, QString message);
    void phaseStarted(int phaseNumber, int totalNumberOfPhases);
    void phaseProgress(int percentage, double remainingTime);
    void xvolUpdatedWithMips(bool success, QString errorMessage);

public slots:
    /// False (logged) while an extraction runs or when no .xvol is open.
    bool startExtractXVol();
    /// False (logged) while an extraction runs or when no segmentation file is open.
    bool startExtractSeg(int resultId);
    void cancelExtract();
    /// Whether the open .xvol holds every projection; false (logged) when none is open.
    bool mipsComputed();
    void cancelComputeMips();
    /// False (logged) while an update runs or when no .xvol is open.
    bool updateXVolWithMips();

private:
    struct Private;
    std::unique_ptr<Private> m_d;
};

} // namespace zv::webpanel::widgets
