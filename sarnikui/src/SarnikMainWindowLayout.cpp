// The main window's widgets and their places: making them (in the order that is their order
// among their parents' children), the layouts of the group boxes and sides, the geometry of the
// areas in proportions of the central widget, the 3D bar, the help frames and the switch between
// standard and viewer mode.

#include "SarnikMainWindow_P.h"

#include "sarnikui/WindowGeometry.h"
#include "sarnikui/auxiliary/AcquisitionUI.h"
#include "sarnikui/auxiliary/WhiteLightUI.h"
#include "sarnikui/widgets/QDetachedWidget.h"
#include "sarnikui/widgets/QFancyMenuBar.h"
#include "sarnikui/widgets/QFluoAndSphereControlsWrapper.h"
#include "sarnikui/widgets/QHelpFrame.h"
#include "sarnikui/widgets/QIStainPicker.h"
#include "sarnikui/widgets/QITimeLine.h"
#include "sarnikui/widgets/QImageVisualization.h"
#include "sarnikui/widgets/QInteractivePanelView.h"
#include "sarnikui/widgets/QInteractiveToolButton.h"
#include "sarnikui/widgets/QTimePanel.h"
#include "sarnikui/widgets/QVTKImageWidget.h"

#include <api/PostProcessingManager.h>
#include <definitions/fluo/FluoChannel.h>
#include <gui/QInteractiveSlider.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace zv::sarnikui {

namespace {

// Tells a variable that is not set, which gives an empty optional, from one set to an empty
// string, which gives an empty QString.
std::optional<QString> environment(const char* name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

// Makes a layout ready to be filled again or deleted; switchMode uses it to move widgets between
// its two arrangements. A null layout is accepted, which covers a panelViewerLayout that does not
// exist at the time.
void emptyLayout(QLayout* layout)
{
    if (!layout)
        return;
    // Taking an item moves the others down by one, so index 0 is taken until none is left. The
    // taken item belongs to the caller, who has to delete it.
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

// ---- making the widgets -----------------------------------------------------------------------

void SarnikMainWindow::initWindowFrame()
{
    // Decoration: without a system title bar the menu bar paints the title and the buttons.
    if (!keepsSystemTitleBar(environment("KDE_FULL_SESSION"), environment("GDMSESSION")))
        setWindowFlags(Qt::CustomizeWindowHint);

    // Kept for later: moveEvent and move_to_default_position_if_out_screen measure against this
    // screen, not against the one the window is on at that moment.
    primaryScreen = QGuiApplication::primaryScreen();
    const QSize available = primaryScreen->availableGeometry().size();
    topAreaRatio = topAreaRatioFor(available);

    // The policy ties the height to the width, in line with sizeHint, which derives its height
    // from heightForWidth.
    QSizePolicy policy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAcceptDrops(true);
    setWindowIcon(QIcon(QStringLiteral(":/logo.png")));

    setMinimumSize(minimumSizeHint());
    // Default size and position are worked out once from the available area of the primary screen,
    // and are used when the window is found off the screen.
    defaultSize = sarnikui::defaultWindowSize(available);
    defaultPosition = sarnikui::defaultWindowPosition(available);
}

// Makes the parents of nearly all other widgets, so it has to run before the other create methods:
// a widget made with a null parent would be a window of its own. The central widget itself gets no
// parent here.
void SarnikMainWindow::createAreas()
{
    areas->centralWidget = new QWidget();
    areas->topWidget = new QWidget(areas->centralWidget);
    areas->topWidget->setObjectName(QStringLiteral("TopWidget"));
    areas->middleWidget = new QWidget(areas->centralWidget);
    areas->middleWidget->setObjectName(QStringLiteral("MiddleWidget"));
    areas->bottomWidget = new QWidget(areas->centralWidget);
    areas->bottomWidget->setObjectName(QStringLiteral("BottomWidget"));
    sidePanel->leftSideWidget = new QWidget(areas->centralWidget);
    sidePanel->leftSideWidget->setObjectName(QStringLiteral("LeftSideWidget"));
}

// Makes the 2D view, the stain panel, the logos and, if wanted, the 3D view with its controls.
// With vtkEnabled false neither the 3D view nor the channel and sphere controls are made, which is
// why other methods test both pointers before using them.
void SarnikMainWindow::createViews(bool vtkEnabled)
{
    if (vtkEnabled)
        views->vtkWidget = new QVTKImageWidget(nullptr);

    views->imageVisualization = new QImageVisualization(areas->topWidget);
    views->imageVisualization->hide();
    // The view starts without a parent and gets one when its layout is set on the container.
    // switchMode later moves this same object to the detached window and back, so there is one
    // panel view for both modes.
    stainPanel->panelView = new QInteractivePanelView(nullptr);
    stainPanel->panelContainer = new QWidget(areas->topWidget);
    stainPanel->panelLayout = new QGridLayout();
    stainPanel->panelLayout->setSpacing(0);
    stainPanel->panelLayout->setContentsMargins(0, 0, 0, 0);
    stainPanel->panelLayout->addWidget(stainPanel->panelView);
    stainPanel->panelContainer->setLayout(stainPanel->panelLayout);

    settings.beginGroup(QStringLiteral("3DWindow"));
    if (vtkEnabled)
        views->fluoAndSphereControls = new QFluoAndSphereControlsWrapper(getAllFluoChannels(), areas->centralWidget);
    // The group has to be closed again: initHelpFrames reads its setting by the full key
    // MainWindow/HelpDisplay, which an open group would prefix.
    settings.endGroup();
    // The sphere starts with the orientation of the 3D camera, so both objects must exist by now.
    if (vtkEnabled)
        views->fluoAndSphereControls->rotateSphere(views->vtkWidget->cameraViewMatrix());

    const QPixmap logo(QStringLiteral(":/gfx/logo_neg_large_squared"));
    // Two labels show the same picture, each scaled to its own area: logoLabel to the logo
    // rectangle and logo2DLabel to that of the 2D view, both set in adaptGeometry.
    views->logoLabel = new QLabel(areas->topWidget);
    views->logoLabel->setScaledContents(true);
    views->logoLabel->setPixmap(logo);
    views->logo2DLabel = new QLabel(areas->topWidget);
    views->logo2DLabel->setScaledContents(true);
    views->logo2DLabel->setPixmap(logo);
}

void SarnikMainWindow::createStainControls()
{
    pickerPanel->stainGroupBox = new QGroupBox(tr("Stain Coloring"), areas->centralWidget);
    pickerPanel->stainGroupBox->setObjectName(QStringLiteral("GroupBoxStain"));
    controls->overlaySlider = makeSlider(tr("Overlay"), areas->centralWidget);
    controls->slicesSlider = makeSlider(tr("Slices"), areas->centralWidget);
    // The range of a volume of 96 slices by the rule of onNewRIVol, 1 - 96 / 2 to 96 / 2; a loaded
    // volume replaces it with its own.
    controls->slicesSlider->setMinMaxValues(-47, 48);
    // A disabled slider ignores a value: the slider takes its 0 enabled and is disabled again,
    // as every slider starts (it kept its default 50, past the end of this range). Nothing is
    // connected to it yet, and the focus it takes with the value is given back.
    controls->slicesSlider->setVisibility(true);
    controls->slicesSlider->setValue(0);
    controls->slicesSlider->clearFocus();
    controls->slicesSlider->setVisibility(false);
    controls->opacitySlider = makeSlider(tr("Opacity"), areas->centralWidget);
    controls->edgeSoftnessSlider = makeSlider(tr("Edge Softness"), areas->centralWidget);
    controls->riDensitySlider = makeSlider(tr("Ri Density"), areas->centralWidget);
    controls->colorMapComboBox = new QComboBox(areas->centralWidget);
    controls->colorMapComboBox->setObjectName(QStringLiteral("RIComboBox"));
    controls->colorMapComboBox->addItems(
        {tr("Grayscale"), tr("Fire"), tr("Cool to Warm"), tr("Black body"), tr("Acid")});
    controls->invertColorMapCheckBox = new QCheckBox(tr("Invert color map"), areas->centralWidget);

    controls->modesGroupBox = new QGroupBox(tr("Modes"), areas->centralWidget);
    controls->modesGroupBox->setObjectName(QStringLiteral("GroupBoxStain"));
    controls->modesGroupBox->setContentsMargins(10, 10, 10, 10);

    // These three get no parent here; the stain group box becomes it when initGBPickers sets its
    // layout.
    pickerPanel->loadPanelButton = new QPushButton(tr("Load Panel"));
    pickerPanel->savePanelButton = new QPushButton(tr("Save Panel"));
    pickerPanel->deletePanelButton = new QPushButton(tr("Delete Panel"));
}

// Makes two sets of the file buttons, with captions for the standard mode and without for the
// narrow column of the viewer mode. None has a parent yet: initGBButtonsDown and
// initLeftSideViewerWidget place them, and setting the layout on a widget makes that widget the
// parent.
void SarnikMainWindow::createSideButtons()
{
    const auto toolButton = [](const QString& text, const char* on, const char* off, bool caption) {
        auto* button =
            new QInteractiveToolButton(text, QIcon(QString::fromLatin1(on)), QIcon(QString::fromLatin1(off)));
        button->displayCaption(caption);
        return button;
    };
    sidePanel->loadButton = toolButton(tr("Load"), ":/gfx/openON", ":/gfx/openOFF", true);
    sidePanel->saveButton = toolButton(tr("Save"), ":/gfx/saveON", ":/gfx/saveOFF", true);
    sidePanel->exportButton = toolButton(tr("Export"), ":/gfx/exportON", ":/gfx/exportOFF", true);
    sidePanel->viewerLoadButton = toolButton(tr("Load"), ":/gfx/openON", ":/gfx/openOFF", false);
    sidePanel->viewerSaveButton = toolButton(tr("Save"), ":/gfx/saveON", ":/gfx/saveOFF", false);
    sidePanel->viewerExportButton = toolButton(tr("Export"), ":/gfx/exportON", ":/gfx/exportOFF", false);
    // At this point there is no file whose contents could be saved or exported.
    sidePanel->viewerSaveButton->setEnabled(false);
    sidePanel->viewerExportButton->setEnabled(false);

    sidePanel->microscopeGroupBox = new QGroupBox(tr("Microscope"));
    sidePanel->microscopeGroupBox->setObjectName(QStringLiteral("GroupBoxButtonUp"));
    // A single ampersand in a group box title marks a shortcut key and is not drawn; two of them
    // show as one.
    sidePanel->openSaveGroupBox = new QGroupBox(tr("Open ") + QStringLiteral("&&") + tr(" Save"));
    sidePanel->openSaveGroupBox->setObjectName(QStringLiteral("GroupBoxButtonDown"));
    for (QGroupBox* box : {sidePanel->microscopeGroupBox, sidePanel->openSaveGroupBox})
        box->setContentsMargins(10, 10, 10, 10);
}

// Makes the buttons that lie on the views. The order of creation is the order of the focus chain,
// so moving a block here changes how the Tab key travels.
void SarnikMainWindow::createViewButtons()
{
    views->screenshot2DButton = new QToolButton(areas->topWidget);
    views->screenshot2DButton->setIcon(QIcon(QStringLiteral(":/gfx/screenshot2D")));
    views->screenshot2DButton->hide();
    // Both icons are kept in members so that the button can switch between them without loading
    // them again; it starts with the off icon.
    views->measure2DOnIcon = QIcon(QStringLiteral(":/gfx/measure2DOn"));
    views->measure2DOffIcon = QIcon(QStringLiteral(":/gfx/measure2DOff"));
    views->measure2DButton = new QToolButton(areas->topWidget);
    views->measure2DButton->setIcon(views->measure2DOffIcon);
    views->measure2DButton->hide();
    // The display-mode buttons come between the 2D view's buttons in the focus chain.
    createModeButton(controls->rawProcessedButton, controls->rawProcessedLabel);
    createModeButton(controls->colorMapStainingButton, controls->colorMapStainingLabel);
    views->ri2DOnIcon = QIcon(QStringLiteral(":/gfx/RI2DOn"));
    views->ri2DOffIcon = QIcon(QStringLiteral(":/gfx/RI2DOff"));
    views->ri2DButton = new QToolButton(areas->topWidget);
    views->ri2DButton->setIcon(views->ri2DOffIcon);
    views->ri2DButton->hide();

    // The two 3D buttons have no parent until init3DBar puts them into the bar's layout.
    views->screenshot3DButton = new QToolButton();
    views->screenshot3DButton->setIcon(QIcon(QStringLiteral(":/gfx/screenshot3D")));
    views->record3DButton = new QToolButton();
    views->record3DButton->setIcon(QIcon(QStringLiteral(":/gfx/record3D")));
    views->record3DButton->setToolTip(tr("Record Movie"));
    views->bar3D = new QWidget(areas->topWidget);
    views->modeButton = new QToolButton(areas->topWidget);
    views->modeButton->setIcon(QIcon(QStringLiteral(":/gfx/downMode")));
}

void SarnikMainWindow::createTimeLine()
{
    timeLinePanel->timeLine = new QITimeLine(areas->bottomWidget);
    timeLinePanel->timePanel = new QTimePanel(areas->bottomWidget);
    // The loop goes over the addresses of the members, so each new frame is stored in the member
    // itself and not in a copy of the pointer.
    for (QFrame** separator : {&timeLinePanel->bottomSeparator1, &timeLinePanel->bottomSeparator2}) {
        *separator = new QFrame(areas->bottomWidget);
        (*separator)->setFrameShape(QFrame::VLine);
        (*separator)->setStyleSheet(QStringLiteral("QFrame {color: gray; margin: 15px 0 5px 0;}"));
    }
}

void SarnikMainWindow::createHosts()
{
    sidePanel->viewerLeftSideWidget = new QWidget(areas->centralWidget);
    sidePanel->viewerLeftSideWidget->setObjectName(QStringLiteral("ViewerLeftSideWidget"));
    // The viewer mode's column stays hidden until adaptGeometry sets its visibility from the mode.
    sidePanel->viewerLeftSideWidget->hide();
    // Both side layouts are made once and kept: a change of mode empties and refills them instead
    // of making new ones.
    sidePanel->leftSideLayout = new QGridLayout();
    sidePanel->viewerLeftSideLayout = new QGridLayout();

    // Without a parent this is a window of its own. It holds the stain panel while the main window
    // is in viewer mode.
    stainPanel->panelViewerWindow = new QDetachedWidget(nullptr);
    stainPanel->panelViewerWindow->setWindowTitle(tr("Panel Viewer"));
    stainPanel->panelViewerWindow->setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    views->attached3DWidget = new QWidget(areas->topWidget);
}

// The number given to each frame is its count of rows, and initHelpFrames fills exactly these:
// three for the 2D and 3D views, two for the panel and the sphere.
void SarnikMainWindow::createHelpFrames()
{
    tips->helpFrame2D = new QHelpFrame(3, areas->topWidget);
    tips->helpFrame3D = new QHelpFrame(3, areas->topWidget);
    tips->helpFramePanel = new QHelpFrame(2, areas->topWidget);
    tips->helpFrameSphere = new QHelpFrame(2, areas->centralWidget);
}

// Both pointers are taken by reference, so the caller's members receive the new widgets. The
// caption is a label inside the button, centred between two expanding spacers, so it can have a
// font size of its own; a click on it goes through to the button, since a plain label ignores
// mouse presses.
void SarnikMainWindow::createModeButton(QPushButton*& button, QLabel*& label)
{
    button = new QPushButton(areas->centralWidget);
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(0, 0, 0, 0);
    label = new QLabel();
    // "Color Map / Staining" in the look's font is wider than the button the layout gives it.
    label->setStyleSheet(QStringLiteral("QLabel { font-size: 10px; }"));
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(label);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
}

// ---- layouts ----------------------------------------------------------------------------------

void SarnikMainWindow::initGBPickers()
{
    pickerPanel->stainGroupBox->setAlignment(Qt::AlignCenter);
    pickerPanel->stainGroupBox->setFlat(true);
    // Until a panel of stains is loaded the name shown is "empty".
    setStainFileName(QStringLiteral("empty"));
    auto* layout = new QHBoxLayout();
    auto* buttons = new QVBoxLayout();
    buttons->addWidget(pickerPanel->loadPanelButton);
    buttons->addWidget(pickerPanel->savePanelButton);
    buttons->addWidget(pickerPanel->deletePanelButton);
    layout->addLayout(buttons);
    // The pickers are numbered 0 to 6 and appended in that order, so position and number agree as
    // long as the list was empty before. A second call would add seven more. Each has a stretch of
    // 1, so they share the width left by the buttons equally, and each starts disabled.
    for (int i = 0; i < 7; ++i) {
        auto* picker = new QIStainPicker(i, false, nullptr);
        layout->addWidget(picker, 1);
        picker->setEnabled(false);
        pickerPanel->stainPickers.push_back(picker);
    }
    // Setting the layout makes the group box the parent of the buttons and of the pickers, which
    // were made without one.
    pickerPanel->stainGroupBox->setLayout(layout);
}

// Stacks the white light button and the two acquisition buttons. They come from whiteLightUI and
// acquisitionUI, so both objects must exist before this runs.
void SarnikMainWindow::initGBButtonsUp()
{
    sidePanel->microscopeGroupBox->setAlignment(Qt::AlignCenter);
    sidePanel->microscopeGroupBox->setFlat(true);
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(whiteLightUI->toolButton());
    layout->addWidget(acquisitionUI->singleShotButton());
    layout->addWidget(acquisitionUI->timeLapseButton());
    sidePanel->microscopeGroupBox->setLayout(layout);
}

void SarnikMainWindow::initGBButtonsDown()
{
    sidePanel->openSaveGroupBox->setAlignment(Qt::AlignCenter);
    sidePanel->openSaveGroupBox->setFlat(true);
    auto* layout = new QVBoxLayout();
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(sidePanel->loadButton);
    layout->addWidget(sidePanel->saveButton);
    layout->addWidget(sidePanel->exportButton);
    sidePanel->openSaveGroupBox->setLayout(layout);
}

// The two mode buttons were made as children of the central widget by createViewButtons, which
// must have run; setting this layout moves them into the group box.
void SarnikMainWindow::initGBButtonsMode()
{
    controls->modesGroupBox->setAlignment(Qt::AlignCenter);
    controls->modesGroupBox->setFlat(true);
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);
    layout->addWidget(controls->rawProcessedButton);
    layout->addWidget(controls->colorMapStainingButton);
    controls->modesGroupBox->setLayout(layout);
}

// Fills the standard mode's column, at first and again on each return from the viewer mode.
// switchMode empties the layout when it leaves the standard mode, so the boxes are not entered
// twice.
void SarnikMainWindow::initLeftSideWidget()
{
    sidePanel->leftSideLayout->setVerticalSpacing(10);
    // Each box spans three rows, the microscope rows 0 to 2 and the file box rows 3 to 5, which
    // gives both the same number of rows.
    sidePanel->leftSideLayout->addWidget(sidePanel->microscopeGroupBox, 0, 0, 3, 1);
    sidePanel->leftSideLayout->addWidget(sidePanel->openSaveGroupBox, 3, 0, 3, 1);
    sidePanel->leftSideLayout->setContentsMargins(5, 5, 5, 5);
    sidePanel->leftSideLayout->setSpacing(5);
    // On later runs the layout is already in place; it is set on the widget only the first time.
    if (sidePanel->leftSideWidget->layout() != sidePanel->leftSideLayout)
        sidePanel->leftSideWidget->setLayout(sidePanel->leftSideLayout);
}

// Fills the viewer mode's column as a grid of two by three: light and acquisition buttons on the
// left, load, save and export on the right. It runs on each switch to the viewer mode, and the
// layout is emptied on the way back.
void SarnikMainWindow::initLeftSideViewerWidget()
{
    sidePanel->viewerLeftSideLayout->addWidget(whiteLightUI->sideToolButton(), 0, 0);
    sidePanel->viewerLeftSideLayout->addWidget(acquisitionUI->secondSingleShotButton(), 1, 0);
    sidePanel->viewerLeftSideLayout->addWidget(acquisitionUI->secondTimeLapseButton(), 2, 0);
    sidePanel->viewerLeftSideLayout->addWidget(sidePanel->viewerLoadButton, 0, 1);
    sidePanel->viewerLeftSideLayout->addWidget(sidePanel->viewerSaveButton, 1, 1);
    sidePanel->viewerLeftSideLayout->addWidget(sidePanel->viewerExportButton, 2, 1);
    sidePanel->viewerLeftSideLayout->setSpacing(0);
    sidePanel->viewerLeftSideLayout->setContentsMargins(0, 0, 0, 0);
    if (sidePanel->viewerLeftSideWidget->layout() != sidePanel->viewerLeftSideLayout)
        sidePanel->viewerLeftSideWidget->setLayout(sidePanel->viewerLeftSideLayout);
}

void SarnikMainWindow::initAttached3DWidget()
{
    views->attached3DLayout = new QGridLayout();
    views->attached3DLayout->setSpacing(0);
    views->attached3DLayout->setContentsMargins(0, 0, 0, 0);
    // Without a 3D view the host widget still gets its layout and geometry, but stays empty.
    if (views->vtkWidget)
        views->attached3DLayout->addWidget(views->vtkWidget, 0, 0, 5, 5);
    views->attached3DWidget->setLayout(views->attached3DLayout);
}

// ---- geometry ---------------------------------------------------------------------------------

QSize SarnikMainWindow::sizeHint() const
{
    return QSize(640, heightForWidth(640));
}

QSize SarnikMainWindow::minimumSizeHint() const
{
    // The smallest size a stored size may have (usableStoredSize): without a height of its own the
    // hint was no limit at all, and the window went down to its menu bar.
    return QSize(600, 400);
}

// Places the areas and controls by hand from one computed layout, which depends on the size of the
// central widget, the ratio of the top area, the mode and whether the acquisition info is busy. A
// change of any of these needs a new call, as resizeEvent, moveEvent and switchMode make for
// theirs.
void SarnikMainWindow::adaptGeometry()
{
    const WindowLayout layout = computeWindowLayout(areas->centralWidget->size(), topAreaRatio, standardMode,
                                                    acquisitionUI->isAcquisitionInfoBusy());
    areas->bottomWidget->setGeometry(layout.bottomWidget);
    timeLinePanel->timePanel->setGeometry(layout.timePanel);
    timeLinePanel->bottomSeparator1->setGeometry(layout.bottomSeparator1);
    acquisitionUI->setAcquisitionInfoGeometry(layout.acquisitionInfo);
    timeLinePanel->bottomSeparator2->setGeometry(layout.bottomSeparator2);
    timeLinePanel->timeLine->setGeometry(layout.timeLine);

    // Some rectangles are optional and some widgets may not exist. When either is absent the
    // widget is passed over: it keeps its old geometry and is not hidden here, since visibility is
    // set separately.
    const auto place = [](QWidget* widget, const std::optional<QRect>& rect) {
        if (widget && rect)
            widget->setGeometry(*rect);
    };
    place(controls->slicesSlider, layout.slicesSlider);
    place(controls->modesGroupBox, layout.modesGroupBox);
    place(controls->overlaySlider, layout.overlaySlider);
    place(controls->opacitySlider, layout.opacitySlider);
    place(controls->edgeSoftnessSlider, layout.edgeSoftnessSlider);
    place(controls->riDensitySlider, layout.riDensitySlider);
    place(controls->colorMapComboBox, layout.colorMapComboBox);
    place(controls->invertColorMapCheckBox, layout.invertColorMapCheckBox);
    place(pickerPanel->stainGroupBox, layout.stainGroupBox);
    place(views->fluoAndSphereControls, layout.fluoAndSphereControls);
    place(stainPanel->panelContainer, layout.panelContainer);
    areas->topWidget->setGeometry(layout.topWidget);
    views->logo2DLabel->setGeometry(layout.view2D);
    views->imageVisualization->setGeometry(layout.view2D);
    whiteLightUI->setViewerGeometry(layout.view2D);
    views->logoLabel->setGeometry(layout.logoLabel);
    views->attached3DWidget->setGeometry(layout.attached3DWidget);
    views->screenshot2DButton->setGeometry(layout.screenshot2DButton);
    views->ri2DButton->setGeometry(layout.ri2DButton);
    views->measure2DButton->setGeometry(layout.measure2DButton);
    views->modeButton->setGeometry(layout.modeButton);
    place(areas->middleWidget, layout.middleWidget);
    place(sidePanel->leftSideWidget, layout.leftSideWidget);
    place(sidePanel->viewerLeftSideWidget, layout.viewerLeftSideWidget);
    // The two side columns exclude each other; the middle area goes with the standard one.
    areas->middleWidget->setVisible(standardMode);
    sidePanel->leftSideWidget->setVisible(standardMode);
    sidePanel->viewerLeftSideWidget->setVisible(!standardMode);

    menus->fancyMenuBar->setTitleOffset(layout.titleOffset);
    update();
}

// The base class handles the event first. The tips and the 3D bar are windows of their own, which
// do not follow the main window's layout, so they are placed again here.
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
    // The ratio depends on the available area of the screen, which may have changed since the last
    // move, for example through a task bar. Only a different ratio, or one that is not a number,
    // costs a new layout.
    const double ratio = topAreaRatioFor(primaryScreen->availableGeometry().size());
    if (ratio != topAreaRatio || std::isnan(ratio) || std::isnan(topAreaRatio)) {
        topAreaRatio = ratio;
        adaptGeometry();
    }
    if (helpDisplay)
        moveHelpFrames();
    // The bar is moved even when the ratio stayed the same, because it is placed relative to the
    // window's position.
    move3DBar();
}

// Places the 3D bar from the main window's geometry and the number of its buttons. That number is
// the count of the bar's children less one for the layout, itself a child: a layout and two
// buttons make 3 children and so 2 buttons. A bar without children would give -1, which is raised
// to 0.
void SarnikMainWindow::move3DBar()
{
    if (!views->bar3D)
        return;
    // Before the bar got its layout and buttons it has no width.
    const int buttons = std::max(0, static_cast<int>(views->bar3D->children().size()) - 1);
    views->bar3D->setGeometry(bar3DRect(geometry(), menus->fancyMenuBar->frameGeometry().height(), buttons));
}

// The test is on the window's centre: a window partly off the screen whose centre is still on it
// keeps its place and size.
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
    // The maximized state is left first, so the window is minimized from its normal state.
    if (isMaximized())
        showNormal();
    showMinimized();
}

void SarnikMainWindow::init3DBar()
{
    // The bar was made as a child of the top widget; these flags turn it into a window without a
    // frame. Changing them hides a widget, so it has to be shown explicitly at the end.
    views->bar3D->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    views->bar3D->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QHBoxLayout();
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(views->screenshot3DButton);
    layout->addWidget(views->record3DButton);
    views->bar3D->setLayout(layout);
    // Comes after the layout is set, because only then are both buttons children of the bar and
    // counted for its width.
    move3DBar();
    views->bar3D->show();
}

// ---- help frames ------------------------------------------------------------------------------

void SarnikMainWindow::initHelpFrames()
{
    tips->helpFrame2D->setEntry(0, 0, tr("- Z Move"));
    tips->helpFrame2D->setEntry(1, 2, tr("- Zoom"));
    tips->helpFrame2D->setEntry(2, 4, tr("- Pan"));
    tips->helpFrame3D->setEntry(0, 0, tr("- Rotate"));
    tips->helpFrame3D->setEntry(1, 2, tr("- Zoom"));
    tips->helpFrame3D->setEntry(2, 4, tr("- Pan"));
    tips->helpFramePanel->setEntry(0, 0, tr("- Move Stain"));
    tips->helpFramePanel->setEntry(1, 2, tr("- Zoom"));
    tips->helpFrameSphere->setEntry(0, 0, tr("- Rotate"));
    tips->helpFrameSphere->setEntry(1, 4, tr("- Move"));
    // Tips are on unless the stored setting says otherwise. The value is read before the two calls
    // below, which both depend on it.
    helpDisplay = settings.value(QStringLiteral("MainWindow/HelpDisplay"), QStringLiteral("true")).toBool();
    showHelpFrames();
    // The call before sets the menu text and shows or hides all tips alike; this one gives each
    // its place and hides those that have no rectangle in the current layout.
    moveHelpFrames();
}

void SarnikMainWindow::showHelpFrames()
{
    // The text names what the next click does, not the present state. It follows the user's choice
    // alone, so a modal dialog that hides the tips for a while does not change it.
    menus->tipsAction->setText(helpDisplay ? tr("Hide Tips") : tr("Show Tips"));
    const bool shown = helpDisplay && !modalDialogUp();
    for (QHelpFrame* frame : helpFrames())
        frame->setVisible(shown);
}

bool SarnikMainWindow::modalDialogUp()
{
    return QApplication::activeModalWidget() != nullptr;
}

// Watches windows being shown and hidden to keep the tips out of the way of modal dialogs. It has
// to be installed on an object that delivers the dialogs' events, such as the application.
bool SarnikMainWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The tips are windows of their own, so without a window manager to keep a dialog above them
    // a tip shown or moved while a modal dialog is up draws over it: they wait until it is gone.
    const QEvent::Type type = event->type();
    // The type check comes before the cast below and makes it valid, since an event filter may be
    // handed any QObject.
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType()) {
        const auto* widget = static_cast<const QWidget*>(watched);
        // Only modal windows matter here; child widgets and ordinary windows are shown and hidden
        // often. The call to moveHelpFrames is queued so that it runs after the event has been
        // dealt with and asks for the active modal widget then.
        if (widget->isWindow() && widget->windowModality() != Qt::NonModal) {
            // A dialog being shown is not yet the active modal widget: the tips go at once.
            if (type == QEvent::Show)
                for (QHelpFrame* frame : helpFrames())
                    frame->hide();
            // Once the dialog is shown or hidden, the tips follow whatever modal dialog is left.
            QMetaObject::invokeMethod(this, &SarnikMainWindow::moveHelpFrames, Qt::QueuedConnection);
        }
    }
    // The event is never swallowed on account of the tips; the base class decides.
    return QMainWindow::eventFilter(watched, event);
}

void SarnikMainWindow::switchHelpFrames()
{
    // Flipped first, because both calls below read it. The new choice is held in the member only
    // and is not written to the settings here.
    helpDisplay = !helpDisplay;
    showHelpFrames();
    moveHelpFrames();
}

// Gives each tip its place, or hides it when it has no rectangle or a modal dialog is up. The
// frames, their widths and the rectangles are matched by index, so helpFrames and helpFrameRects
// have to keep the same order of the four.
void SarnikMainWindow::moveHelpFrames()
{
    const std::array<QHelpFrame*, 4> frames = helpFrames();
    std::array<int, 4> widths{};
    for (std::size_t i = 0; i < frames.size(); ++i)
        widths[i] = frames[i]->requiredTextWidth();
    // The window's position and the height of the menu bar go into the calculation because the
    // tips are placed in screen coordinates, not inside a parent.
    const auto rects = helpFrameRects(areas->centralWidget->size(), topAreaRatio, standardMode, helpDisplay, pos(),
                                      menus->fancyMenuBar->geometry().height(), widths);
    const bool modal = modalDialogUp();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!rects[i] || modal) {
            frames[i]->hide();
            continue;
        }
        // The frame gets its new size before its rows are laid out and before it is shown, so it
        // does not appear at its old place first.
        frames[i]->setGeometry(*rects[i]);
        frames[i]->layoutRows();
        frames[i]->show();
    }
}

// ---- standard and viewer mode -----------------------------------------------------------------

void SarnikMainWindow::switchMode()
{
    // The flag changes before anything else, since adaptGeometry and moveHelpFrames below read it
    // to choose the arrangement.
    standardMode = !standardMode;
    const bool S = standardMode;
    for (QWidget* widget :
         {static_cast<QWidget*>(pickerPanel->stainGroupBox), static_cast<QWidget*>(sidePanel->openSaveGroupBox),
          static_cast<QWidget*>(sidePanel->microscopeGroupBox), static_cast<QWidget*>(controls->modesGroupBox)})
        widget->setVisible(S);
    if (views->fluoAndSphereControls)
        views->fluoAndSphereControls->setVisible(S);
    // The standard mode shows one of two sets of controls: edge softness, opacity and overlay
    // while staining, density and color map in RI mode. The viewer mode hides both sets.
    const bool staining = m_postProcessingManager.stainsManager().mode() != NewStainsManager::Mode::RI;
    controls->edgeSoftnessSlider->setVisible(S && staining);
    controls->opacitySlider->setVisible(S && staining);
    controls->overlaySlider->setVisible(S && staining);
    controls->riDensitySlider->setVisible(S && !staining);
    controls->colorMapComboBox->setVisible(S && !staining);
    controls->invertColorMapCheckBox->setVisible(S && !staining);
    controls->slicesSlider->setVisible(S);
    // The small buttons of the viewer's column are the counterpart of the group boxes above, so
    // they are visible exactly when those are not.
    for (QWidget* widget :
         {static_cast<QWidget*>(whiteLightUI->sideToolButton()),
          static_cast<QWidget*>(acquisitionUI->secondSingleShotButton()),
          static_cast<QWidget*>(acquisitionUI->secondTimeLapseButton()),
          static_cast<QWidget*>(sidePanel->viewerLoadButton), static_cast<QWidget*>(sidePanel->viewerSaveButton),
          static_cast<QWidget*>(sidePanel->viewerExportButton)})
        widget->setVisible(!S);

    if (S) {
        views->modeButton->setIcon(QIcon(QStringLiteral(":/gfx/downMode")));
        menus->viewerAction->setText(tr("Viewer"));
        // The column being left is emptied so that the next switch can fill it anew, and the other
        // one is filled before adaptGeometry lays out and shows it.
        emptyLayout(sidePanel->viewerLeftSideLayout);
        initLeftSideWidget();
        adaptGeometry();
        if (helpDisplay)
            moveHelpFrames();
        stainPanel->panelViewerWindow->hide();
        // The panel view is taken out of the viewer's layout before that layout is deleted. The
        // pointer is then set to null, so nothing refers to the deleted object until the next
        // switch makes a new one.
        emptyLayout(stainPanel->panelViewerLayout);
        delete stainPanel->panelViewerLayout;
        stainPanel->panelViewerLayout = nullptr;
        // The layout is still installed on the container, so adding the view also takes it out of
        // the detached window and makes it a child of the container again.
        stainPanel->panelLayout->addWidget(stainPanel->panelView);
        stainPanel->panelContainer->setLayout(stainPanel->panelLayout);
        stainPanel->panelContainer->show();
    } else {
        views->modeButton->setIcon(QIcon(QStringLiteral(":/gfx/upMode")));
        menus->viewerAction->setText(tr("Standard"));
        emptyLayout(sidePanel->leftSideLayout);
        initLeftSideViewerWidget();
        adaptGeometry();
        if (helpDisplay)
            moveHelpFrames();
        stainPanel->panelContainer->hide();
        stainPanel->panelViewerLayout = new QGridLayout();
        stainPanel->panelViewerLayout->setSpacing(0);
        stainPanel->panelViewerLayout->setContentsMargins(0, 0, 0, 0);
        // A widget belongs to one layout at a time, so the view leaves the container's layout
        // before it is added to the new one.
        emptyLayout(stainPanel->panelLayout);
        stainPanel->panelViewerLayout->addWidget(stainPanel->panelView);
        // Qt does not replace a layout already set on a widget, so an earlier one has to be
        // deleted before the new one can be installed.
        if (QLayout* old = stainPanel->panelViewerWindow->layout(); old && old != stainPanel->panelViewerLayout)
            delete old;
        // Only now does the panel view become a child of the detached window; before this the new
        // layout had no widget to give it to.
        stainPanel->panelViewerWindow->setLayout(stainPanel->panelViewerLayout);
        stainPanel->panelViewerWindow->show();
    }
    update();
}

} // namespace zv::sarnikui
