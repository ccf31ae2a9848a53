#pragma once

// The acquisition window's controller of acquisitions: its "Single Shot" and "Time Lapse" buttons
// and actions walk the user through the set-up dialogs, check the request, ask for the .vol file
// and hand the request to the acquisition interface; while the acquisition runs it follows the
// acquiring state (calibration progress, status panel, running buttons that stop it) and at the
// end has the pending frames reconstructed and the archive saved.
//
//   button -> action -> requestAcquisition -> set-up dialog (-> fluorescence set-up)
//     -> validateAcquisitionSettings -> file dialog -> checkDiskSpace -> Api::run
//   Api::runPhaseChanged Calibrating / AcquisitionState acquisitionAcquiring, acquisitionFinishing
//     / Api::runPhaseChanged AcquisitionEnded or Failed
//     -> calibration watchers, QAcquisitionInfo, running buttons, process_pending_frames -> save
//
// GUI thread only; the interface's and the state's signals arrive through automatic connections.

#include <definitions/acquisition/AcquisitionSettings.h>
#include <definitions/fluo/FluoChannel.h>
#include <zvtools/PreferenceStore.h>
#include <zvtools/ZVError.h>

#include <QFutureWatcher>
#include <QMetaObject>
#include <QObject>
#include <QRect>
#include <QString>

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <functional>
#include <vector>

class QAction;
class QWidget;

namespace zv::acquisition {
class AcquisitionState;
class Api;
} // namespace zv::acquisition

namespace zv::devices {
class CapabilitiesDescription;
}

namespace zv::framedata {
class IImageDispatcher;
}

namespace zv::storage {
class VolFileManager;
}

namespace zv::sarnikui {

class IAcquisitionWindow;
class QAcquisitionInfo;
class QInteractiveToolButton;
class SaveUtils;
class UserFeedback;

/// Bytes free for the calling user on the volume of a path.
using FreeSpaceFunction = std::function<std::uint64_t(const boost::filesystem::path&)>;

class AcquisitionUI : public QObject
{
    Q_OBJECT

public:
    /// The status panel is created as a child of infoParent; buttons and actions start disabled.
    /// The window (its Qt parent when it is a QObject) must outlive the controller; freeSpace
    /// gives the bytes free on the volume of the chosen file.
    AcquisitionUI(acquisition::Api& api, framedata::IImageDispatcher& dispatcher, SaveUtils& saveUtils,
                  IAcquisitionWindow& mainWindow, QWidget* infoParent, FreeSpaceFunction freeSpace = {});
    ~AcquisitionUI() override;

    /// Follows the acquiring state; called once.
    void addStateConnections();
    void setAcquisitionEnabled(bool enabled);
    bool isAcquisitionInfoBusy() const;
    void setAcquisitionInfoGeometry(const QRect& geometry);

    /// The buttons with a caption on hover (the tool bar's).
    QInteractiveToolButton* singleShotButton() const { return m_singleShotButton; }
    QInteractiveToolButton* timeLapseButton() const { return m_timeLapseButton; }
    /// The buttons without caption (the side grid's).
    QInteractiveToolButton* secondSingleShotButton() const { return m_secondSingleShotButton; }
    QInteractiveToolButton* secondTimeLapseButton() const { return m_secondTimeLapseButton; }
    QAction* singleShotAction() const { return m_singleShotAction; }
    QAction* timeLapseAction() const { return m_timeLapseAction; }
    QAcquisitionInfo* acquisitionInfo() const { return m_info; }
    /// The channels of the connected module's selected filter configuration.
    const std::vector<FluoChannel>& availableChannels() const { return m_availableChannels; }

private slots:
    void onSingleShotTriggered();
    void onTimeLapseTriggered();
    void onSetupDialogOk(AcquisitionSettings settings);
    void onSetupDialogRejected();
    void onAcquisitionStarted();
    void onAcquisitionError(const ZVError& error);
    void onAcquisitionStopped();
    void onCapabilitiesChanged(const devices::CapabilitiesDescription& description);

private:
    void requestAcquisition(bool singleShot);
    void openSetupDialog();
    /// Whether the request passes the checks of AcquisitionChecks; the first refusal is shown.
    bool acceptable(const AcquisitionSettings& settings);
    void chooseFileAndStart(AcquisitionSettings settings);
    void start(const QString& file, AcquisitionSettings settings, ZVError::Action action);
    void requestAbort();
    void closeAbortDialog();
    /// The end of a run without a frame or without any location acquired: its reason shown
    /// unless it was told already, an archive without a frame closed. Whether nothing is left to
    /// reconstruct and save.
    bool endWithoutFrame();
    void watchCalibration();
    void rebindCalibrationWatchers();
    void setButtonsRunning(bool singleShot);

    QInteractiveToolButton* m_singleShotButton = nullptr;
    QInteractiveToolButton* m_timeLapseButton = nullptr;
    QInteractiveToolButton* m_secondSingleShotButton = nullptr;
    QInteractiveToolButton* m_secondTimeLapseButton = nullptr;
    QAction* m_singleShotAction = nullptr;
    QAction* m_timeLapseAction = nullptr;
    IAcquisitionWindow& m_mainWindow;
    QAcquisitionInfo* m_info = nullptr;
    UserFeedback& m_feedback;
    PreferenceStore m_preferences;
    acquisition::Api& m_api;
    framedata::IImageDispatcher& m_dispatcher;
    storage::VolFileManager& m_mainVolFile;
    SaveUtils& m_saveUtils;
    acquisition::AcquisitionState* m_acquiringState;
    QFutureWatcher<void> m_calibrationWatcher;
    QFutureWatcher<void> m_calibrationCheckWatcher;
    std::vector<FluoChannel> m_availableChannels;
    bool m_singleShot = false;
    bool m_stageWarned = false;
    /// The running acquisition ended before its end because no location could be acquired.
    bool m_stoppedPrematurely = false;
    /// The running acquisition's error was shown already.
    bool m_errorShown = false;
    /// The user (or the application's exit) stopped the running acquisition.
    bool m_userAborted = false;
    FreeSpaceFunction m_freeSpace;
    // The one-shot connection that closes the "Aborting" dialog, while it is open.
    QMetaObject::Connection m_abortConnection;
    bool m_abortDialogOpen = false;
};

} // namespace zv::sarnikui
