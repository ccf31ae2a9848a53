// The acquisition application's main window: its construction step by step, its settings, its
// events and its closing, the 2D view's state and what the start-up code and the tests read.
// The widgets are made and placed in SarnikMainWindowLayout.cpp, the actions and menus in
// SarnikMainWindowActions.cpp.

#include "SarnikMainWindow_P.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/WindowGeometry.h"
#include "sarnikui/auxiliary/AcquisitionUI.h"
#include "sarnikui/auxiliary/SaveUtils.h"
#include "sarnikui/auxiliary/WhiteLightUI.h"
#include "sarnikui/widgets/QDetachedWidget.h"
#include "sarnikui/widgets/QFancyMenuBar.h"
#include "sarnikui/widgets/QImageVisualization.h"
#include "sarnikui/widgets/QInteractivePanelView.h"
#include "sarnikui/widgets/QMicroscopeOptions.h"
#include "sarnikui/widgets/postprocessing/Container.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <api/PostProcessingManager.h>
#include <definitions/sarnik/zv_paths.h>
#include <gui/QLoggerWidget.h>
#include <logging/Logger.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Events.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QToolButton>

#include <boost/filesystem.hpp>

#include <cstdlib>

namespace zv::sarnikui {

namespace {

// The folders of the file dialogs, in the order in which a first run writes them.
const char* const PATH_KEYS[] = {"loadVB",     "acquire",      "saveVB3D",     "saveVB4D",    "loadStains",
                                 "saveStains", "saveScreen2D", "saveScreen3D", "saveVideo3D", "export"};

} // namespace

int runBox(QMessageBox& box)
{
    box.setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

SarnikMainWindow::SarnikMainWindow(const devices::MorvaneInfo& info, storage::OpenedFilesCoordinator& coordinator,
                                   export_core::Api& exportApi, acquisition::Api& acquisitionApi,
                                   framedata::IImageDispatcher& dispatcher,
                                   PostProcessingManager& postProcessingManager, bool vtkEnabled)
    : QMainWindow(nullptr), areas(std::make_unique<Areas>()), views(std::make_unique<ViewPanel>()),
      stainPanel(std::make_unique<StainPanel>()), pickerPanel(std::make_unique<PickerPanel>()),
      controls(std::make_unique<DisplayControls>()), sidePanel(std::make_unique<SidePanel>()),
      timeLinePanel(std::make_unique<TimeLinePanel>()), tips(std::make_unique<HelpFrames>()),
      menus(std::make_unique<Menus>()), colorMap(&ColorMap::GRAYSCALE), m_info(info), m_coordinator(coordinator),
      m_exportApi(exportApi), m_acquisitionApi(acquisitionApi), m_dispatcher(dispatcher),
      m_postProcessingManager(postProcessingManager), m_userFeedback(this)
{
    initWindowFrame();
    restoreWindowState();
    // The order of making is the widgets' order among their parents' children and in the focus chain.
    createAreas();
    createControllers();
    createViews(vtkEnabled);
    createStainControls();
    createSideButtons();
    createViewButtons();
    createTimeLine();
    createHosts();
    createHelpFrames();
    // Learns of the modal dialogs that come and go, to keep the tips from drawing over them.
    QCoreApplication::instance()->installEventFilter(this);

    resetMarkers();
    initUI();
    adaptGeometry();
    setCentralWidget(areas->centralWidget);

    QTimer::singleShot(1000, this, &SarnikMainWindow::initHelpFrames);
    QTimer::singleShot(1000, this, &SarnikMainWindow::init3DBar);

    sarnikuiLogger()->debug("{}:{} End Sarnik Main Window constructor", ZV_HERE);
    postProcessingApplied(false);
    stainingModeChanged(NewStainsManager::Mode::RI);

    QCoreApplication::postEvent(this, new ReadyEvent(), Qt::LowEventPriority);
}

SarnikMainWindow::~SarnikMainWindow()
{
    // The widgets deleted below would reach the filter of a window half gone.
    QCoreApplication::instance()->removeEventFilter(this);
    microscopeOptions.reset();
    whiteLightUI.reset();
    acquisitionUI.reset();
    saveUtils.reset();
    frameAccessor.reset();
    loggerWidget.reset();
    // The post-processing window has no parent either; its functors refer to this window.
    delete postProcessingContainer;
    postProcessingContainer = nullptr;
    // The panel viewer (with the panel view while in viewer mode) has no Qt parent, nor have
    // the 3D buttons before the 3D bar took them.
    delete stainPanel->panelViewerWindow;
    for (QToolButton* button : {views->screenshot3DButton, views->record3DButton}) {
        if (!button->parent())
            delete button;
    }
    // Each side layout is installed by its own mode only: one whose mode never came has no owner.
    for (QGridLayout* layout : {sidePanel->leftSideLayout, sidePanel->viewerLeftSideLayout}) {
        if (layout && !layout->parent())
            delete layout;
    }
}

void SarnikMainWindow::createControllers()
{
    saveUtils = std::make_unique<SaveUtils>(m_coordinator.mainVolFile(), m_acquisitionApi, m_userFeedback);
    whiteLightUI = std::make_unique<WhiteLightUI>(m_acquisitionApi, this, areas->topWidget);
    acquisitionUI =
        std::make_unique<AcquisitionUI>(m_acquisitionApi, m_dispatcher, *saveUtils, *this, areas->bottomWidget);
    microscopeOptions = std::make_unique<QMicroscopeOptions>(&m_acquisitionApi);
}

void SarnikMainWindow::enablePython(bool enabled)
{
    pythonEnabled = enabled;
}

void SarnikMainWindow::initUI()
{
    initGBPickers();
    initGBButtonsUp();
    initGBButtonsDown();
    initGBButtonsMode();
    initLeftSideWidget();
    initAttached3DWidget();
    update_color_3D_toolbuttons(NewStainsManager::Mode::RI);
    createActions();
    toggleSaveButtons(false);
    toggleStainButtons(false);
    setMenuBar(menus->fancyMenuBar);
    createMenu();
    addApiConnections();
    addUiConnections();
    const QString version = settings.value(QStringLiteral("Version"), QStringLiteral("NotDefined")).toString();
    if (firstInstall || version.contains(QStringLiteral("NotDefined")))
        initSettings();
    parseSettings();
}

// ---- settings ---------------------------------------------------------------------------------

void SarnikMainWindow::restoreWindowState()
{
    sarnikuiLogger()->debug("{}:{} Path to registry file: {}", ZV_HERE, settings.fileName().toStdString());

    settings.beginGroup(QStringLiteral("MainWindow"));
    firstInstall = settings.value(QStringLiteral("FirstInstall"), QStringLiteral("true")).toBool();
    closeCounter = settings.value(QStringLiteral("Counter"), QStringLiteral("0")).toInt();
    popUpFeedbackEnabled = settings.value(QStringLiteral("PopUpFeedback"), QStringLiteral("true")).toBool();
    const QSize size = usableStoredSize(settings.value(QStringLiteral("Size"), defaultSize).toSize(), defaultSize);
    const QPoint position = settings.value(QStringLiteral("Position"), defaultPosition).toPoint();
    settings.endGroup();
    resize(size);
    move(position);
    move_to_default_position_if_out_screen();
}

void SarnikMainWindow::initSettings()
{
    settings.setValue(QStringLiteral("Version"), QCoreApplication::applicationVersion());
    firstInstall = false;
    closeCounter = 0;
    popUpFeedbackEnabled = true;
    settings.setValue(QStringLiteral("MainWindow/FirstInstall"), false);

    QString folder;
    boost::system::error_code error;
    const boost::filesystem::path sampleData = getSampleDataPath(false);
    if (boost::filesystem::exists(sampleData, error) && !error)
        folder = QString::fromStdString(sampleData.string());
    else
        folder = QDir::currentPath() + QDir::separator();
    // The folder itself, not its parent (setPathToSettings keeps a path's folder).
    settings.beginGroup(QStringLiteral("Paths"));
    for (const char* key : PATH_KEYS)
        settings.setValue(QString::fromLatin1(key), folder);
    settings.endGroup();
}

void SarnikMainWindow::parseSettings()
{
    settings.beginGroup(QStringLiteral("3DWindow"));
    axesDisplay = settings.value(QStringLiteral("AxesDisplay"), QStringLiteral("false")).toBool();
    textDisplay = settings.value(QStringLiteral("TextDisplay"), QStringLiteral("true")).toBool();
    settings.endGroup();
}

void SarnikMainWindow::openLoggerWidget()
{
    if (!loggerWidget)
        loggerWidget = std::make_unique<QLoggerWidget>(pythonEnabled, nullptr);
    loggerWidget->show();
    loggerWidget->raise();
}

void SarnikMainWindow::openMicroscopeOptions()
{
    microscopeOptions->show();
}

// ---- events and closing -----------------------------------------------------------------------

void SarnikMainWindow::customEvent(QEvent* event)
{
    event->accept();
    if (event->type() == ReadyEvent::type()) {
        emit ready();
        return;
    }
    if (event->type() != ErrorEvent::type())
        return;
    sarnikuiLogger()->debug("{}:{} Error event", ZV_HERE);
    const ZVError* error = static_cast<ErrorEvent*>(event)->error();
    if (!error)
        return;
    const bool fatal = error->type == ZVError::Fatal;
    try {
        m_userFeedback.showError(*error);
    } catch (const std::exception& e) {
        // A box closed without one of its buttons: the error was shown all the same, and a
        // fatal one must still end the process.
        sarnikuiLogger()->warn("{}:{} Error box: {}", ZV_HERE, e.what());
    }
    if (fatal)
        exitOnFatalError();
}

void SarnikMainWindow::exitOnFatalError()
{
    sarnikuiLogger()->error("{}:{} Critical error caught. Exiting...", ZV_HERE);
    // An archive being written is closed rather than left to crash recovery, and the log reaches
    // its file before the process goes.
    try {
        m_coordinator.close(true);
    } catch (const std::exception& e) {
        sarnikuiLogger()->error("{}:{} Emergency close failed: {}", ZV_HERE, e.what());
    }
    logger::flush();
    std::_Exit(1);
}

void SarnikMainWindow::closeEvent(QCloseEvent* event)
{
    if (closing.load())
        return;
    event->ignore();
    if (m_acquisitionApi.acquiringState()->active()) {
        QMessageBox box(QMessageBox::Warning, QString(), tr("Acquisition is ongoing."),
                        QMessageBox::Close | QMessageBox::Cancel);
        box.setInformativeText(tr("Are you sure you want to close Sarnik?"));
        if (runBox(box) != QMessageBox::Close)
            return;
    } else if (!saveUtils->saveIfNecessary()) {
        return;
    }
    if (standardMode)
        stainPanel->panelViewerWindow->close();
    ++closeCounter;
    // Every third close asks, from the fourth on: a user's first close is never met with it.
    if (popUpFeedbackEnabled && closeCounter > 1 && closeCounter % 3 == 1)
        popUpFeedback();
    sarnikuiLogger()->debug("{}:{} closing Sarnik.", ZV_HERE);
    closing.store(true);
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("Counter"), closeCounter);
    settings.setValue(QStringLiteral("PopUpFeedback"), popUpFeedbackEnabled);
    settings.setValue(QStringLiteral("Position"), pos());
    settings.setValue(QStringLiteral("Size"), size());
    settings.setValue(QStringLiteral("HelpDisplay"), helpDisplay);
    settings.endGroup();
    emit requestExit();
}

// ---- microscope and 2D view -------------------------------------------------------------------

void SarnikMainWindow::onAcquiringPossible(bool canAcquire)
{
    const bool enabled = canAcquire && !m_acquisitionApi.idleCantAcquireState()->active()
                         && !m_acquisitionApi.waitForDeviceState()->active();
    sarnikuiLogger()->debug("{}:{} Microscope controls enabled: {}", ZV_HERE, enabled);
    whiteLightUI->setEnabled(enabled);
    acquisitionUI->setAcquisitionEnabled(enabled);
    menus->microscopeMenu->setEnabled(enabled);
}

void SarnikMainWindow::onWhiteLightToggled(bool on)
{
    if (on) {
        views->imageVisualization->hide();
        hideLogoImage();
        views->measure2DButton->hide();
        views->ri2DButton->hide();
        return;
    }
    views->measure2DButton->show();
    views->ri2DButton->show();
    if (m_coordinator.mainVolFile().isOpen()) {
        views->imageVisualization->show();
        hideLogoImage();
    } else {
        views->imageVisualization->hide();
        showLogoImage();
    }
}

void SarnikMainWindow::showLogoImage()
{
    views->logo2DLabel->show();
    views->measure2DButton->hide();
    views->ri2DButton->hide();
    views->screenshot2DButton->hide();
}

void SarnikMainWindow::hideLogoImage()
{
    views->logo2DLabel->hide();
    views->measure2DButton->show();
    views->ri2DButton->show();
    views->screenshot2DButton->show();
}

void SarnikMainWindow::openFluoVisualization()
{
    views->imageVisualization->setWindowModality(Qt::WindowModal);
    views->imageVisualization->setMinimumSize(640, 640);
    views->imageVisualization->show();
}

void SarnikMainWindow::startMeasuring2D(bool value)
{
    views->measure2DButton->setIcon(value ? views->measure2DOnIcon : views->measure2DOffIcon);
}

void SarnikMainWindow::startShowingRI(bool value)
{
    if (value) {
        views->ri2DButton->setIcon(views->ri2DOnIcon);
        return;
    }
    views->ri2DButton->setIcon(views->ri2DOffIcon);
    stainPanel->panelView->clearCursorPoint();
}

void SarnikMainWindow::resetMarkers()
{
    markerA = 0;
    markerB = 0;
}

QMetaObject::Connection SarnikMainWindow::connectCalibrationAbort(QObject* context, std::function<void()> slot)
{
    return connect(this, &SarnikMainWindow::calibrationAbort, context, [slot] { slot(); });
}

// ---- what the start-up code and the tests read ------------------------------------------------

QVTKImageWidget* SarnikMainWindow::vtkView() const
{
    return views->vtkWidget;
}

QFluoAndSphereControlsWrapper* SarnikMainWindow::fluoAndSphereControlsPanel() const
{
    return views->fluoAndSphereControls;
}

const std::vector<QIStainPicker*>& SarnikMainWindow::pickers() const
{
    return pickerPanel->stainPickers;
}

QInteractivePanelView* SarnikMainWindow::panel() const
{
    return stainPanel->panelView;
}

QWidget* SarnikMainWindow::panelHost() const
{
    return stainPanel->panelContainer;
}

QDetachedWidget* SarnikMainWindow::panelViewer() const
{
    return stainPanel->panelViewerWindow;
}

QWidget* SarnikMainWindow::bar() const
{
    return views->bar3D;
}

QMenu* SarnikMainWindow::microscope() const
{
    return menus->microscopeMenu;
}

QFancyMenuBar* SarnikMainWindow::menuBarWidget() const
{
    return menus->fancyMenuBar;
}

QImageVisualization* SarnikMainWindow::sliceView() const
{
    return views->imageVisualization;
}

QInteractiveSlider* SarnikMainWindow::slices() const
{
    return controls->slicesSlider;
}

QAction* SarnikMainWindow::processPending() const
{
    return menus->processPendingAction;
}

QAction* SarnikMainWindow::loadStains() const
{
    return menus->loadStainsAction;
}

QMenu* SarnikMainWindow::saveMenuWidget() const
{
    return menus->saveMenu;
}

QToolButton* SarnikMainWindow::measureButton() const
{
    return views->measure2DButton;
}

QToolButton* SarnikMainWindow::riButton() const
{
    return views->ri2DButton;
}

QToolButton* SarnikMainWindow::recordButton() const
{
    return views->record3DButton;
}

QITimeLine* SarnikMainWindow::timeLineWidget() const
{
    return timeLinePanel->timeLine;
}

QGroupBox* SarnikMainWindow::stainGroup() const
{
    return pickerPanel->stainGroupBox;
}

QInteractiveSlider* SarnikMainWindow::opacity() const
{
    return controls->opacitySlider;
}

QInteractiveSlider* SarnikMainWindow::edgeSoftness() const
{
    return controls->edgeSoftnessSlider;
}

QInteractiveSlider* SarnikMainWindow::overlay() const
{
    return controls->overlaySlider;
}

QInteractiveSlider* SarnikMainWindow::riDensity() const
{
    return controls->riDensitySlider;
}

QComboBox* SarnikMainWindow::colorMapChoice() const
{
    return controls->colorMapComboBox;
}

QCheckBox* SarnikMainWindow::invertColorMap() const
{
    return controls->invertColorMapCheckBox;
}

QToolButton* SarnikMainWindow::screenshot3D() const
{
    return views->screenshot3DButton;
}

QPushButton* SarnikMainWindow::rawProcessed() const
{
    return controls->rawProcessedButton;
}

QPushButton* SarnikMainWindow::colorMapStaining() const
{
    return controls->colorMapStainingButton;
}

QLabel* SarnikMainWindow::rawProcessedText() const
{
    return controls->rawProcessedLabel;
}

QLabel* SarnikMainWindow::colorMapStainingText() const
{
    return controls->colorMapStainingLabel;
}

std::array<QHelpFrame*, 4> SarnikMainWindow::helpFrames() const
{
    return {tips->helpFrame2D, tips->helpFrame3D, tips->helpFramePanel, tips->helpFrameSphere};
}

} // namespace zv::sarnikui
