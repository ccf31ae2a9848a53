// The main window's wiring, made once during construction: the services it was built with (the
// microscope information, the open file, the stains and post-processing managers, the
// acquisition interface and its state machine) and its own widgets. No connection is ever undone.

#include "SarnikMainWindow_P.h"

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
    // Storage's own text says what is wrong (a file that may not be read, a damaged archive).
    connect(&volfileManager(), &storage::VolFileManager::archiveLoadingFailure, this,
            [this](const QString& what, const boost::filesystem::path& path) { warnUnopened(path, what); });
    // Refused before any archive was read (a folder that may not be searched, an .xvol that does
    // not open), on the loading thread too.
    connect(
        &m_coordinator, &storage::OpenedFilesCoordinator::loadRefused, this,
        [this](const QString& reason, const boost::filesystem::path& path) { warnUnopened(path, reason); },
        Qt::QueuedConnection);
    connect(&volfileManager(), &storage::VolFileManager::archiveCorrupted, this, [this] {
        if (std::exchange(m_damageTold, true))
            return;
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
    if (views->vtkWidget)
        connect(&stains, &NewStainsManager::newRIGradBounds, views->vtkWidget, &QVTKImageWidget::setRIGradDynamics);
    connect(&stains, &NewStainsManager::newRIGradBounds, stainPanel->panelView,
            &QInteractivePanelView::setGradientRange);
    connect(&stains, &NewStainsManager::stainPropertiesChanged, stainPanel->panelView,
            &QInteractivePanelView::setStainProperties);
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
    if (views->vtkWidget)
        connect(&m_postProcessingManager, &PostProcessingManager::newRiVol, views->vtkWidget,
                [this](framedata::RIVol volume) {
                    // A volume still under way when the file closed would show the closed file again.
                    if (frameAccessor)
                        views->vtkWidget->onNewVolume(std::move(volume));
                });
}

void SarnikMainWindow::addAcquisitionConnections()
{
    connect(this, &SarnikMainWindow::abort, this, [this] { emit m_acquisitionApi.acquiringState()->abort(); });
    connect(this, &SarnikMainWindow::requestExit, &m_acquisitionApi, &acquisition::Api::requestExit);
    connect(&m_acquisitionApi, &acquisition::Api::restChanged, [](acquisition::MachineRest rest, bool reached) {
        if (rest == acquisition::MachineRest::Final && reached)
            QCoreApplication::quit();
    });
    whiteLightUI->addStateConnections();
    connect(whiteLightUI.get(), &WhiteLightUI::whiteLightToggled, this, &SarnikMainWindow::onWhiteLightToggled);
    acquisitionUI->addStateConnections();
    microscopeOptions->addApiConnections();
    connect(microscopeOptions.get(), &QMicroscopeOptions::acquiringPossible, this,
            [this](bool canAcquire) { microscopeCanAcquire = canAcquire; });
    connect(microscopeOptions.get(), &QMicroscopeOptions::acquiringPossible, this,
            &SarnikMainWindow::onAcquiringPossible);
    // The interface outlives the window: the window is the functor's context, so that a rest
    // reached after the window went calls nothing. The report of a ready microscope often comes
    // while the interface still waits for it, which keeps the controls disabled: back in idle,
    // the last report applies.
    connect(
        &m_acquisitionApi, &acquisition::Api::restChanged, this,
        [this](acquisition::MachineRest rest, bool reached) {
            using acquisition::MachineRest;
            if (!reached)
                return;
            if (rest == MachineRest::CannotAcquire || rest == MachineRest::WaitingForMicroscope) {
                waitedForDevice = true;
                onAcquiringPossible(false);
            } else if (rest == MachineRest::Idle && std::exchange(waitedForDevice, false)) {
                onAcquiringPossible(microscopeCanAcquire);
            }
        },
        Qt::DirectConnection);
}

void SarnikMainWindow::addUiConnections()
{
    NewStainsManager* stains = &m_postProcessingManager.stainsManager();
    const auto setMode = [stains](NewStainsManager::Mode mode) { return [stains, mode] { stains->setMode(mode); }; };
    using Mode = NewStainsManager::Mode;

    connect(controls->opacitySlider, &QInteractiveSlider::valueChanged, this, &SarnikMainWindow::setStainOpacity);
    connect(controls->edgeSoftnessSlider, &QInteractiveSlider::valueChanged, this, &SarnikMainWindow::setStainHardness);
    for (QInteractiveSlider* slider : {controls->opacitySlider, controls->edgeSoftnessSlider, controls->overlaySlider})
        connect(slider, &QInteractiveSlider::sliderPressed, setMode(Mode::TwoD));
    for (QInteractiveSlider* slider : {controls->opacitySlider, controls->edgeSoftnessSlider, controls->overlaySlider})
        connect(slider, &QInteractiveSlider::sliderReleased, setMode(Mode::ThreeD));
    connect(stainPanel->panelView, &QInteractivePanelView::modifyStainFromPV, this,
            &SarnikMainWindow::modifiedStainNeedsSaving);
    connect(stainPanel->panelView, &QInteractivePanelView::sendStainRegion,
            [stains](int, StainRegion) { stains->setMode(Mode::TwoD); });
    connect(stainPanel->panelView, &QInteractivePanelView::sendStainRegion, stains,
            &NewStainsManager::changeStainRegion);
    connect(stainPanel->panelView, &QInteractivePanelView::selectedStainIdChanged, stains,
            &NewStainsManager::selectedStainIdChanged);
    connect(stainPanel->panelView, &QInteractivePanelView::call3DUpdate, [stains](int) {
        if (stains->mode() == Mode::TwoD)
            stains->setMode(Mode::ThreeD);
    });
    connect(stains, &NewStainsManager::stainsChanged, stainPanel->panelView, &QInteractivePanelView::setStains);
    // The stains manager outlives the window: the window is the context of this functor.
    connect(
        stains, &NewStainsManager::stainsChanged, this,
        [this, stains](const QList<Stainwise>& list) {
            publishedStains = list;
            updateStainSaving();
            if (!list.isEmpty())
                return;
            const Mode mode = stains->mode();
            if (mode != Mode::TwoD && mode != Mode::ThreeD)
                return;
            stains->setMode(Mode::RI);
            if (views->vtkWidget)
                views->vtkWidget->clearStainedVolume();
        },
        Qt::DirectConnection);
    connect(controls->slicesSlider, &QInteractiveSlider::valueChanged, [this](int value) {
        if (value == currentSlice)
            return;
        set_z_slice(value - currentSlice);
        currentSlice = value;
    });
    connect(pickerPanel->loadPanelButton, &QPushButton::clicked, menus->loadStainsAction, &QAction::trigger);
    connect(pickerPanel->savePanelButton, &QPushButton::clicked, menus->saveStainsAction, &QAction::trigger);
    connect(pickerPanel->deletePanelButton, &QPushButton::clicked, menus->deleteStainsAction, &QAction::trigger);
    for (QInteractiveToolButton* button : {sidePanel->loadButton, sidePanel->viewerLoadButton})
        connect(button, &QInteractiveToolButton::clicked, menus->loadAction, &QAction::trigger);
    for (QInteractiveToolButton* button : {sidePanel->saveButton, sidePanel->viewerSaveButton})
        connect(button, &QInteractiveToolButton::clicked, this, &SarnikMainWindow::openSaveMenu);
    for (QInteractiveToolButton* button : {sidePanel->exportButton, sidePanel->viewerExportButton})
        connect(button, &QInteractiveToolButton::clicked, menus->exportAction, &QAction::trigger);

    for (QIStainPicker* picker : pickerPanel->stainPickers) {
        // A stain is drawn on the shown file's volume: with no file shown (a failed open closes
        // the one before) the pickers stay off, whatever the manager still holds.
        connect(stains, &NewStainsManager::canCreateStainChanged, picker,
                [this, picker](bool can) { picker->setEnabled(can && frameAccessor != nullptr); });
        connect(picker, &QIStainPicker::deselectPickers, stains, &NewStainsManager::selectedStainIdChanged);
        connect(stains, &NewStainsManager::stainsChanged, picker, &QIStainPicker::onStainsChanged);
        connect(picker, &QIStainPicker::newStainToProcess, this, &SarnikMainWindow::startStainingMode);
        connect(picker, &QIStainPicker::colorSet, stains, &NewStainsManager::changeStainColor);
        connect(picker, &QIStainPicker::nameSet, stains, &NewStainsManager::changeStainName);
        connect(picker, &QIStainPicker::showRequest, stains, &NewStainsManager::changeStainVisibility);
        connect(picker, &QIStainPicker::deleteRequest, stains, &NewStainsManager::deleteStain);
        connect(picker, &QIStainPicker::stopStainToProcess, views->imageVisualization,
                &QImageVisualization::stopStainDrawingMode);
        connect(picker, &QIStainPicker::requestStainInfo, this, &SarnikMainWindow::onRequestStainInfo);
    }

    connect(timeLinePanel->timePanel, &QTimePanel::mkAChanged, this, &SarnikMainWindow::setMarkerAFromTimePanel);
    connect(timeLinePanel->timePanel, &QTimePanel::mkBChanged, this, &SarnikMainWindow::setMarkerBFromTimePanel);
    connect(timeLinePanel->timePanel, &QTimePanel::requestFrame, this, &SarnikMainWindow::requestFrame);
    connect(timeLinePanel->timeLine, &QITimeLine::mkAChanged, this, &SarnikMainWindow::setMarkerAFromTimeLine);
    connect(timeLinePanel->timeLine, &QITimeLine::mkBChanged, this, &SarnikMainWindow::setMarkerBFromTimeLine);
    connect(timeLinePanel->timeLine, &QITimeLine::requestFrame, this, &SarnikMainWindow::requestFrame);
    connect(timeLinePanel->timeLine, &QITimeLine::requestFrameReconstruction, this,
            &SarnikMainWindow::onFrameReconstructionRequest);
    connect(views->screenshot2DButton, &QToolButton::clicked, menus->screenshot2DAction, &QAction::trigger);
    connect(views->screenshot3DButton, &QToolButton::clicked, menus->screenshot3DAction, &QAction::trigger);
    connect(views->record3DButton, &QToolButton::clicked, menus->recordMovieAction, &QAction::trigger);

    if (views->fluoAndSphereControls && views->vtkWidget) {
        using Sphere = QFluoAndSphereControlsWrapper;
        connect(views->fluoAndSphereControls, &Sphere::sendPlaneParams, views->vtkWidget,
                &QVTKImageWidget::newPlaneParams);
        connect(views->fluoAndSphereControls, &Sphere::toggleAxisVisibilityRequest, views->vtkWidget,
                &QVTKImageWidget::toggleAxes);
        connect(views->fluoAndSphereControls, &Sphere::toggleCaptionVisibilityRequest, views->vtkWidget,
                &QVTKImageWidget::toggleText);
        connect(views->fluoAndSphereControls, &Sphere::sliderPressed, setMode(Mode::TwoD));
        connect(views->fluoAndSphereControls, &Sphere::paramsChanged, stains, &NewStainsManager::changeFluoParams);
        connect(views->fluoAndSphereControls, &Sphere::sliderReleased, setMode(Mode::ThreeD));
        connect(views->fluoAndSphereControls, &Sphere::paramsChanged, timeLinePanel->timeLine,
                &QITimeLine::onFluoParamsChanged);
        connect(views->vtkWidget, &QVTKImageWidget::sendMatrix, views->fluoAndSphereControls, &Sphere::rotateSphere);
    }

    connect(views->modeButton, &QToolButton::clicked, menus->viewerAction, &QAction::trigger);
    connect(stainPanel->panelViewerWindow, &QDetachedWidget::resize, stainPanel->panelView,
            qOverload<>(&QWidget::update));
    connect(menus->fancyMenuBar, &QFancyMenuBar::minimize, this, &SarnikMainWindow::minimizedClicked);
    connect(menus->fancyMenuBar, &QFancyMenuBar::maximize, this, &SarnikMainWindow::maximizedClicked);
    connect(menus->fancyMenuBar, &QFancyMenuBar::closing, this, &QWidget::close);
    connect(primaryScreen, &QScreen::availableGeometryChanged, this,
            &SarnikMainWindow::move_to_default_position_if_out_screen);
    for (QHelpFrame* frame : {tips->helpFrame2D, tips->helpFramePanel, tips->helpFrame3D, tips->helpFrameSphere})
        connect(frame, &QHelpFrame::closing, menus->tipsAction, &QAction::trigger);
    connect(views->imageVisualization, &QImageVisualization::requestNewZSlice, this, &SarnikMainWindow::set_z_slice);
    connect(views->imageVisualization, &QImageVisualization::stainVoxels, stains, &NewStainsManager::stainVoxels);
    connect(views->imageVisualization, &QImageVisualization::glowVoxels, stains, &NewStainsManager::glowVoxels);
    connect(views->imageVisualization, &QImageVisualization::selectedVoxelChanged, stains,
            &NewStainsManager::requestRIGradPointForVoxel);
    connect(views->imageVisualization, &QImageVisualization::stainDrawingEnd, this, &SarnikMainWindow::endStainingMode);
    connect(controls->overlaySlider, &QInteractiveSlider::valueChanged, stains, &NewStainsManager::setOpacity);
    connect(views->measure2DButton, &QToolButton::clicked, views->imageVisualization,
            &QImageVisualization::switchMeasureLineMode);
    connect(controls->rawProcessedButton, &QPushButton::pressed,
            [this] { m_postProcessingManager.setAppliesProcessing(!m_postProcessingManager.appliesProcessing()); });
    connect(controls->colorMapStainingButton, &QPushButton::pressed,
            [stains] { stains->setMode(stains->mode() == Mode::RI ? Mode::ThreeD : Mode::RI); });
    connect(views->imageVisualization, &QImageVisualization::measureLineEnabled, this,
            &SarnikMainWindow::startMeasuring2D);
    connect(views->ri2DButton, &QToolButton::clicked, views->imageVisualization,
            &QImageVisualization::switchDisplayPixelMode);
    connect(views->imageVisualization, &QImageVisualization::displayPixelEnabled, this,
            &SarnikMainWindow::startShowingRI);
    connect(controls->colorMapComboBox, &QComboBox::currentIndexChanged, [this](int index) {
        static const ColorMap* const MAPS[] = {&ColorMap::GRAYSCALE, &ColorMap::MAGMA, &ColorMap::COOL_TO_WARM,
                                               &ColorMap::BLACK_BODY, &ColorMap::KINDLMANN};
        if (index >= 0 && index < 5)
            setColorMap(MAPS[index]);
        if (controls->invertColorMapCheckBox->isChecked())
            setColorMap(colorMap->invert());
        update_color_3D_toolbuttons(Mode::RI);
    });
    if (views->vtkWidget)
        connect(controls->riDensitySlider, &QInteractiveSlider::valueChanged, [this](int value) {
            views->vtkWidget->setRiDensity(static_cast<double>(static_cast<float>(value) / 100.0f));
        });
    connect(controls->invertColorMapCheckBox, &QCheckBox::stateChanged, [this](int) {
        setColorMap(colorMap->invert());
        update_color_3D_toolbuttons(Mode::RI);
    });
}

} // namespace zv::sarnikui
