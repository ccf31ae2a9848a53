// The main window's wiring, made once during construction: the services it was built with (the
// microscope information, the open file, the stains and post-processing managers, the
// acquisition interface and its state machine) and its own widgets. No connection is ever undone.

#include "sarnikui/SarnikMainWindow.h"

#include "sarnikui/LogAndThrow.h"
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
#include "sarnikui/widgets/QMicroscopeOptions.h"
#include "sarnikui/widgets/QTimePanel.h"
#include "sarnikui/widgets/QVTKImageWidget.h"

#include <acquisition/Api.h>
#include <acquisition/state/AcquisitionState.h>
#include <api/PostProcessingManager.h>
#include <devices/MorvaneInfo.h>
#include <gui/QInteractiveSlider.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/vol_files/VolFileManager.h>
#include <zvtools/ColorMap.h>
#include <zvtools/TState.h>

#include <vtkMatrix4x4.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QAbstractState>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <utility>

namespace zv::sarnikui {

void SarnikMainWindow::addApiConnections()
{
    connect(&m_info, &devices::MorvaneInfo::firmwareUpdating, this, [this](bool on) {
        if (on)
            m_userFeedback.showProgress(ZVProgressDialog::FirmwareUpdate, tr("Firmware Updating"),
                                        tr("Firmware Updating. Please Wait..."), false, 0, true, true);
        else
            m_userFeedback.hideProgress(ZVProgressDialog::FirmwareUpdate);
    });
    connect(&volfileManager(), &storage::VolFileManager::archiveLoaded, this, &SarnikMainWindow::onArchiveLoaded);
    connect(&volfileManager(), &storage::VolFileManager::archiveClosed, this, &SarnikMainWindow::onArchiveClosed);
    // Loaded on the coordinator's loading thread; the choice of a location is made on this one.
    connect(&m_coordinator, &storage::OpenedFilesCoordinator::xvolLoaded, this, &SarnikMainWindow::onXvolLoaded,
            Qt::QueuedConnection);
    // Storage reports failures from its loading thread; the boxes open on this one.
    connect(&volfileManager(), &storage::VolFileManager::archiveLoadingFailure, this,
            [this](const QString&, const boost::filesystem::path& path) {
                const QString text = QStringLiteral("Error loading file ")
                                     + QString::fromLocal8Bit(path.string().c_str())
                                     + QStringLiteral(". It may be corrupted or in an unsupported format.");
                m_userFeedback.showWarning(text, QStringLiteral("Contact Quorbel support for more information."),
                                           QString(), QMessageBox::Ok);
            });
    connect(&volfileManager(), &storage::VolFileManager::archiveCorrupted, this, [this] {
        m_userFeedback.showWarning(
            tr("The file %1 seems to be partially corrupted.")
                .arg(QString::fromLocal8Bit(volfileManager().filename().string().c_str())),
            tr("Sarnik was unable to read a portion of the file because of some low-level data corruption. This "
               "doesn't affect the rest of the program but not all data can be read. "),
            QString(), QMessageBox::Ok);
    });

    addAcquisitionConnections();

    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    connect(&stains, &NewStainsManager::newStainedRIPlane, this, &SarnikMainWindow::onNewStainedRIPlane);
    connect(&stains, &NewStainsManager::newStainedRIVol, this, &SarnikMainWindow::onNewStainedRIVol);
    if (vtkWidget)
        connect(&stains, &NewStainsManager::newRIGradBounds, vtkWidget, &QVTKImageWidget::setRIGradDynamics);
    connect(&stains, &NewStainsManager::newRIGradBounds, panelView, &QInteractivePanelView::setGradientRange);
    connect(&stains, &NewStainsManager::stainPropertiesChanged, panelView, &QInteractivePanelView::setStainProperties);
    connect(&stains, &NewStainsManager::sendGlowRIGradPoints, this, &SarnikMainWindow::onGlowRIGradPoints);
    connect(&stains, &NewStainsManager::sendStainRIGradPoints, this, &SarnikMainWindow::onStainRIGradPoints);
    connect(&stains, &NewStainsManager::sendRIGradPoint, this, &SarnikMainWindow::onRIGradPoint);
    connect(&stains, &NewStainsManager::stainsFileLoaded, this, &SarnikMainWindow::stainsXmlLoaded);
    connect(&stains, &NewStainsManager::selectedStainChanged, this, &SarnikMainWindow::onSelectedStainChanged);
    connect(&stains, &NewStainsManager::invalidStainsFile, this, &SarnikMainWindow::onInvalidStainsFile);
    connect(&stains, &NewStainsManager::stainsIncompatibilityRequestDeleteAll, this,
            &SarnikMainWindow::onStainsIncompatibilityRequestDeleteAll);
    connect(&volfileManager(), &storage::VolFileManager::framesChanged, this, &SarnikMainWindow::onFramesChanged);
    connect(&stains, &NewStainsManager::modeChanged, this, &SarnikMainWindow::stainingModeChanged);
    connect(&m_postProcessingManager, &PostProcessingManager::appliesProcessingToggled, this,
            &SarnikMainWindow::postProcessingApplied);
    if (vtkWidget)
        connect(&m_postProcessingManager, &PostProcessingManager::newRiVol, vtkWidget,
                qOverload<framedata::RIVol>(&QVTKImageWidget::onNewVolume));
}

void SarnikMainWindow::addAcquisitionConnections()
{
    connect(this, &SarnikMainWindow::abort, this, [this] { emit m_acquisitionApi.acquiringState()->abort(); });
    connect(this, &SarnikMainWindow::requestExit, &m_acquisitionApi, &acquisition::Api::requestExit);
    connect(m_acquisitionApi.finalState(), &QAbstractState::entered, &QCoreApplication::quit);
    whiteLightUI->addStateConnections();
    connect(whiteLightUI.get(), &WhiteLightUI::whiteLightToggled, this, &SarnikMainWindow::onWhiteLightToggled);
    acquisitionUI->addStateConnections();
    microscopeOptions->addApiConnections();
    connect(microscopeOptions.get(), &QMicroscopeOptions::acquiringPossible, this,
            [this](bool canAcquire) { microscopeCanAcquire = canAcquire; });
    connect(microscopeOptions.get(), &QMicroscopeOptions::acquiringPossible, this,
            &SarnikMainWindow::onAcquiringPossible);
    // The states outlive the window: the window is their functors' context, so that a state
    // entered after the window went calls nothing.
    for (const QAbstractState* state : {static_cast<const QAbstractState*>(m_acquisitionApi.idleCantAcquireState()),
                                        static_cast<const QAbstractState*>(m_acquisitionApi.waitForDeviceState())})
        connect(
            state, &QAbstractState::entered, this,
            [this] {
                waitedForDevice = true;
                onAcquiringPossible(false);
            },
            Qt::DirectConnection);
    // The report of a ready microscope often comes while the interface still waits for it, which
    // keeps the controls disabled: back in idle, the last report applies.
    connect(
        m_acquisitionApi.idleState(), &QAbstractState::entered, this,
        [this] {
            if (!std::exchange(waitedForDevice, false))
                return;
            onAcquiringPossible(microscopeCanAcquire);
        },
        Qt::DirectConnection);
}

void SarnikMainWindow::addUiConnections()
{
    NewStainsManager* stains = &m_postProcessingManager.stainsManager();
    const auto setMode = [stains](NewStainsManager::Mode mode) { return [stains, mode] { stains->setMode(mode); }; };
    using Mode = NewStainsManager::Mode;

    connect(opacitySlider, &QInteractiveSlider::valueChanged, this, &SarnikMainWindow::setStainOpacity);
    connect(edgeSoftnessSlider, &QInteractiveSlider::valueChanged, this, &SarnikMainWindow::setStainHardness);
    for (QInteractiveSlider* slider : {opacitySlider, edgeSoftnessSlider, overlaySlider})
        connect(slider, &QInteractiveSlider::sliderPressed, setMode(Mode::TwoD));
    for (QInteractiveSlider* slider : {opacitySlider, edgeSoftnessSlider, overlaySlider})
        connect(slider, &QInteractiveSlider::sliderReleased, setMode(Mode::ThreeD));
    connect(panelView, &QInteractivePanelView::modifyStainFromPV, this, &SarnikMainWindow::modifiedStainNeedsSaving);
    connect(panelView, &QInteractivePanelView::sendStainRegion,
            [stains](int, StainRegion) { stains->setMode(Mode::TwoD); });
    connect(panelView, &QInteractivePanelView::sendStainRegion, stains, &NewStainsManager::changeStainRegion);
    connect(panelView, &QInteractivePanelView::selectedStainIdChanged, stains,
            &NewStainsManager::selectedStainIdChanged);
    connect(panelView, &QInteractivePanelView::call3DUpdate, [stains](int) {
        if (stains->mode() == Mode::TwoD)
            stains->setMode(Mode::ThreeD);
    });
    connect(stains, &NewStainsManager::stainsChanged, panelView, &QInteractivePanelView::setStains);
    // The stains manager outlives the window: the window is the context of this functor.
    connect(
        stains, &NewStainsManager::stainsChanged, this,
        [this, stains](const QList<Stainwise>& list) {
            publishedStains = list;
            if (!list.isEmpty())
                return;
            const Mode mode = stains->mode();
            if (mode != Mode::TwoD && mode != Mode::ThreeD)
                return;
            stains->setMode(Mode::RI);
            if (vtkWidget)
                vtkWidget->clearStainedVolume();
        },
        Qt::DirectConnection);
    connect(slicesSlider, &QInteractiveSlider::valueChanged, [this](int value) {
        if (value == currentSlice)
            return;
        set_z_slice(value - currentSlice);
        currentSlice = value;
    });
    connect(loadPanelButton, &QPushButton::clicked, loadStainsAction, &QAction::trigger);
    connect(savePanelButton, &QPushButton::clicked, saveStainsAction, &QAction::trigger);
    connect(deletePanelButton, &QPushButton::clicked, deleteStainsAction, &QAction::trigger);
    for (QInteractiveToolButton* button : {loadButton, viewerLoadButton})
        connect(button, &QInteractiveToolButton::clicked, loadAction, &QAction::trigger);
    for (QInteractiveToolButton* button : {saveButton, viewerSaveButton})
        connect(button, &QInteractiveToolButton::clicked, this, &SarnikMainWindow::openSaveMenu);
    for (QInteractiveToolButton* button : {exportButton, viewerExportButton})
        connect(button, &QInteractiveToolButton::clicked, exportAction, &QAction::trigger);

    for (QIStainPicker* picker : stainPickers) {
        connect(stains, &NewStainsManager::canCreateStainChanged, picker, &QWidget::setEnabled);
        connect(picker, &QIStainPicker::deselectPickers, stains, &NewStainsManager::selectedStainIdChanged);
        connect(stains, &NewStainsManager::stainsChanged, picker, &QIStainPicker::onStainsChanged);
        connect(picker, &QIStainPicker::newStainToProcess, this, &SarnikMainWindow::startStainingMode);
        connect(picker, &QIStainPicker::colorSet, stains, &NewStainsManager::changeStainColor);
        connect(picker, &QIStainPicker::nameSet, stains, &NewStainsManager::changeStainName);
        connect(picker, &QIStainPicker::showRequest, stains, &NewStainsManager::changeStainVisibility);
        connect(picker, &QIStainPicker::deleteRequest, stains, &NewStainsManager::deleteStain);
        connect(picker, &QIStainPicker::stopStainToProcess, imageVisualization,
                &QImageVisualization::stopStainDrawingMode);
        connect(picker, &QIStainPicker::requestStainInfo, this, &SarnikMainWindow::onRequestStainInfo);
    }

    connect(timePanel, &QTimePanel::mkAChanged, this, &SarnikMainWindow::setMarkerAFromTimePanel);
    connect(timePanel, &QTimePanel::mkBChanged, this, &SarnikMainWindow::setMarkerBFromTimePanel);
    connect(timePanel, &QTimePanel::requestFrame, this, &SarnikMainWindow::requestFrame);
    connect(timeLine, &QITimeLine::mkAChanged, this, &SarnikMainWindow::setMarkerAFromTimeLine);
    connect(timeLine, &QITimeLine::mkBChanged, this, &SarnikMainWindow::setMarkerBFromTimeLine);
    connect(timeLine, &QITimeLine::requestFrame, this, &SarnikMainWindow::requestFrame);
    connect(timeLine, &QITimeLine::requestFrameReconstruction, this, &SarnikMainWindow::onFrameReconstructionRequest);
    connect(screenshot2DButton, &QToolButton::clicked, screenshot2DAction, &QAction::trigger);
    connect(screenshot3DButton, &QToolButton::clicked, screenshot3DAction, &QAction::trigger);
    connect(record3DButton, &QToolButton::clicked, recordMovieAction, &QAction::trigger);

    if (fluoAndSphereControls && vtkWidget) {
        using Sphere = QFluoAndSphereControlsWrapper;
        connect(fluoAndSphereControls, &Sphere::sendPlaneParams, vtkWidget, &QVTKImageWidget::newPlaneParams);
        connect(fluoAndSphereControls, &Sphere::toggleAxisVisibilityRequest, vtkWidget, &QVTKImageWidget::toggleAxes);
        connect(fluoAndSphereControls, &Sphere::toggleCaptionVisibilityRequest, vtkWidget,
                &QVTKImageWidget::toggleText);
        connect(fluoAndSphereControls, &Sphere::sliderPressed, setMode(Mode::TwoD));
        connect(fluoAndSphereControls, &Sphere::paramsChanged, stains, &NewStainsManager::changeFluoParams);
        connect(fluoAndSphereControls, &Sphere::sliderReleased, setMode(Mode::ThreeD));
        connect(fluoAndSphereControls, &Sphere::paramsChanged, timeLine, &QITimeLine::onFluoParamsChanged);
        connect(vtkWidget, &QVTKImageWidget::sendMatrix, fluoAndSphereControls, &Sphere::rotateSphere);
    }

    connect(modeButton, &QToolButton::clicked, viewerAction, &QAction::trigger);
    connect(panelViewerWindow, &QDetachedWidget::resize, panelView, qOverload<>(&QWidget::update));
    connect(fancyMenuBar, &QFancyMenuBar::minimize, this, &SarnikMainWindow::minimizedClicked);
    connect(fancyMenuBar, &QFancyMenuBar::maximize, this, &SarnikMainWindow::maximizedClicked);
    connect(fancyMenuBar, &QFancyMenuBar::closing, this, &QWidget::close);
    connect(primaryScreen, &QScreen::availableGeometryChanged, this,
            &SarnikMainWindow::move_to_default_position_if_out_screen);
    for (QHelpFrame* frame : {helpFrame2D, helpFramePanel, helpFrame3D, helpFrameSphere})
        connect(frame, &QHelpFrame::closing, tipsAction, &QAction::trigger);
    connect(imageVisualization, &QImageVisualization::requestNewZSlice, this, &SarnikMainWindow::set_z_slice);
    connect(imageVisualization, &QImageVisualization::stainVoxels, stains, &NewStainsManager::stainVoxels);
    connect(imageVisualization, &QImageVisualization::glowVoxels, stains, &NewStainsManager::glowVoxels);
    connect(imageVisualization, &QImageVisualization::selectedVoxelChanged, stains,
            &NewStainsManager::requestRIGradPointForVoxel);
    connect(imageVisualization, &QImageVisualization::stainDrawingEnd, this, &SarnikMainWindow::endStainingMode);
    connect(overlaySlider, &QInteractiveSlider::valueChanged, stains, &NewStainsManager::setOpacity);
    connect(measure2DButton, &QToolButton::clicked, imageVisualization, &QImageVisualization::switchMeasureLineMode);
    connect(rawProcessedButton, &QPushButton::pressed,
            [this] { m_postProcessingManager.setAppliesProcessing(!m_postProcessingManager.appliesProcessing()); });
    connect(colorMapStainingButton, &QPushButton::pressed,
            [stains] { stains->setMode(stains->mode() == Mode::RI ? Mode::ThreeD : Mode::RI); });
    connect(imageVisualization, &QImageVisualization::measureLineEnabled, this, &SarnikMainWindow::startMeasuring2D);
    connect(ri2DButton, &QToolButton::clicked, imageVisualization, &QImageVisualization::switchDisplayPixelMode);
    connect(imageVisualization, &QImageVisualization::displayPixelEnabled, this, &SarnikMainWindow::startShowingRI);
    connect(colorMapComboBox, &QComboBox::currentIndexChanged, [this](int index) {
        static const ColorMap* const MAPS[] = {&ColorMap::GRAYSCALE, &ColorMap::MAGMA, &ColorMap::COOL_TO_WARM,
                                               &ColorMap::BLACK_BODY, &ColorMap::KINDLMANN};
        if (index >= 0 && index < 5)
            setColorMap(MAPS[index]);
        if (invertColorMapCheckBox->isChecked())
            setColorMap(colorMap->invert());
        update_color_3D_toolbuttons(Mode::RI);
    });
    if (vtkWidget)
        connect(riDensitySlider, &QInteractiveSlider::valueChanged, [this](int value) {
            vtkWidget->setRiDensity(static_cast<double>(static_cast<float>(value) / 100.0f));
        });
    connect(invertColorMapCheckBox, &QCheckBox::stateChanged, [this](int) {
        setColorMap(colorMap->invert());
        update_color_3D_toolbuttons(Mode::RI);
    });
}

} // namespace zv::sarnikui
