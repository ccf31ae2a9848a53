#include "sarnikui/SarnikMainWindow.h"

#include "sarnikui/LogAndThrow.h"
#include "sarnikui/WindowGeometry.h"
#include "sarnikui/auxiliary/AcquisitionUI.h"
#include "sarnikui/auxiliary/SaveUtils.h"
#include "sarnikui/auxiliary/WhiteLightUI.h"
#include "sarnikui/widgets/QAcquisitionInfo.h"
#include "sarnikui/widgets/QDetachedWidget.h"
#include "sarnikui/widgets/QFancyMenuBar.h"
#include "sarnikui/widgets/QFluoAndSphereControlsWrapper.h"
#include "sarnikui/widgets/QHelpFrame.h"
#include "sarnikui/widgets/QIStainPicker.h"
#include "sarnikui/widgets/QITimeLine.h"
#include "sarnikui/widgets/QImageVisualization.h"
#include "sarnikui/widgets/QInteractivePanelView.h"
#include "sarnikui/widgets/QInteractiveToolButton.h"
#include "sarnikui/widgets/QMicroscopeOptions.h"
#include "sarnikui/widgets/QTimePanel.h"
#include "sarnikui/widgets/QVTKImageWidget.h"
#include "sarnikui/widgets/QWhiteLight.h"
#include "sarnikui/widgets/postprocessing/Container.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <api/PostProcessingManager.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/sarnik/zv_paths.h>
#include <gui/QInteractiveSlider.h>
#include <gui/QLoggerWidget.h>
#include <logging/Logger.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolFileManager.h>
#include <zvtools/ColorMap.h>
#include <zvtools/Events.h>
#include <zvtools/TState.h>
#include <zvtools/ZVError.h>

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zv::sarnikui {

namespace {

// The folders of the file dialogs, in the order in which a first run writes them.
const char* const PATH_KEYS[] = {"loadVB",     "acquire",      "saveVB3D",     "saveVB4D",    "loadStains",
                                 "saveStains", "saveScreen2D", "saveScreen3D", "saveVideo3D", "export"};

// Placeholder addresses until the installation names its own; both are settings.
const char* const DEFAULT_WEB_HOST = "https://www.example.org";
const char* const DEFAULT_FEEDBACK_URL = "https://www.example.org/feedback/";

std::optional<QString> environment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

/// A message box of the frameless window: no parent, above everything, run after it showed.
int runBox(QMessageBox& box)
{
    box.setWindowFlags(Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    box.show();
    box.raise();
    box.activateWindow();
    return box.exec();
}

void emptyLayout(QLayout* layout)
{
    if (!layout)
        return;
    while (layout->count() > 0) {
        QLayoutItem* item = layout->takeAt(0);
        layout->removeItem(item);
        // The widgets stay alive; only the layout items go.
        delete item;
    }
}

QInteractiveSlider* makeSlider(const QString& name, QWidget* parent)
{
    return new QInteractiveSlider(name, parent);
}

} // namespace

SarnikMainWindow::SarnikMainWindow(const devices::MorvaneInfo& info, storage::OpenedFilesCoordinator& coordinator,
                                   export_core::Api& exportApi, acquisition::Api& acquisitionApi,
                                   framedata::IImageDispatcher& dispatcher,
                                   PostProcessingManager& postProcessingManager, bool vtkEnabled)
    : QMainWindow(nullptr), colorMap(&ColorMap::GRAYSCALE), m_info(info), m_coordinator(coordinator),
      m_exportApi(exportApi), m_acquisitionApi(acquisitionApi), m_dispatcher(dispatcher),
      m_postProcessingManager(postProcessingManager), m_userFeedback(this)
{
    // Decoration: without a system title bar the menu bar paints the title and the buttons.
    if (!keepsSystemTitleBar(environment("KDE_FULL_SESSION"), environment("GDMSESSION")))
        setWindowFlags(Qt::CustomizeWindowHint);

    primaryScreen = QGuiApplication::primaryScreen();
    const QSize available = primaryScreen->availableGeometry().size();
    topAreaRatio = topAreaRatioFor(available);

    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAcceptDrops(true);
    setWindowIcon(QIcon(QStringLiteral(":/logo.png")));

    defaultSize = sarnikui::defaultWindowSize(available);
    defaultPosition = sarnikui::defaultWindowPosition(available);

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

    centralWidget = new QWidget();
    topWidget = new QWidget(centralWidget);
    topWidget->setObjectName(QStringLiteral("TopWidget"));
    middleWidget = new QWidget(centralWidget);
    middleWidget->setObjectName(QStringLiteral("MiddleWidget"));
    bottomWidget = new QWidget(centralWidget);
    bottomWidget->setObjectName(QStringLiteral("BottomWidget"));
    leftSideWidget = new QWidget(centralWidget);
    leftSideWidget->setObjectName(QStringLiteral("LeftSideWidget"));

    saveUtils = std::make_unique<SaveUtils>(m_coordinator.mainVolFile(), m_acquisitionApi, m_userFeedback);
    whiteLightUI = std::make_unique<WhiteLightUI>(m_acquisitionApi, this, topWidget);
    acquisitionUI = std::make_unique<AcquisitionUI>(m_acquisitionApi, m_dispatcher, *saveUtils, *this, bottomWidget);
    microscopeOptions = std::make_unique<QMicroscopeOptions>(&m_acquisitionApi);

    if (vtkEnabled)
        vtkWidget = new QVTKImageWidget(nullptr);

    imageVisualization = new QImageVisualization(topWidget);
    imageVisualization->hide();
    panelView = new QInteractivePanelView(nullptr);
    panelContainer = new QWidget(topWidget);
    panelLayout = new QGridLayout();
    panelLayout->setSpacing(0);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(panelView);
    panelContainer->setLayout(panelLayout);

    settings.beginGroup(QStringLiteral("3DWindow"));
    if (vtkEnabled)
        fluoAndSphereControls = new QFluoAndSphereControlsWrapper(getAllFluoChannels(), centralWidget);
    settings.endGroup();
    if (vtkEnabled)
        fluoAndSphereControls->rotateSphere(vtkWidget->cameraViewMatrix());

    const QPixmap logo(QStringLiteral(":/gfx/logo_neg_large_squared"));
    logoLabel = new QLabel(topWidget);
    logoLabel->setScaledContents(true);
    logoLabel->setPixmap(logo);
    logo2DLabel = new QLabel(topWidget);
    logo2DLabel->setScaledContents(true);
    logo2DLabel->setPixmap(logo);

    stainGroupBox = new QGroupBox(tr("Stain Coloring"), centralWidget);
    stainGroupBox->setObjectName(QStringLiteral("GroupBoxStain"));
    overlaySlider = makeSlider(tr("Overlay"), centralWidget);
    slicesSlider = makeSlider(tr("Slices"), centralWidget);
    slicesSlider->setMinMaxValues(-47, 48);
    slicesSlider->setValue(0);
    opacitySlider = makeSlider(tr("Opacity"), centralWidget);
    edgeSoftnessSlider = makeSlider(tr("Edge Softness"), centralWidget);
    riDensitySlider = makeSlider(tr("Ri Density"), centralWidget);
    colorMapComboBox = new QComboBox(centralWidget);
    colorMapComboBox->setObjectName(QStringLiteral("RIComboBox"));
    colorMapComboBox->addItems({tr("Grayscale"), tr("Fire"), tr("Cool to Warm"), tr("Black body"), tr("Acid")});
    invertColorMapCheckBox = new QCheckBox(tr("Invert color map"), centralWidget);

    loadPanelButton = new QPushButton(tr("Load Panel"));
    savePanelButton = new QPushButton(tr("Save Panel"));
    deletePanelButton = new QPushButton(tr("Delete Panel"));

    const auto toolButton = [](const QString& text, const char* on, const char* off, bool caption) {
        auto* button =
            new QInteractiveToolButton(text, QIcon(QString::fromLatin1(on)), QIcon(QString::fromLatin1(off)));
        button->displayCaption(caption);
        return button;
    };
    loadButton = toolButton(tr("Load"), ":/gfx/openON", ":/gfx/openOFF", true);
    saveButton = toolButton(tr("Save"), ":/gfx/saveON", ":/gfx/saveOFF", true);
    exportButton = toolButton(tr("Export"), ":/gfx/exportON", ":/gfx/exportOFF", true);
    viewerLoadButton = toolButton(tr("Load"), ":/gfx/openON", ":/gfx/openOFF", false);
    viewerSaveButton = toolButton(tr("Save"), ":/gfx/saveON", ":/gfx/saveOFF", false);
    viewerExportButton = toolButton(tr("Export"), ":/gfx/exportON", ":/gfx/exportOFF", false);
    viewerSaveButton->setEnabled(false);
    viewerExportButton->setEnabled(false);

    microscopeGroupBox = new QGroupBox(tr("Microscope"));
    microscopeGroupBox->setObjectName(QStringLiteral("GroupBoxButtonUp"));
    modesGroupBox = new QGroupBox(tr("Modes"), centralWidget);
    modesGroupBox->setObjectName(QStringLiteral("GroupBoxStain"));
    openSaveGroupBox = new QGroupBox(tr("Open ") + QStringLiteral("&&") + tr(" Save"));
    openSaveGroupBox->setObjectName(QStringLiteral("GroupBoxButtonDown"));
    for (QGroupBox* box : {microscopeGroupBox, modesGroupBox, openSaveGroupBox})
        box->setContentsMargins(10, 10, 10, 10);

    screenshot2DButton = new QToolButton(topWidget);
    screenshot2DButton->setIcon(QIcon(QStringLiteral(":/gfx/screenshot2D")));
    screenshot2DButton->hide();
    measure2DOnIcon = QIcon(QStringLiteral(":/gfx/measure2DOn"));
    measure2DOffIcon = QIcon(QStringLiteral(":/gfx/measure2DOff"));
    measure2DButton = new QToolButton(topWidget);
    measure2DButton->setIcon(measure2DOffIcon);
    measure2DButton->hide();
    createModeButton(rawProcessedButton, rawProcessedLabel);
    createModeButton(colorMapStainingButton, colorMapStainingLabel);
    ri2DOnIcon = QIcon(QStringLiteral(":/gfx/RI2DOn"));
    ri2DOffIcon = QIcon(QStringLiteral(":/gfx/RI2DOff"));
    ri2DButton = new QToolButton(topWidget);
    ri2DButton->setIcon(ri2DOffIcon);
    ri2DButton->hide();

    screenshot3DButton = new QToolButton();
    screenshot3DButton->setIcon(QIcon(QStringLiteral(":/gfx/screenshot3D")));
    record3DButton = new QToolButton();
    record3DButton->setIcon(QIcon(QStringLiteral(":/gfx/record3D")));
    bar3D = new QWidget(topWidget);
    modeButton = new QToolButton(topWidget);
    modeButton->setIcon(QIcon(QStringLiteral(":/gfx/downMode")));

    timeLine = new QITimeLine(bottomWidget);
    timePanel = new QTimePanel(bottomWidget);
    for (QFrame** separator : {&bottomSeparator1, &bottomSeparator2}) {
        *separator = new QFrame(bottomWidget);
        (*separator)->setFrameShape(QFrame::VLine);
        (*separator)->setStyleSheet(QStringLiteral("QFrame {color: gray; margin: 15px 0 5px 0;}"));
    }

    viewerLeftSideWidget = new QWidget(centralWidget);
    viewerLeftSideWidget->setObjectName(QStringLiteral("ViewerLeftSideWidget"));
    viewerLeftSideWidget->hide();
    leftSideLayout = new QGridLayout();
    viewerLeftSideLayout = new QGridLayout();

    panelViewerWindow = new QDetachedWidget(nullptr);
    panelViewerWindow->setWindowTitle(tr("Panel Viewer"));
    panelViewerWindow->setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    attached3DWidget = new QWidget(topWidget);
    fancyMenuBar = new QFancyMenuBar(this);

    helpFrame2D = new QHelpFrame(3, topWidget);
    helpFrame3D = new QHelpFrame(3, topWidget);
    helpFramePanel = new QHelpFrame(2, topWidget);
    helpFrameSphere = new QHelpFrame(2, centralWidget);

    resetMarkers();
    initUI();
    adaptGeometry();
    setCentralWidget(centralWidget);

    QTimer::singleShot(1000, this, &SarnikMainWindow::initHelpFrames);
    QTimer::singleShot(1000, this, &SarnikMainWindow::init3DBar);

    sarnikuiLogger()->debug("{}:{} End Sarnik Main Window constructor", ZV_HERE);
    postProcessingApplied(false);
    stainingModeChanged(NewStainsManager::Mode::RI);

    QCoreApplication::postEvent(this, new ReadyEvent(), Qt::LowEventPriority);
}

SarnikMainWindow::~SarnikMainWindow()
{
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
    delete panelViewerWindow;
    for (QToolButton* button : {screenshot3DButton, record3DButton}) {
        if (!button->parent())
            delete button;
    }
}

void SarnikMainWindow::createModeButton(QPushButton*& button, QLabel*& label)
{
    button = new QPushButton(centralWidget);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel();
    // "Color Map / Staining" in the look's font is wider than the button the layout gives it.
    label->setStyleSheet(QStringLiteral("QLabel { font-size: 10px; }"));
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(label);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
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
    setMenuBar(fancyMenuBar);
    createMenu();
    addApiConnections();
    addUiConnections();
    const QString version = settings.value(QStringLiteral("Version"), QStringLiteral("NotDefined")).toString();
    if (firstInstall || version.contains(QStringLiteral("NotDefined")))
        initSettings();
    parseSettings();
}

void SarnikMainWindow::initGBPickers()
{
    stainGroupBox->setAlignment(Qt::AlignCenter);
    stainGroupBox->setFlat(true);
    setStainFileName(QStringLiteral("empty"));
    auto* layout = new QHBoxLayout();
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(loadPanelButton);
    buttons->addWidget(savePanelButton);
    buttons->addWidget(deletePanelButton);
    layout->addLayout(buttons);
    for (int i = 0; i < 7; ++i) {
        auto* picker = new QIStainPicker(i, false, nullptr);
        layout->addWidget(picker, 1);
        picker->setEnabled(false);
        stainPickers.push_back(picker);
    }
    stainGroupBox->setLayout(layout);
}

void SarnikMainWindow::initGBButtonsUp()
{
    microscopeGroupBox->setAlignment(Qt::AlignCenter);
    microscopeGroupBox->setFlat(true);
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(whiteLightUI->toolButton());
    layout->addWidget(acquisitionUI->singleShotButton());
    layout->addWidget(acquisitionUI->timeLapseButton());
    microscopeGroupBox->setLayout(layout);
}

void SarnikMainWindow::initGBButtonsDown()
{
    openSaveGroupBox->setAlignment(Qt::AlignCenter);
    openSaveGroupBox->setFlat(true);
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(loadButton);
    layout->addWidget(saveButton);
    layout->addWidget(exportButton);
    openSaveGroupBox->setLayout(layout);
}

void SarnikMainWindow::initGBButtonsMode()
{
    modesGroupBox->setAlignment(Qt::AlignCenter);
    modesGroupBox->setFlat(true);
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(rawProcessedButton);
    layout->addWidget(colorMapStainingButton);
    modesGroupBox->setLayout(layout);
}

void SarnikMainWindow::initLeftSideWidget()
{
    leftSideLayout->setVerticalSpacing(10);
    leftSideLayout->addWidget(microscopeGroupBox, 0, 0, 3, 1);
    leftSideLayout->addWidget(openSaveGroupBox, 3, 0, 3, 1);
    leftSideLayout->setContentsMargins(5, 5, 5, 5);
    leftSideLayout->setSpacing(5);
    if (leftSideWidget->layout() != leftSideLayout)
        leftSideWidget->setLayout(leftSideLayout);
}

void SarnikMainWindow::initLeftSideViewerWidget()
{
    viewerLeftSideLayout->addWidget(whiteLightUI->sideToolButton(), 0, 0);
    viewerLeftSideLayout->addWidget(acquisitionUI->secondSingleShotButton(), 1, 0);
    viewerLeftSideLayout->addWidget(acquisitionUI->secondTimeLapseButton(), 2, 0);
    viewerLeftSideLayout->addWidget(viewerLoadButton, 0, 1);
    viewerLeftSideLayout->addWidget(viewerSaveButton, 1, 1);
    viewerLeftSideLayout->addWidget(viewerExportButton, 2, 1);
    viewerLeftSideLayout->setSpacing(0);
    viewerLeftSideLayout->setContentsMargins(0, 0, 0, 0);
    if (viewerLeftSideWidget->layout() != viewerLeftSideLayout)
        viewerLeftSideWidget->setLayout(viewerLeftSideLayout);
}

void SarnikMainWindow::initAttached3DWidget()
{
    attached3DLayout = new QGridLayout();
    attached3DLayout->setSpacing(0);
    attached3DLayout->setContentsMargins(0, 0, 0, 0);
    if (vtkWidget)
        attached3DLayout->addWidget(vtkWidget, 0, 0, 5, 5);
    attached3DWidget->setLayout(attached3DLayout);
}

void SarnikMainWindow::createActions()
{
    const auto action = [this](const QString& text, const QString& toolTip = QString()) {
        auto* created = new QAction(text, this);
        if (!toolTip.isEmpty())
            created->setToolTip(toolTip);
        return created;
    };
    optionsAction = action(tr("Options"));
    optionsAction->setEnabled(true);
    connect(optionsAction, &QAction::triggered, this, &SarnikMainWindow::openMicroscopeOptions);
    loadAction = action(tr("Load"), tr("Load new data"));
    loadAction->setShortcut(QKeySequence::Open);
    connect(loadAction, &QAction::triggered, this, &SarnikMainWindow::openLoadVB);
    save3DAction = action(tr("Save3D"), tr("Save 3D volume"));
    connect(save3DAction, &QAction::triggered, this, &SarnikMainWindow::save3D);
    exportAction = action(tr("Export"), tr("Open export dialog"));
    connect(exportAction, &QAction::triggered, this, &SarnikMainWindow::openExportDialog);
    processPendingAction = action(tr("Process pending"), tr("Process pending frames"));
    processPendingAction->setEnabled(false);
    connect(processPendingAction, &QAction::triggered, this, [this] {
        try {
            process_pending_frames(false, {}, -1, -1, false);
        } catch (const std::exception& e) {
            sarnikuiLogger()->warn("{}:{} {}", ZV_HERE, e.what());
        }
    });
    save4DAction = action(tr("Save4D"), tr("Save 4D volume between marker A and B"));
    connect(save4DAction, &QAction::triggered, this, qOverload<>(&SarnikMainWindow::save4D));
    loadStainsAction = action(tr("Load Stains"), tr("Load stains from a XML file"));
    connect(loadStainsAction, &QAction::triggered, this, &SarnikMainWindow::openLoadStains);
    saveStainsAction = action(tr("Save Stains"), tr("Save stains in a XML file"));
    connect(saveStainsAction, &QAction::triggered, this, &SarnikMainWindow::openSaveStains);
    deleteStainsAction = action(tr("Delete Stains"), tr("Delete all stains from the panel"));
    connect(deleteStainsAction, &QAction::triggered, this, &SarnikMainWindow::openDeleteStains);
    screenshot2DAction = action(tr("Save Screenshot"));
    connect(screenshot2DAction, &QAction::triggered, this, &SarnikMainWindow::savePrintScreen2D);
    screenshot3DAction = action(tr("Save Screenshot"));
    connect(screenshot3DAction, &QAction::triggered, this, &SarnikMainWindow::saveScreen3D);
    recordMovieAction = action(tr("Record Movie"));
    connect(recordMovieAction, &QAction::triggered, this, &SarnikMainWindow::record3D);
    if (vtkWidget)
        connect(this, &SarnikMainWindow::saveMovie3D, vtkWidget, &QVTKImageWidget::saveMovie);
    viewerAction = action(tr("Viewer"));
    connect(viewerAction, &QAction::triggered, this, &SarnikMainWindow::switchMode);
    colorMapStainingAction = action(tr("Color Map / Staining"));
    connect(colorMapStainingAction, &QAction::triggered, colorMapStainingButton, &QAbstractButton::click);
    rawProcessedAction = action(tr("Raw / Processed"));
    connect(rawProcessedAction, &QAction::triggered, rawProcessedButton, &QAbstractButton::click);
    tipsAction = action(tr("Show Tips"));
    if (helpDisplay)
        tipsAction->setText(tr("Hide Tips"));
    connect(tipsAction, &QAction::triggered, this, &SarnikMainWindow::switchHelpFrames);
    manualAction = action(tr("User Manual and Videos"));
    connect(manualAction, &QAction::triggered, this, &SarnikMainWindow::openManualPage);
    moreDataAction = action(tr("Get More Data"));
    connect(moreDataAction, &QAction::triggered, this, &SarnikMainWindow::openMoreDataPage);
    feedbackAction = action(tr("Give Feedback"));
    connect(feedbackAction, &QAction::triggered, this, &SarnikMainWindow::callFeedback);
    quoteAction = action(tr("Request a quote or demo"));
    connect(quoteAction, &QAction::triggered, this, &SarnikMainWindow::openQuotePage);
    aboutAction = action(tr("About"));
    connect(aboutAction, &QAction::triggered, this, &SarnikMainWindow::about);
    loggerAction = action(tr("Logger"));
    loggerAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    connect(loggerAction, &QAction::triggered, this, &SarnikMainWindow::openLoggerWidget);
    postProcessingAction = action(tr("Post-processing"));
    postProcessingAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    connect(postProcessingAction, &QAction::triggered, this, &SarnikMainWindow::openPostProcessingWidget);
}

void SarnikMainWindow::createMenu()
{
    auto* corner = new QLabel();
    corner->setStyleSheet(QStringLiteral("QLabel { padding-right: 10px; } "));
    corner->setPixmap(QPixmap(QStringLiteral(":/gfx/logo_neg_tiny")));
    fancyMenuBar->setCornerWidget(corner, Qt::TopLeftCorner);

    microscopeMenu = fancyMenuBar->addMenu(tr("Microscope"));
    microscopeMenu->addAction(whiteLightUI->action());
    microscopeMenu->addAction(acquisitionUI->singleShotAction());
    microscopeMenu->addAction(acquisitionUI->timeLapseAction());
    microscopeMenu->addSeparator();
    microscopeMenu->addAction(optionsAction);

    fileMenu = fancyMenuBar->addMenu(tr("&File"));
    fileMenu->addAction(loadAction);
    saveMenu = fileMenu->addMenu(tr("&Save"));
    saveMenu->addAction(save3DAction);
    saveMenu->addAction(save4DAction);
    fileMenu->addAction(exportAction);
    fileMenu->addAction(processPendingAction);

    stainMenu = fancyMenuBar->addMenu(tr("Stain"));
    stainMenu->addAction(loadStainsAction);
    stainMenu->addAction(saveStainsAction);
    stainMenu->addAction(deleteStainsAction);

    menu2D = fancyMenuBar->addMenu(tr("2D"));
    menu2D->addAction(screenshot2DAction);

    menu3D = fancyMenuBar->addMenu(tr("3D"));
    menu3D->addAction(screenshot3DAction);
    menu3D->addAction(recordMovieAction);

    modeMenu = fancyMenuBar->addMenu(tr("Mode"));
    modeMenu->addAction(viewerAction);
    modeMenu->addAction(colorMapStainingAction);
    modeMenu->addAction(rawProcessedAction);

    postProcessingMenu = fancyMenuBar->addMenu(tr("Post-Processing"));
    postProcessingMenu->addAction(postProcessingAction);

    helpMenu = fancyMenuBar->addMenu(tr("Help"));
    helpMenu->addAction(tipsAction);
    helpMenu->addAction(manualAction);
    helpMenu->addSeparator();
    helpMenu->addAction(moreDataAction);
    helpMenu->addAction(feedbackAction);
    helpMenu->addSeparator();
    helpMenu->addAction(quoteAction);
    helpMenu->addSeparator();
    helpMenu->addAction(aboutAction);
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

void SarnikMainWindow::showLogoImage()
{
    logo2DLabel->show();
    measure2DButton->hide();
    ri2DButton->hide();
    screenshot2DButton->hide();
}

void SarnikMainWindow::hideLogoImage()
{
    logo2DLabel->hide();
    measure2DButton->show();
    ri2DButton->show();
    screenshot2DButton->show();
}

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
        panelViewerWindow->close();
    ++closeCounter;
    if (popUpFeedbackEnabled && closeCounter % 3 == 1)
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

void SarnikMainWindow::popUpFeedback()
{
    QMessageBox box(QMessageBox::Question, QString(), tr("Would you like to give us your feedback?"));
    box.setFont(QFont(QStringLiteral("Ubuntu"), 12));
    QPushButton* never = box.addButton(tr("Never"), QMessageBox::ActionRole);
    box.addButton(tr("Maybe later"), QMessageBox::ActionRole);
    QPushButton* now = box.addButton(tr("Yes, now"), QMessageBox::ActionRole);
    runBox(box);
    if (box.clickedButton() == now) {
        QDesktopServices::openUrl(QUrl(feedbackUrl()));
        popUpFeedbackEnabled = false;
    } else if (box.clickedButton() == never) {
        popUpFeedbackEnabled = false;
    }
}

QString SarnikMainWindow::webHost()
{
    return settings.value(QStringLiteral("MainWindow/WebHost"), QString::fromLatin1(DEFAULT_WEB_HOST)).toString();
}

QString SarnikMainWindow::feedbackUrl()
{
    return settings.value(QStringLiteral("MainWindow/FeedbackUrl"), QString::fromLatin1(DEFAULT_FEEDBACK_URL))
        .toString();
}

void SarnikMainWindow::openWebPage(const QString& path)
{
    QString host = webHost();
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    QDesktopServices::openUrl(QUrl(host + path));
}

void SarnikMainWindow::openManualPage()
{
    openWebPage(QStringLiteral("/support/customer-area/"));
}

void SarnikMainWindow::openMoreDataPage()
{
    openWebPage(QStringLiteral("/downloads/data"));
}

void SarnikMainWindow::openQuotePage()
{
    openWebPage(QStringLiteral("/enquire-now/"));
}

void SarnikMainWindow::about()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setFont(QFont(QStringLiteral("Ubuntu"), 12));
    box.setTextFormat(Qt::RichText);
    const QString host = webHost().toHtmlEscaped();
    box.setText(QStringLiteral("<br>SARNIK ") + QCoreApplication::applicationVersion().toHtmlEscaped()
                + QStringLiteral("<p>Example Instruments<br>1 Example Street<br>Example Park<br>0000 Example<br>"
                                 "Exampleland</p><p><a href=\"%1\">%1</a></p>")
                      .arg(host));
    runBox(box);
}

void SarnikMainWindow::callFeedback()
{
    QMessageBox box;
    box.setIcon(QMessageBox::Information);
    box.setFont(QFont(QStringLiteral("Ubuntu"), 12));
    box.setTextFormat(Qt::RichText);
    box.setText(tr("Please give us your feedback ")
                + QStringLiteral("<a href=\"%1\">here</a>").arg(feedbackUrl().toHtmlEscaped()));
    runBox(box);
}

QSize SarnikMainWindow::sizeHint() const
{
    return QSize(640, heightForWidth(640));
}

QSize SarnikMainWindow::minimumSizeHint() const
{
    return QSize(640, heightForWidth(640));
}

void SarnikMainWindow::adaptGeometry()
{
    const WindowLayout layout =
        computeWindowLayout(centralWidget->size(), topAreaRatio, standardMode, acquisitionUI->isAcquisitionInfoBusy());
    bottomWidget->setGeometry(layout.bottomWidget);
    timePanel->setGeometry(layout.timePanel);
    bottomSeparator1->setGeometry(layout.bottomSeparator1);
    acquisitionUI->setAcquisitionInfoGeometry(layout.acquisitionInfo);
    bottomSeparator2->setGeometry(layout.bottomSeparator2);
    timeLine->setGeometry(layout.timeLine);

    const auto place = [](QWidget* widget, const std::optional<QRect>& rect) {
        if (widget && rect)
            widget->setGeometry(*rect);
    };
    place(slicesSlider, layout.slicesSlider);
    place(modesGroupBox, layout.modesGroupBox);
    place(overlaySlider, layout.overlaySlider);
    place(opacitySlider, layout.opacitySlider);
    place(edgeSoftnessSlider, layout.edgeSoftnessSlider);
    place(riDensitySlider, layout.riDensitySlider);
    place(colorMapComboBox, layout.colorMapComboBox);
    place(invertColorMapCheckBox, layout.invertColorMapCheckBox);
    place(stainGroupBox, layout.stainGroupBox);
    place(fluoAndSphereControls, layout.fluoAndSphereControls);
    place(panelContainer, layout.panelContainer);
    topWidget->setGeometry(layout.topWidget);
    logo2DLabel->setGeometry(layout.view2D);
    imageVisualization->setGeometry(layout.view2D);
    whiteLightUI->setViewerGeometry(layout.view2D);
    logoLabel->setGeometry(layout.logoLabel);
    attached3DWidget->setGeometry(layout.attached3DWidget);
    screenshot2DButton->setGeometry(layout.screenshot2DButton);
    ri2DButton->setGeometry(layout.ri2DButton);
    measure2DButton->setGeometry(layout.measure2DButton);
    modeButton->setGeometry(layout.modeButton);
    place(middleWidget, layout.middleWidget);
    place(leftSideWidget, layout.leftSideWidget);
    place(viewerLeftSideWidget, layout.viewerLeftSideWidget);
    middleWidget->setVisible(standardMode);
    leftSideWidget->setVisible(standardMode);
    viewerLeftSideWidget->setVisible(!standardMode);

    fancyMenuBar->setTitleOffset(layout.titleOffset);
    update();
}

void SarnikMainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    adaptGeometry();
    if (helpDisplay)
        moveHelpFrames();
    move3DBar();
}

void SarnikMainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    const double ratio = topAreaRatioFor(primaryScreen->availableGeometry().size());
    if (ratio != topAreaRatio || std::isnan(ratio) || std::isnan(topAreaRatio)) {
        topAreaRatio = ratio;
        adaptGeometry();
    }
    if (helpDisplay)
        moveHelpFrames();
    move3DBar();
}

void SarnikMainWindow::move3DBar()
{
    if (!bar3D)
        return;
    // Before the bar got its layout and buttons it has no width.
    const int buttons = std::max(0, static_cast<int>(bar3D->children().size()) - 1);
    bar3D->setGeometry(bar3DRect(geometry(), fancyMenuBar->frameGeometry().height(), buttons));
}

void SarnikMainWindow::move_to_default_position_if_out_screen()
{
    if (isCentreOnScreen(geometry(), primaryScreen->availableGeometry(), primaryScreen->geometry().size()))
        return;
    resize(defaultSize);
    move(defaultPosition);
}

void SarnikMainWindow::maximizedClicked()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void SarnikMainWindow::minimizedClicked()
{
    if (isMaximized())
        showNormal();
    showMinimized();
}

void SarnikMainWindow::init3DBar()
{
    bar3D->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    bar3D->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(screenshot3DButton);
    layout->addWidget(record3DButton);
    bar3D->setLayout(layout);
    move3DBar();
    bar3D->show();
}

void SarnikMainWindow::initHelpFrames()
{
    helpFrame2D->setEntry(0, 0, tr("- Z Move"));
    helpFrame2D->setEntry(1, 2, tr("- Zoom"));
    helpFrame2D->setEntry(2, 4, tr("- Pan"));
    helpFrame3D->setEntry(0, 0, tr("- Rotate"));
    helpFrame3D->setEntry(1, 2, tr("- Zoom"));
    helpFrame3D->setEntry(2, 4, tr("- Pan"));
    helpFramePanel->setEntry(0, 0, tr("- Move Stain"));
    helpFramePanel->setEntry(1, 2, tr("- Zoom"));
    helpFrameSphere->setEntry(0, 0, tr("- Rotate"));
    helpFrameSphere->setEntry(1, 4, tr("- Move"));
    helpDisplay = settings.value(QStringLiteral("MainWindow/HelpDisplay"), QStringLiteral("true")).toBool();
    showHelpFrames();
    moveHelpFrames();
}

void SarnikMainWindow::showHelpFrames()
{
    tipsAction->setText(helpDisplay ? tr("Hide Tips") : tr("Show Tips"));
    for (QHelpFrame* frame : helpFrames())
        frame->setVisible(helpDisplay);
}

void SarnikMainWindow::switchHelpFrames()
{
    helpDisplay = !helpDisplay;
    showHelpFrames();
    moveHelpFrames();
}

void SarnikMainWindow::moveHelpFrames()
{
    const std::array<QHelpFrame*, 4> frames = helpFrames();
    std::array<int, 4> widths{};
    for (std::size_t i = 0; i < frames.size(); ++i)
        widths[i] = frames[i]->requiredTextWidth();
    const auto rects = helpFrameRects(centralWidget->size(), topAreaRatio, standardMode, helpDisplay, pos(),
                                      fancyMenuBar->geometry().height(), widths);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!rects[i]) {
            frames[i]->hide();
            continue;
        }
        frames[i]->setGeometry(*rects[i]);
        frames[i]->layoutRows();
        frames[i]->show();
    }
}

void SarnikMainWindow::switchMode()
{
    standardMode = !standardMode;
    const bool S = standardMode;
    for (QWidget* widget : {static_cast<QWidget*>(stainGroupBox), static_cast<QWidget*>(openSaveGroupBox),
                            static_cast<QWidget*>(microscopeGroupBox), static_cast<QWidget*>(modesGroupBox)})
        widget->setVisible(S);
    if (fluoAndSphereControls)
        fluoAndSphereControls->setVisible(S);
    const bool staining = m_postProcessingManager.stainsManager().mode() != NewStainsManager::Mode::RI;
    edgeSoftnessSlider->setVisible(S && staining);
    opacitySlider->setVisible(S && staining);
    overlaySlider->setVisible(S && staining);
    riDensitySlider->setVisible(S && !staining);
    colorMapComboBox->setVisible(S && !staining);
    invertColorMapCheckBox->setVisible(S && !staining);
    slicesSlider->setVisible(S);
    for (QWidget* widget :
         {static_cast<QWidget*>(whiteLightUI->sideToolButton()),
          static_cast<QWidget*>(acquisitionUI->secondSingleShotButton()),
          static_cast<QWidget*>(acquisitionUI->secondTimeLapseButton()), static_cast<QWidget*>(viewerLoadButton),
          static_cast<QWidget*>(viewerSaveButton), static_cast<QWidget*>(viewerExportButton)})
        widget->setVisible(!S);

    if (S) {
        modeButton->setIcon(QIcon(QStringLiteral(":/gfx/downMode")));
        viewerAction->setText(tr("Viewer"));
        emptyLayout(viewerLeftSideLayout);
        initLeftSideWidget();
        adaptGeometry();
        if (helpDisplay)
            moveHelpFrames();
        panelViewerWindow->hide();
        emptyLayout(panelViewerLayout);
        delete panelViewerLayout;
        panelViewerLayout = nullptr;
        panelLayout->addWidget(panelView);
        panelContainer->setLayout(panelLayout);
        panelContainer->show();
    } else {
        modeButton->setIcon(QIcon(QStringLiteral(":/gfx/upMode")));
        viewerAction->setText(tr("Standard"));
        emptyLayout(leftSideLayout);
        initLeftSideViewerWidget();
        adaptGeometry();
        if (helpDisplay)
            moveHelpFrames();
        panelContainer->hide();
        panelViewerLayout = new QGridLayout();
        panelViewerLayout->setSpacing(0);
        panelViewerLayout->setContentsMargins(0, 0, 0, 0);
        emptyLayout(panelLayout);
        panelViewerLayout->addWidget(panelView);
        if (QLayout* old = panelViewerWindow->layout(); old && old != panelViewerLayout)
            delete old;
        panelViewerWindow->setLayout(panelViewerLayout);
        panelViewerWindow->show();
    }
    update();
}

void SarnikMainWindow::onAcquiringPossible(bool canAcquire)
{
    const bool enabled = canAcquire && !m_acquisitionApi.idleCantAcquireState()->active()
                         && !m_acquisitionApi.waitForDeviceState()->active();
    sarnikuiLogger()->debug("{}:{} Microscope controls enabled: {}", ZV_HERE, enabled);
    whiteLightUI->setEnabled(enabled);
    acquisitionUI->setAcquisitionEnabled(enabled);
    microscopeMenu->setEnabled(enabled);
}

void SarnikMainWindow::onWhiteLightToggled(bool on)
{
    if (on) {
        imageVisualization->hide();
        hideLogoImage();
        measure2DButton->hide();
        ri2DButton->hide();
        return;
    }
    measure2DButton->show();
    ri2DButton->show();
    if (m_coordinator.mainVolFile().isOpen()) {
        imageVisualization->show();
        hideLogoImage();
    } else {
        imageVisualization->hide();
        showLogoImage();
    }
}

void SarnikMainWindow::openFluoVisualization()
{
    imageVisualization->setWindowModality(Qt::WindowModal);
    imageVisualization->setMinimumSize(640, 640);
    imageVisualization->show();
}

void SarnikMainWindow::startMeasuring2D(bool value)
{
    measure2DButton->setIcon(value ? measure2DOnIcon : measure2DOffIcon);
}

void SarnikMainWindow::startShowingRI(bool value)
{
    if (value) {
        ri2DButton->setIcon(ri2DOnIcon);
        return;
    }
    ri2DButton->setIcon(ri2DOffIcon);
    panelView->clearCursorPoint();
}

void SarnikMainWindow::toggleSaveButtons(bool enabled)
{
    for (QWidget* widget : {saveButton, exportButton, viewerSaveButton, viewerExportButton})
        widget->setEnabled(enabled);
    for (QAction* action : {save3DAction, save4DAction, exportAction})
        action->setEnabled(enabled);
}

void SarnikMainWindow::toggleStainButtons(bool enabled)
{
    for (QPushButton* button : {loadPanelButton, savePanelButton, deletePanelButton})
        button->setEnabled(enabled);
    for (QAction* action : {loadStainsAction, saveStainsAction, deleteStainsAction})
        action->setEnabled(enabled);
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

void SarnikMainWindow::setMenuBarTitle(const QString& title)
{
    fancyMenuBar->setTitle(title);
}

} // namespace zv::sarnikui
