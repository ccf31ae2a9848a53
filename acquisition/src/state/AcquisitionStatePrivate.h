#pragma once

// The private part of the acquisition state: the run's objects and the signals that drive the
// sub-states. Lives on the state's thread, a Qt child of the state.

#include "acquisition/state/AcquisitionState.h"

#include <acquisition/LastAcquisition.h>
#include "pipeline/Holo2VolPipeline.h"
#include <acquisition/procedures/CustomAcquisitionParameters.h>
#include <acquisition/procedures/ZVAcquisition.h>

#include <algochain/IVolumeGenerator.h>
#include <definitions/algorithm/IAlgorithmSettings.h>
#include <devices/Morvane.h>
#include <devices/support/CalibId.h>
#include <logging/Logger.h>

#include <qtpromise/QPromise.h>

#include <QEvent>
#include <QMetaObject>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zv::acquisition {

class EntryGuard;

struct AcquisitionState::Pimpl : public QObject
{
    Q_OBJECT
public:
    Pimpl(AcquisitionState& owner, const zv::Callbacks& callbacks, zv::devices::Morvane& microscope,
          zv::framedata::IImageDispatcher& dispatcher);
    ~Pimpl() override;

    /// Decodes the entering event and sets the acquisition up; refusals are logged and thrown.
    void setUp(QEvent* event);
    void setUpStandard(const zv::SetupMetadata& setup, const zv::FocusMap& focus);
    void setUpCustom(const procedure::CustomAcquisitionParameters& parameters, const zv::FocusMap& focus);
    void commonSetUp(const zv::SetupMetadata& setup);
    /// The focus map of the run: for a request without locations, completed with the stage's
    /// height at the procedure's default location unless the map has a focus there.
    zv::FocusMap focusHere(const LocationList& locations, const zv::FocusMap& focus) const;

    void onMoveTo1st();
    /// Waits for a moving stage to stop and a busy microscope to allow moves, then goTo1st.
    void takeFirstLocationWhenAllowed();
    /// The move to the first location from a stage at rest (or the start where it stands).
    void goTo1st();
    void onArrivedAt1st();
    /// Ends the way to the first location: logs text, keeps reason as the run's, firstLocationRefused.
    void failFirstLocation(const std::string& text, const ZVError& reason);
    /// The bound of each wait on the way to the first location.
    void onFirstLocationWatchdog();
    void onCalibrationChecking();
    /// The bound of the wait for the calibration check's answer.
    void onCheckWatchdog();
    /// Asks the microscope for its full calibration once it is idle, where it takes it.
    void askCalibrationWhenIdle();
    /// The bound of each wait of the calibration: for idle, then for the calibration's answer.
    void onCalibrationWatchdog();
    void stopCalibrationWaits();
    void askAboutBadCalibration();
    void startProcedure();
    void connectRelays();
    /// Hands an item to the dispatcher through dispatch and counts its write; a dispatch that
    /// throws is a failed write. Nothing is handed over once a write has failed.
    void launchWrite(const std::function<QtPromise::QPromise<void>()>& dispatch);
    void addConcurrentWrite(QtPromise::QPromise<void> write);
    /// Keeps the first failure's text of the run.
    void noteStorageFailure(const std::string& reason);
    void onFinishing();
    void finalStep();
    /// "storageFailing": stops the run, then writesSettled once every write handed out has ended.
    void onStorageFailing();
    /// "storageFailure": closes the file unsaved and warns the user.
    void onStorageFailure();
    /// Logs the run's storage failure and warns the user of it.
    void warnOfStorageFailure();
    void closeAfterCalibrationEnd();
    void reportEnd();
    void releaseRun();
    void breakStageConnection();

    std::unique_ptr<zv::IAlgorithmSettings> algorithmSettings;
    std::unique_ptr<zv::SetupMetadata> setup;
    std::unique_ptr<zv::IVolumeGenerator> volumeGenerator;
    std::unique_ptr<zv::IHoloStackQueuing> queuingStrategy;
    std::unique_ptr<zv::Holo2VolPipeline> pipeline;
    std::unique_ptr<procedure::ZVAcquisition> procedure;
    mutable std::optional<zv::Size3DProperty> fieldOfView;
    /// Per overlap: a later call with another overlap gets its own vectors.
    mutable std::map<double, LocalTranslationVectors> translationVectors;
    AcquisitionState* owner;
    std::int32_t concurrentWrites = 0;
    zv::devices::Morvane& microscope;
    const zv::Callbacks& callbacks;
    zv::framedata::IImageDispatcher& dispatcher;
    zv::devices::calibration::CalibId calibrationId{-1};
    bool reconstructionDisabled = false;
    LastAcquisition lastAcquisition;
    bool disconnected = false;
    bool aborted = false;
    /// The entry was refused: nothing was set up, nothing is to be reconstructed.
    bool refused = false;
    /// A write of the run failed: it ends in "storageFailure", reported as aborted.
    bool storageFailed = false;
    std::string storageFailureText;
    /// finalStep is saving the file (running this thread's events); a failure's close waits for it.
    bool savingFile = false;
    bool closeAfterSave = false;
    bool firstLocationInWell = false;
    zv::VolumeGeneratorType autofocusImplementation = zv::VolumeGeneratorType::GPU;
    QMetaObject::Connection badCalibrationConnection;
    QMetaObject::Connection calibrationErrorConnection;
    std::optional<ZVError> lastCalibrationError;
    bool stoppedEarly = false;
    QMetaObject::Connection stageConnection;
    /// The refusal of the move to the first location, while it is under way.
    QMetaObject::Connection refusalConnection;
    /// The device's failure while the move to the first location is under way.
    QMetaObject::Connection deviceErrorConnection;
    /// Each wait on the way to the first location looks again (or ends the run) after this long
    /// without a report.
    QTimer firstLocationWatchdog;
    std::chrono::milliseconds firstLocationLimit{zv::devices::Morvane::WAITREADYTIMEOUT};
    /// The calibration check asked of the microscope ends the run unless answered within this long.
    QTimer checkWatchdog;
    std::chrono::milliseconds checkLimit{zv::devices::Morvane::WAITREADYTIMEOUT};
    /// Looks at the microscope after this long in the calibration: one that rests in idle without
    /// having answered ends the run.
    QTimer calibrationWatchdog;
    std::chrono::milliseconds calibrationLimit{zv::devices::Morvane::WAITREADYTIMEOUT};
    QMetaObject::Connection calibrationIdleConnection;
    bool calibrationAsked = false;
    /// The move to the first location is asked for (and once more, after a watchdog's expiry).
    bool firstMoveAsked = false;
    bool firstMoveAskedAgain = false;
    // The limits the way to the first location has waited through for a busy microscope.
    int busyLimitsWaited = 0;
    EntryGuard* guard = nullptr;

signals:
    void atLocation();
    /// The stage refused the move to the first location.
    void firstLocationRefused();
    void requestCalibrationCheck(zv::devices::calibration::CalibId id);
    /// The microscope did not answer the calibration check or the calibration within its bound.
    void requestUnanswered();
    void skipCalibrationCheck();
    void skipToAcquisition();
    void acquisitionToBeFinished();
    void badCalibration();
    void concurrentWriteNumberChanged(int count);
    void forceAcquisition();
    void forceCalibration();
    void acquisitionFinished();
    /// A write handed to the dispatcher was rejected.
    void writeFailed();
    /// In "storageFailing": no write of the run is under way any more.
    void writesSettled();
    void resultReady(zv::framedata::HoloStack stack, zv::framedata::RIVol vols);
};

/// The logger of the acquisition state's files.
inline std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Acquisition");
}

} // namespace zv::acquisition
