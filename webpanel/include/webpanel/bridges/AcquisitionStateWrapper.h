#pragma once

// The page's view of a running acquisition, published as "acquisition_acquiring_state": the
// acquiring state's notifications, the live progress (cycles, moves, the volume being
// reconstructed, calibration progress, pause and resume), every new image and every calibration
// and focus quality, the microscope's error that failed a run or left it without its volumes
// (the error's texts as the microscope words them), and the controls of a running acquisition.
//
// While a multi-location archive is written, the last cycle that started and every finished pause
// are stored in it. Its private part is an image dispatcher in front of the one it was given: the
// application routes every acquired frame and quality through it on the way to storage, and the
// page hears of an image once storage has it.
//
// Threads: lives on the main thread, where the page's calls arrive; the relays and the handlers of
// the acquisition use the wrapper as receiver, so they run there. The image and quality
// notifications are emitted in the thread that dispatches.

#include <webpanel/bridges/QStateWrapper.h>

#include <QFutureWatcher>
#include <QJsonObject>
#include <QString>

#include <memory>

struct ZVError;

namespace zv {
class SetupMetadata;
struct FrameIdentifier;
} // namespace zv

namespace zv::acquisition {
class AcquisitionState;
class Api;
} // namespace zv::acquisition

namespace zv::framedata {
class IImageDispatcher;
}

namespace zv::storage {
class OpenedFilesCoordinator;
}

namespace zv::webpanel::widgets {

class AcquisitionStateWrapper : public QStateWrapper
{
    Q_OBJECT

public:
    /// Wraps the Api's acquiring state and follows its runs' phases; the Api, dispatcher (what every
    /// call is forwarded to) and coordinator must outlive the wrapper.
    AcquisitionStateWrapper(zv::acquisition::Api& api, zv::framedata::IImageDispatcher& dispatcher,
                            zv::storage::OpenedFilesCoordinator& coordinator);
    ~AcquisitionStateWrapper() override;

    /// The dispatcher that forwards to the given one and tells the page; lives as long as the wrapper.
    zv::framedata::IImageDispatcher& imageDispatcher();

    class Impl;

signals:
    void acquisitionAcquiring(QJsonObject params);
    void acquisitionFinishing();
    void acquisitionError();
    /// The microscope's error that failed the run (told with acquisitionError) or that its
    /// calibration ended with (told at the run's end, once): its problem, what the user can do
    /// and its explanation.
    void errorReported(QString problem, QString userAction, QString explanation);
    void acquisitionStoppedPrematurely();
    void calibrationProgress(int stepValue, int stepsTotal);
    void startProcedure(QString title, QString message, bool abortable, int minDuration, bool modal);
    void progress(int percent, QString title, QString message, bool abortable);
    void paused();
    void resumed();
    void newAvailableImage(int cycle, QJsonObject location, int gridscanIndex, QString contentTypeStr);
    void newAvailableCalibQuality(int cycle, QJsonObject location, QString quality);
    void newAvailableFocusQuality(int cycle, QJsonObject location, QString quality);
    void cycleStarted(int cycle);
    /// The visits done so far: a visit is one pass over a location, its move to the next included.
    void visitsDone(int visits);
    void movingToLocation(QJsonObject location);
    void movingToGridscanPos(QJsonObject location, int gridscanIndex);
    void reconstructingVolume(QJsonObject location, int gridscanIndex, int cycle);

public slots:
    void abort();
    void stopWhenPossible();
    void pauseWhenPossible();
    void pauseASAP();
    void resume();
    bool isRunning();
    bool isPaused();
    bool isAcquiring();
    void cancelCalibration();
    QJsonObject acquisitionSettings() const;
    /// Whole seconds since the run's clock started (with the move to the first location, before
    /// the calibration); 0 before.
    qlonglong timeSinceStart() const;
    int currentCycle() const;
    /// The visits done so far; 0 while no acquisition is ongoing.
    int visitsDoneSoFar() const;
    QJsonObject getCurrentLocation() const;
    QJsonObject getLastLocationReconstructed() const;

private:
    void onAcquisitionAcquiring(const zv::SetupMetadata& setup);
    void watchCalibrationFutures();
    void onPauseStatus(int status);
    void onNewImage(const zv::FrameIdentifier& frame, const QString& contentType);
    bool writingArchive() const;
    void reportError(const ZVError& error);

    std::unique_ptr<Impl> m_impl;
    bool m_paused = false;
    /// The problem of the error told during this run (cleared as a run begins).
    QString m_reportedProblem;
    QFutureWatcher<void> m_calibrationWatcher;
    QFutureWatcher<void> m_calibrationCheckWatcher;
};

} // namespace zv::webpanel::widgets
