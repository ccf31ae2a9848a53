#include "sarnikui/auxiliary/AcquisitionUI.h"

#include "AcquisitionChecks.h"
#include "sarnikui/LogAndThrow.h"
#include "sarnikui/auxiliary/IAcquisitionWindow.h"
#include "sarnikui/auxiliary/SaveUtils.h"
#include "sarnikui/auxiliary/UserFeedback.h"
#include "sarnikui/widgets/Q4DSetupDialog.h"
#include "sarnikui/widgets/QAcquisitionInfo.h"
#include "sarnikui/widgets/QFluoSetupDialog.h"
#include "sarnikui/widgets/QInteractiveToolButton.h"
#include "sarnikui/widgets/QRIBackgroundDialog.h"

#include <acquisition/Api.h>
#include <acquisition/FocusMap.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/FluoSetupState.h>
#include <acquisition/state/FluoShotState.h>
#include <acquisition/state/WhiteLightState.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/ZvModel.h>
#include <definitions/acquisition/ParametrizedArea.h>
#include <definitions/acquisition/SetupMetadata.h>
#include <definitions/fluo/FluoParameters.h>
#include <devices/CapabilitiesDescription.h>
#include <devices/FluoModuleConfiguration.h>
#include <foundation/PathUtils.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <properties/ValidationError.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>

#include <QAction>
#include <QFileDialog>
#include <QIcon>
#include <QList>
#include <QMessageBox>
#include <QPointer>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace zv::sarnikui {
namespace {

QInteractiveToolButton* modeButton(const QString& text, const char* off, const char* on, bool captionEnabled)
{
    return new QInteractiveToolButton(text, QIcon(off), QIcon(on), AcquisitionUI::tr("Stop Acquiring"),
                                      QIcon(":/gfx/stopAcqOFF"), QIcon(":/gfx/stopAcqON"), captionEnabled);
}

// Whether two futures report the same work. QFuture offers no comparison; a void future is its
// shared state's handle alone, so two handles of the same state are equal byte for byte.
bool sameFuture(const QFuture<void>& a, const QFuture<void>& b)
{
    static_assert(sizeof(QFuture<void>) == sizeof(QFutureInterfaceBase));
    return std::memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(QFuture<void>)) == 0;
}

} // namespace

AcquisitionUI::AcquisitionUI(acquisition::Api& api, framedata::IImageDispatcher& dispatcher, SaveUtils& saveUtils,
                             IAcquisitionWindow& mainWindow, QWidget* infoParent, FreeSpaceFunction freeSpace)
    : QObject(dynamic_cast<QObject*>(&mainWindow)), m_mainWindow(mainWindow), m_feedback(mainWindow.userFeedback()),
      m_api(api), m_dispatcher(dispatcher), m_mainVolFile(mainWindow.coordinator().mainVolFile()),
      m_saveUtils(saveUtils), m_acquiringState(api.acquiringState()),
      m_freeSpace(freeSpace ? std::move(freeSpace) : FreeSpaceFunction(&zv::getAvailableSpace))
{
    m_info = new QAcquisitionInfo([this] { return m_acquiringState->minimalHoloshotDuration(); }, infoParent);

    m_singleShotButton = modeButton(tr("Single Shot"), ":/gfx/explore3DOff", ":/gfx/explore3DOn", true);
    m_timeLapseButton = modeButton(tr("Time Lapse"), ":/gfx/explore4DOff", ":/gfx/explore4DOn", true);
    m_secondSingleShotButton = modeButton(tr("Single Shot"), ":/gfx/explore3DOff", ":/gfx/explore3DOn", false);
    m_secondTimeLapseButton = modeButton(tr("Time Lapse"), ":/gfx/explore4DOff", ":/gfx/explore4DOn", false);
    // The actions belong to the window's menu; a window that is no QObject leaves them to this.
    QObject* actionParent = parent() != nullptr ? parent() : this;
    m_singleShotAction = new QAction(tr("Single Shot"), actionParent);
    m_timeLapseAction = new QAction(tr("Time Lapse"), actionParent);

    for (QInteractiveToolButton* button :
         {m_singleShotButton, m_timeLapseButton, m_secondSingleShotButton, m_secondTimeLapseButton})
        button->setEnabled(false);
    m_singleShotAction->setEnabled(false);
    m_timeLapseAction->setEnabled(false);

    connect(m_singleShotButton, &QInteractiveToolButton::clicked, m_singleShotAction, &QAction::trigger);
    connect(m_secondSingleShotButton, &QInteractiveToolButton::clicked, m_singleShotAction, &QAction::trigger);
    connect(m_timeLapseButton, &QInteractiveToolButton::clicked, m_timeLapseAction, &QAction::trigger);
    connect(m_secondTimeLapseButton, &QInteractiveToolButton::clicked, m_timeLapseAction, &QAction::trigger);
    connect(m_singleShotAction, &QAction::triggered, this, &AcquisitionUI::onSingleShotTriggered);
    connect(m_timeLapseAction, &QAction::triggered, this, &AcquisitionUI::onTimeLapseTriggered);
    connect(&m_api, &acquisition::Api::morvaneCapabilitiesChanged, this, &AcquisitionUI::onCapabilitiesChanged);
}

AcquisitionUI::~AcquisitionUI()
{
    // The buttons were adopted by the window's layouts; any that were not are ours.
    for (QInteractiveToolButton* button :
         {m_singleShotButton, m_timeLapseButton, m_secondSingleShotButton, m_secondTimeLapseButton})
        if (button->parent() == nullptr)
            delete button;
}

void AcquisitionUI::addStateConnections()
{
    // The run's phases: its beginning, and the end of its acquisition (with its archive or
    // without); a failure of its reconstruction or of a start never begun is no such end.
    const auto begun = std::make_shared<bool>(false);
    connect(&m_api, &acquisition::Api::runPhaseChanged, this, [this, begun](acquisition::RunPhase phase) {
        using acquisition::RunPhase;
        if (phase == RunPhase::Calibrating) {
            *begun = true;
            onAcquisitionStarted();
        } else if (*begun && (phase == RunPhase::AcquisitionEnded || phase == RunPhase::Failed)) {
            *begun = false;
            onAcquisitionStopped();
        }
    });
    connect(m_acquiringState, &acquisition::AcquisitionState::acquisitionAcquiring, m_info,
            &QAcquisitionInfo::acquisitionAcquiring);
    connect(m_acquiringState, &acquisition::AcquisitionState::acquisitionFinishing, m_info,
            &QAcquisitionInfo::acquisitionFinishing);
    connect(m_acquiringState, &acquisition::AcquisitionState::acquisitionError, this,
            &AcquisitionUI::onAcquisitionError);
    connect(m_acquiringState, &acquisition::AcquisitionState::acquisitionStoppedPrematurely, this,
            [this] { m_stoppedPrematurely = true; });
    // The stop button, the calibration warning's Abort and the application's exit.
    connect(m_acquiringState, &acquisition::AcquisitionState::abort, this, [this] {
        if (m_acquiringState->active())
            m_userAborted = true;
    });
}

void AcquisitionUI::setAcquisitionEnabled(bool enabled)
{
    for (QInteractiveToolButton* button :
         {m_singleShotButton, m_timeLapseButton, m_secondSingleShotButton, m_secondTimeLapseButton})
        button->setEnabled(enabled);
    m_singleShotAction->setEnabled(enabled);
    m_timeLapseAction->setEnabled(enabled);
    m_mainWindow.toggleSaveButtons(enabled && m_mainVolFile.isOpen());
    m_mainWindow.setAcquisitionEnabledFlag(enabled);
}

bool AcquisitionUI::isAcquisitionInfoBusy() const
{
    return m_info->isBusy();
}

void AcquisitionUI::setAcquisitionInfoGeometry(const QRect& geometry)
{
    m_info->setGeometry(geometry);
}

void AcquisitionUI::onSingleShotTriggered()
{
    if (m_singleShotButton->isRunning())
        requestAbort();
    else
        requestAcquisition(true);
}

void AcquisitionUI::onTimeLapseTriggered()
{
    if (m_timeLapseButton->isRunning())
        requestAbort();
    else
        requestAcquisition(false);
}

void AcquisitionUI::requestAcquisition(bool singleShot)
{
    if (m_acquiringState->active())
        return;
    if (!m_saveUtils.saveIfNecessary())
        return;
    m_api.stopWhiteLight();
    m_mainWindow.resetMarkers();
    m_singleShot = singleShot;
    openSetupDialog();
}

void AcquisitionUI::openSetupDialog()
{
    setAcquisitionEnabled(false);
    QDialog* dialog = nullptr;
    if (m_singleShot) {
        auto* background = new QRIBackgroundDialog(m_availableChannels, nullptr);
        connect(background, &QRIBackgroundDialog::dialogOk, this, &AcquisitionUI::onSetupDialogOk);
        dialog = background;
    } else {
        auto* timeLapse = new Q4DSetupDialog(m_availableChannels, m_acquiringState->minimalHoloshotDuration(), nullptr);
        // Refused while the user's choices are still on screen, to be mended there.
        timeLapse->setCheck([this](const AcquisitionSettings& settings) { return acceptable(settings); });
        connect(timeLapse, &Q4DSetupDialog::dialogOk, this, &AcquisitionUI::onSetupDialogOk);
        dialog = timeLapse;
    }
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    connect(dialog, &QDialog::rejected, this, &AcquisitionUI::onSetupDialogRejected);
    dialog->open();
}

void AcquisitionUI::onSetupDialogOk(AcquisitionSettings settings)
{
    const FluoParametersList& configured = settings.areas()[0].fluoConfiguration();
    if (configured.size() == 0) {
        chooseFileAndStart(settings);
        return;
    }
    QList<FluoChannel> channels;
    for (std::size_t i = 0; i < configured.size(); ++i)
        channels.append(configured[i].fluoChannel());
    auto* dialog = new QFluoSetupDialog(channels, m_availableChannels, nullptr);
    const acquisition::FluoSetupState* setup = m_api.fluoSetupState();
    connect(setup, &acquisition::FluoSetupState::newFluoImage, dialog, &QFluoSetupDialog::onNewFluoImage);
    connect(setup, &acquisition::FluoSetupState::connectionError, dialog, &QDialog::reject);
    connect(dialog, &QFluoSetupDialog::fluoParamsChanged, &m_api, &acquisition::Api::updateFluoParameters);
    connect(dialog, &QFluoSetupDialog::startFluoSettings, &m_api, &acquisition::Api::startFluoSetup);
    connect(dialog, &QFluoSetupDialog::acquireSingleShot, &m_api, &acquisition::Api::takeFluoShot);
    connect(dialog, &QFluoSetupDialog::stopFluoSettings, &m_api, &acquisition::Api::stopFluoSetup);
    connect(dialog, &QFluoSetupDialog::startWL, &m_api, &acquisition::Api::startWhiteLight);
    connect(dialog, &QFluoSetupDialog::stopWL, &m_api, &acquisition::Api::stopWhiteLight);
    // Rejected first, so that its finished stops the live previews it may have started.
    connect(&m_api, &acquisition::Api::morvaneCapabilitiesChanged, dialog, [dialog] {
        dialog->reject();
        dialog->deleteLater();
    });
    connect(m_api.fluoShotState(), &acquisition::FluoShotState::fluoImage, dialog, &QFluoSetupDialog::onNewFluoImage);
    connect(m_api.whiteLightState(), &acquisition::WhiteLightState::newWhiteLightImage, dialog,
            &QFluoSetupDialog::onNewWhiteLightImage);
    connect(
        dialog, &QDialog::finished, this,
        [this, dialog] {
            m_api.stopFluoSetup();
            m_api.stopWhiteLight();
            dialog->deleteLater();
        },
        Qt::DirectConnection);
    connect(
        dialog, &QFluoSetupDialog::dialogOk, this,
        [this, settings](const FluoParametersList& list) {
            AcquisitionSettings merged = settings;
            FluoParametersList& mergedList = merged.areas()[0].fluoConfiguration();
            mergedList = list;
            const FluoParametersList& requested = settings.areas()[0].fluoConfiguration();
            for (std::size_t i = 0; i < requested.size(); ++i) {
                const std::string expected = requested[i].channel().value();
                const std::string found = mergedList[i].channel().value();
                if (found != expected) {
                    const std::string message = "Expected channel " + expected + ", found " + found;
                    throwLoggedLogicError(logger::located(ZV_HERE, message), message, spdlog::level::err);
                }
                // The rates are the set-up dialog's; the fluorescence set-up only tunes the channels.
                mergedList[i].fireEach().setValue(requested[i].fireEach().value());
            }
            chooseFileAndStart(merged);
        },
        Qt::DirectConnection);
    connect(dialog, &QDialog::rejected, this, &AcquisitionUI::onSetupDialogRejected);
    setAcquisitionEnabled(false);
    dialog->open();
}

void AcquisitionUI::onSetupDialogRejected()
{
    setAcquisitionEnabled(true);
}

bool AcquisitionUI::acceptable(const AcquisitionSettings& settings)
{
    const std::optional<ZVError> error = validateAcquisitionSettings(settings);
    if (!error)
        return true;
    sarnikuiLogger()->info("{}:{} Didn't start acquisition due to acquisition error: {}", ZV_HERE, error->problem);
    m_feedback.showError(*error);
    return false;
}

void AcquisitionUI::chooseFileAndStart(AcquisitionSettings settings)
{
    if (m_singleShot) {
        settings.measurementNumber().setValue(1);
        settings.measurementPeriod().setValue(AcquisitionSettings::Seconds(-1.0));
    }
    if (!acceptable(settings)) {
        setAcquisitionEnabled(true);
        return;
    }
    const QString file = QFileDialog::getSaveFileName(
        nullptr, tr("File to save"), m_preferences.getPathFromSettings("acquire"), tr("Volume files (*.vol)"));
    if (file.isEmpty()) {
        setAcquisitionEnabled(true);
        return;
    }
    ZVError::Action action = ZVError::Continue;
    std::optional<ZVError> error;
    try {
        error = checkDiskSpace(settings, pathFromQString(file), m_freeSpace);
    } catch (const std::exception& failure) {
        // The free space of a path that cannot be read (a folder that does not exist) starts nothing.
        sarnikuiLogger()->warn("{}:{} Couldn't start acquisition: {}", ZV_HERE, failure.what());
        setAcquisitionEnabled(true);
        m_feedback.showWarning(tr("The acquisition could not start"), QString::fromUtf8(failure.what()), QString(),
                               QMessageBox::Ok);
        return;
    }
    if (error) {
        sarnikuiLogger()->info("{}:{} Didn't start acquisition due to acquisition error: {}", ZV_HERE, error->problem);
        action = m_feedback.showError(*error);
    }
    start(file, settings, action);
}

void AcquisitionUI::start(const QString& file, AcquisitionSettings settings, ZVError::Action action)
{
    if (action != ZVError::Continue) {
        setAcquisitionEnabled(true);
        return;
    }
    try {
        m_preferences.setPathToSettings("acquire", file);
        settings.savePath().setValue(pathFromQString(file));
        // Checked before the open file is closed and the title cleared: a refused request
        // leaves the window as it was.
        m_api.validateSettings(settings, startFocusMap());
        m_info->setAcquisitionSettings(settings);
        m_mainWindow.setMenuBarTitle(QString());
        if (m_mainVolFile.isOpen())
            m_mainVolFile.closeArchive(false, false);
        sarnikuiLogger()->info("{}:{} Requesting start acquisition. Params: {}", ZV_HERE, settings.str());
        const SetupMetadata setup(settings, "SetupMetadata");
        m_api.run(setup, startFocusMap());
    } catch (const ValidationError& error) {
        sarnikuiLogger()->warn("{}:{} Couldn't start acquisition: {}", ZV_HERE, error.what());
        setAcquisitionEnabled(true);
        m_feedback.showWarning(tr("The acquisition could not start"), QString::fromUtf8(error.what()), QString(),
                               QMessageBox::Ok);
    }
}

void AcquisitionUI::requestAbort()
{
    // A second stop while the first is under way only repeats the request.
    if (!m_abortDialogOpen) {
        m_feedback.showProgress(ZVProgressDialog::Aborting, "user Aborting", "Aborting. Please wait...", false, 0, true,
                                true);
        m_abortDialogOpen = true;
        m_abortConnection = connect(m_acquiringState, &acquisition::AcquisitionState::acquisitionFinished, this,
                                    &AcquisitionUI::closeAbortDialog);
    }
    m_api.abortAcquisition();
}

void AcquisitionUI::closeAbortDialog()
{
    if (!m_abortDialogOpen)
        return;
    m_abortDialogOpen = false;
    disconnect(m_abortConnection);
    m_feedback.hideProgress(ZVProgressDialog::Aborting);
}

void AcquisitionUI::watchCalibration()
{
    rebindCalibrationWatchers();
    connect(&m_calibrationWatcher, &QFutureWatcher<void>::started, this, [this] {
        m_feedback.showProgress(ZVProgressDialog::Calibration, "Calibration", "Calibrating...", true, 0, true, false);
    });
    connect(&m_calibrationWatcher, &QFutureWatcher<void>::progressValueChanged, this,
            [this](int value) { m_feedback.setProgressValue(ZVProgressDialog::Calibration, value); });
    connect(&m_calibrationWatcher, &QFutureWatcher<void>::finished, this,
            [this] { m_feedback.hideProgress(ZVProgressDialog::Calibration); });
    m_mainWindow.connectCalibrationAbort(this, [this] {
        m_userAborted = true;
        m_calibrationWatcher.cancel();
    });
    connect(&m_calibrationCheckWatcher, &QFutureWatcher<void>::started, this, [this] {
        m_feedback.showProgress(ZVProgressDialog::CalibrationCheck, "Calibration", "Checking...", false, 0, true,
                                false);
    });
    connect(&m_calibrationCheckWatcher, &QFutureWatcher<void>::progressValueChanged, this,
            [this](int value) { m_feedback.setProgressValue(ZVProgressDialog::CalibrationCheck, value); });
    connect(&m_calibrationCheckWatcher, &QFutureWatcher<void>::finished, this,
            [this] { m_feedback.hideProgress(ZVProgressDialog::CalibrationCheck); });
}

void AcquisitionUI::rebindCalibrationWatchers()
{
    const QFuture<void> calibration = m_acquiringState->calibrationFuture();
    if (!sameFuture(m_calibrationWatcher.future(), calibration))
        m_calibrationWatcher.setFuture(calibration);
    const QFuture<void> check = m_acquiringState->calibrationCheckFuture();
    if (!sameFuture(m_calibrationCheckWatcher.future(), check))
        m_calibrationCheckWatcher.setFuture(check);
}

void AcquisitionUI::setButtonsRunning(bool singleShot)
{
    m_singleShotButton->setEnabled(singleShot);
    m_secondSingleShotButton->setEnabled(singleShot);
    m_singleShotButton->setRunning(singleShot);
    m_secondSingleShotButton->setRunning(singleShot);
    m_timeLapseButton->setEnabled(!singleShot);
    m_secondTimeLapseButton->setEnabled(!singleShot);
    m_timeLapseButton->setRunning(!singleShot);
    m_secondTimeLapseButton->setRunning(!singleShot);
    // The running mode's action is what the stop button triggers: it must work at once.
    (singleShot ? m_singleShotAction : m_timeLapseAction)->setEnabled(true);
}

void AcquisitionUI::onAcquisitionStarted()
{
    m_stoppedPrematurely = false;
    m_errorShown = false;
    m_userAborted = false;
    watchCalibration();
    if (const SetupMetadata* parameters = m_acquiringState->parameters())
        m_info->setAcquisitionSettings(parameters->acquisitionSettings());
    setButtonsRunning(m_singleShot);
    m_info->acquisitionStarted();
    m_mainWindow.adaptGeometry();
}

void AcquisitionUI::onAcquisitionError(const ZVError& error)
{
    m_errorShown = true;
    m_info->acquisitionFinished();
    m_mainWindow.adaptGeometry();
    m_feedback.showWarning(tr(error.problem.c_str()), tr(error.userAction.c_str()), tr(error.explanation.c_str()),
                           QMessageBox::Ok);
}

void AcquisitionUI::onAcquisitionStopped()
{
    rebindCalibrationWatchers();
    setAcquisitionEnabled(true);
    for (QInteractiveToolButton* button :
         {m_singleShotButton, m_timeLapseButton, m_secondSingleShotButton, m_secondTimeLapseButton})
        button->setRunning(false);
    sarnikuiLogger()->debug("{}:{} Acquisition finished", ZV_HERE);
    m_info->acquisitionFinished();
    // A stop that came while the state was already finishing saw no acquisitionFinished.
    closeAbortDialog();
    if (endWithoutFrame()) {
        m_mainWindow.adaptGeometry();
        return;
    }
    if (m_mainVolFile.isOpen())
        m_mainWindow.process_pending_frames(
            false, [this] { m_saveUtils.save({}); }, -1, -1, true);
    m_mainWindow.adaptGeometry();
}

bool AcquisitionUI::endWithoutFrame()
{
    // A lost connection is told by the Api's own warning, and the run may go on into the same
    // file once the microscope is back: that end stays as it was.
    if (m_acquiringState->lostConnection())
        return false;
    std::uint64_t frames = 0;
    try {
        if (const storage::VolArchive* archive = m_mainVolFile.isOpen() ? m_mainVolFile.archive() : nullptr)
            frames = archive->frameCount();
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The acquired file's frames are unreadable: {}", ZV_HERE, e.what());
    }
    const bool prematurely = m_stoppedPrematurely;
    if (frames > 0 && !prematurely)
        return false;
    if (frames == 0 && m_mainVolFile.isOpen()) {
        // Nothing was acquired: the empty archive is no result to show as the open file.
        sarnikuiLogger()->info("{}:{} The acquisition ended without a frame: its file is closed", ZV_HERE);
        m_mainWindow.coordinator().close(false);
        m_mainWindow.setMenuBarTitle(QString());
    }
    // Told already: the user's own stop, an error shown by this controller, or the state's own
    // warning on a failed write (which closed the file itself).
    const bool told = m_userAborted || m_errorShown || !m_acquiringState->storageFailure().empty();
    if (!told) {
        // Shown once the state machine has left the state: the box runs its own event loop.
        const std::optional<ZVError> error = m_acquiringState->lastCalibrationError();
        // A step the run refused (its set-up among them) says why in its own words.
        const QString refusal = QString::fromStdString(m_acquiringState->refusal());
        QMetaObject::invokeMethod(
            this,
            [this, error, prematurely, refusal] {
                if (error) {
                    m_feedback.showError(*error);
                    return;
                }
                QString why = refusal;
                if (why.isEmpty())
                    why = prematurely ? tr("No location could be acquired: its calibration or its focus failed.")
                                      : tr("The acquisition ended before its first frame was stored.");
                m_feedback.showWarning(tr("The acquisition ended without its images"), why, QString(), QMessageBox::Ok);
            },
            Qt::QueuedConnection);
    }
    return frames == 0;
}

void AcquisitionUI::onCapabilitiesChanged(const devices::CapabilitiesDescription& description)
{
    m_availableChannels.clear();
    if (description.hasFluoModuleConnected().value()) {
        const std::string selected = description.selectedFluoFilterConfiguration().value();
        const auto& configurations = description.availableFluoFilters();
        for (std::size_t i = 0; i < configurations.size(); ++i) {
            const devices::FluoModuleConfiguration& configuration = configurations[i];
            if (configuration.configName().value() != selected)
                continue;
            const auto& filters = configuration.fluoFilters();
            for (std::size_t j = 0; j < filters.size(); ++j)
                m_availableChannels.push_back(fluoChannelFromString(filters[j].value()));
            break;
        }
    }
    if (m_stageWarned || !description.hasMotorisedStageConnected().value())
        return;
    // The model is asked only once a stage is there: most reports carry none.
    const ZvModel model = modelFromId(m_api.description().model().value());
    if (const auto warning = motorisedStageWarning(true, model)) {
        m_stageWarned = true;
        m_feedback.showWarning(tr(warning->first.toUtf8().constData()), tr(warning->second.toUtf8().constData()),
                               QString(), QMessageBox::Ok);
    }
}

} // namespace zv::sarnikui
