// The acquisition main window's frames: the open file's frame accessor, the frame on view and
// the markers, and the volumes and planes the views show of it.

#include "SarnikMainWindow_P.h"

#include "sarnikui/FrameTime.h"
#include "sarnikui/LogAndThrow.h"
#include "sarnikui/auxiliary/WhiteLightUI.h"
#include "sarnikui/widgets/QFluoAndSphereControlsWrapper.h"
#include "sarnikui/widgets/QITimeLine.h"
#include "sarnikui/widgets/QImageVisualization.h"
#include "sarnikui/widgets/QInteractivePanelView.h"
#include "sarnikui/widgets/QTimePanel.h"
#include "sarnikui/widgets/QVTKImageWidget.h"
#include "sarnikui/widgets/postprocessing/Container.h"

#include <api/PostProcessingManager.h>
#include <cuda/Cuda.h>
#include <gui/QInteractiveSlider.h>
#include <logging/Logger.h>
#include <processing/ppmgmt/DisplayRI.h>
#include <storage/vol_files/FrameAccessor.h>
#include <storage/vol_files/VolArchive.h>
#include <storage/vol_files/VolFileManager.h>
#include <storage/vol_files/index/AcquisitionIndex.h>
#include <zvtools/ColorMap.h>

#include <QAction>

#include <stdexcept>

namespace zv::sarnikui {

// ---- frames -----------------------------------------------------------------------------------

storage::FrameAccessor& SarnikMainWindow::frameAccessorRef()
{
    // The pointer is dereferenced unchecked, so a caller must know that an accessor is bound;
    // after setFrameAccessor(nullptr) there is none.
    return *frameAccessor;
}

// Binds the window to the accessor of an open file, or to none when the pointer is null. The old
// connections go before the pointer is replaced, so a previous accessor that somebody else still
// holds can no longer drive this window.
void SarnikMainWindow::setFrameAccessor(std::shared_ptr<storage::FrameAccessor> accessor)
{
    // One set of connections per window, whichever accessor was bound before.
    for (const QMetaObject::Connection& connection : frameAccessorConnections)
        disconnect(connection);
    frameAccessorConnections.clear();
    frameAccessor = std::move(accessor);
    if (!frameAccessor)
        return;
    // The raw pointer serves the connections and the call below; the shared pointer in the member
    // keeps the object alive meanwhile.
    storage::FrameAccessor* bound = frameAccessor.get();
    frameAccessorConnections.push_back(
        connect(bound, &storage::FrameAccessor::selectedFrameChanged, this, &SarnikMainWindow::onSelectedFrameChanged));
    frameAccessorConnections.push_back(
        connect(bound, &storage::FrameAccessor::fluoImagesChanged, this, &SarnikMainWindow::onFluoImagesChanged));
    frameAccessorConnections.push_back(
        connect(bound, &storage::FrameAccessor::riVolChanged, this, &SarnikMainWindow::onNewRIVol));
    // The time line and the time panel get the list of frames before the accessor is asked to emit
    // its data again. That request has to follow the connections above, or the emitted data would
    // reach none of these slots.
    onFramesChanged();
    bound->reemitDataSignals();
}

// Widens a range narrower than 0.05 to 0.05 about its centre: 1.34 to 1.36 has the centre 1.35 and
// becomes 1.325 to 1.375. An empty or reversed range comes back unchanged, so that onFramesChanged
// can still recognise it and leave it out.
std::pair<double, double> SarnikMainWindow::widenedRiRange(double minimum, double maximum)
{
    if (minimum < maximum && maximum - minimum < 0.05) {
        const double centre = (minimum + maximum) * 0.5;
        return {centre - 0.025, centre + 0.025};
    }
    return {minimum, maximum};
}

std::pair<double, double> SarnikMainWindow::globalRiMinMax()
{
    const storage::AcquisitionComputables& computables = volfileManager().index().computables();
    return widenedRiRange(static_cast<double>(computables.globalRiMinimum().value()),
                          static_cast<double>(computables.globalRiMaximum().value()));
}

// Brings what depends on the file's list of frames up to date: time line, buttons, pending action
// and value ranges. It does nothing without an accessor or an archive. An exception at any step is
// logged and ends the update there, so the steps before it stay applied and the later ones are
// skipped.
void SarnikMainWindow::onFramesChanged()
{
    if (!frameAccessor)
        return;
    try {
        storage::VolFileManager& manager = volfileManager();
        storage::VolArchive* archive = manager.archive();
        if (!archive)
            return;
        const storage::FramesContentMap content = archive->framesContent();
        timeLinePanel->timeLine->onFramesChanged(content);
        timeLinePanel->timePanel->onFramesChanged(content);
        const bool anyFrame = content.size() > 0;
        toggleSaveButtons(anyFrame);
        const storage::AcquisitionIndex& index = manager.index();
        const storage::AcquisitionComputables& computables = index.computables();
        // Without RI data in the file the stain buttons are left as they are, neither enabled nor
        // disabled.
        if (computables.hasRi().value())
            toggleStainButtons(anyFrame);
        const bool gpu = Cuda::device() >= 0;
        const bool pending = computables.pendingFrames().size() > 0;
        // The action needs both a device, whose number is not negative, and at least one pending
        // frame. The tooltip looks at the pending frames first, so with neither it says that no
        // frame waits.
        menus->processPendingAction->setEnabled(gpu && pending);
        menus->processPendingAction->setToolTip(!pending ? tr("No frame of this file waits for processing")
                                                : !gpu   ? tr("Processing needs a graphics card")
                                                         : tr("Process pending frames"));
        const auto [minimum, maximum] = globalRiMinMax();
        // An empty range, with equal ends, is not passed on; the stains manager and the
        // post-processing container then keep the range they had.
        if (maximum > minimum) {
            m_postProcessingManager.stainsManager().setGlobalRiMinMax({minimum, maximum});
            if (postProcessingContainer)
                postProcessingContainer->setGlobalRiMinMax(minimum, maximum);
        }
        // The medium's index is the lower end of the 3D range unless the largest value lies below
        // it, which would turn the range round. With a medium of 1.40, a maximum of 1.42 gives
        // 1.40 to 1.42, while a maximum of 1.38 gives 0 to 1.38.
        const float medium = static_cast<float>(index.acquisitionSettings().mountingMediumRI().value());
        if (views->vtkWidget)
            views->vtkWidget->setRIDynamics(maximum < medium ? 0.0 : medium, maximum);
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The frame list could not be read: {}", ZV_HERE, e.what());
    }
}

void SarnikMainWindow::onSelectedFrameChanged(const storage::FrameDescription& frameDesc)
{
    if (!frameAccessor)
        return;
    // The time line, the time panel and the 3D view work in whole milliseconds, the accessor in
    // its own time; requestFrame converts the other way with ms / 1000.0.
    const std::int64_t t = toMilliseconds(frameAccessor->time().count());
    timeLinePanel->timeLine->onSelectedFrameChanged(t);
    timeLinePanel->timePanel->onSelectedFrameChanged(t);
    // The caption follows the frame on view, the first of a file opened too.
    if (views->vtkWidget)
        views->vtkWidget->onFrameRequested(t);
    // Drawing a stain ends with the change of frame and does not carry over to the new one.
    views->imageVisualization->stopStainDrawingMode();
    const bool hasRiVol = frameDesc.hasRiVol().value();
    controls->opacitySlider->setEnabled(hasRiVol);
    controls->edgeSoftnessSlider->setEnabled(hasRiVol);
}

// Looks a time up in the open archive. No open file and a time that belongs to no frame both give
// an empty result and a warning; an exception other than out_of_range passes on to the caller.
std::optional<int> SarnikMainWindow::frameIndexAt(std::int64_t ms)
{
    const storage::VolArchive* archive = volfileManager().archive();
    if (!archive) {
        sarnikuiLogger()->warn("{}:{} No frame at {} ms: no file is open", ZV_HERE, ms);
        return std::nullopt;
    }
    try {
        // Dividing by 1000.0 keeps the fraction: 1250 ms is looked up as 1.25 s, where an integer
        // division would look for 1 s.
        return static_cast<int>(archive->frameToIndex(storage::VolArchive::Seconds(ms / 1000.0)));
    } catch (const std::out_of_range&) {
        sarnikuiLogger()->warn("{}:{} No frame at {} ms", ZV_HERE, ms);
        return std::nullopt;
    }
}

// Selects the frame at a time given in milliseconds. The index from frameIndexAt is used only as
// proof that the frame exists; the accessor itself is given the time.
void SarnikMainWindow::requestFrame(std::int64_t ms)
{
    if (!frameAccessor)
        return;
    // Frames are found by their exact time: a time of no frame keeps the frame on view.
    if (!frameIndexAt(ms))
        return;
    try {
        frameAccessor->setFrame(duration::seconds(ms / 1000.0));
    } catch (const std::exception& e) {
        sarnikuiLogger()->warn("{}:{} The frame at {} ms could not be selected: {}", ZV_HERE, ms, e.what());
        // After a failed selection the 3D view is not told of the new time, so its caption does
        // not run ahead of the frame shown.
        return;
    }
    if (views->vtkWidget)
        views->vtkWidget->onFrameRequested(ms);
}

// The time line already shows the marker it reports, so the value is only stored. The time panel's
// versions below also pass it on to the time line, which keeps the two in step.
void SarnikMainWindow::setMarkerAFromTimeLine(std::int64_t ms)
{
    markerA = ms;
}

void SarnikMainWindow::setMarkerBFromTimeLine(std::int64_t ms)
{
    markerB = ms;
}

void SarnikMainWindow::setMarkerAFromTimePanel(std::int64_t ms)
{
    markerA = ms;
    timeLinePanel->timeLine->assignMarkerA(ms);
}

void SarnikMainWindow::setMarkerBFromTimePanel(std::int64_t ms)
{
    markerB = ms;
    timeLinePanel->timeLine->assignMarkerB(ms);
}

void SarnikMainWindow::onFluoImagesChanged(FluoImagesMap fluoImagesMap)
{
    if (views->fluoAndSphereControls)
        views->fluoAndSphereControls->onNewFluoImagesDisplayed(std::move(fluoImagesMap));
}

void SarnikMainWindow::onNewRIVol(const framedata::RIVol& riVol)
{
    // A volume without data changes neither the slider's range nor the panel's.
    if (!riVol.data())
        return;
    // The first dimension is the number of slices, and slice 0 lies at the middle: 96 slices give
    // the range -47 to 48.
    const int n = static_cast<int>(riVol.dims()[0]);
    controls->slicesSlider->setMinMaxValues(1 - n / 2, n / 2);
    stainPanel->panelView->setRIRange(static_cast<double>(riVol.annotations().minRIValue().value()),
                                      static_cast<double>(riVol.annotations().maxRIValue().value()));
}

// Shows a newly computed plane in the 2D view in place of the logo and the white light picture,
// then sets the slice slider to match it.
void SarnikMainWindow::onNewStainedRIPlane(framedata::StainedRIPlane stainedPlane)
{
    // A plane still under way when the file closed would show the closed file again.
    if (!frameAccessor)
        return;
    hideLogoImage();
    whiteLightUI->setViewerVisible(false);
    views->imageVisualization->show();
    // Depth and index are read before the plane is moved into the view, since a moved-from plane
    // can no longer be relied on for them.
    const int depth = stainedPlane.annotations().depth().value();
    const int z = stainedPlane.annotations().z().value();
    views->imageVisualization->newStainedRIPlane(std::move(stainedPlane));
    // With a depth of 1 there is no other slice to go to, so the slider rests at 0 and is
    // disabled.
    if (depth == 1) {
        currentSlice = 0;
        controls->slicesSlider->setValue(0);
        controls->slicesSlider->setEnabled(false);
        return;
    }
    // Turns the plane's index, counted from 0, into the slider's count about the middle. With a
    // depth of 96, index 47 gives 0, index 0 gives -47 and index 95 gives 48, the ends of the
    // range set below.
    const int slice = z - depth / 2 + 1;
    currentSlice = slice;
    // The range of this plane's volume, before any slice of it is asked for.
    controls->slicesSlider->setMinMaxValues(1 - depth / 2, depth / 2);
    controls->slicesSlider->setValue(slice);
    controls->slicesSlider->setEnabled(true);
    // The post-processing display counts its slices from a fixed base, not from the middle of
    // this volume: it is given the plane's own index.
    if (postProcessingContainer)
        emit postProcessingContainer->zSliceChanged(z - postprocessing::DisplayRI::BASE_SLICE);
}

void SarnikMainWindow::onNewStainedRIVol(framedata::StainedRIVol stainedVol)
{
    // As for the planes: nothing of a closed file comes back into the 3D view.
    if (!frameAccessor)
        return;
    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    // In RI mode, or while the RI chain is skipped, a stained volume that still arrives is
    // dropped.
    if (stains.skipRiChain() || stains.mode() == NewStainsManager::Mode::RI)
        return;
    // This reference points into the volume that is moved to the 3D view further down, so the four
    // limits are copied out of it first.
    const annotations::VolumeAnnotations& annotations = stainedVol.annotations();
    const double riMin = static_cast<double>(annotations.minRIValue().value());
    const double riMax = static_cast<double>(annotations.maxRIValue().value());
    const double gradMin = annotations.minRIGradientValue().value();
    const double gradMax = annotations.maxRIGradientValue().value();
    if (views->vtkWidget)
        views->vtkWidget->onNewVolume(std::move(stainedVol));
    // The panel takes each range as a start and a width: 1.33 to 1.39 goes in as 1.33 and 0.06.
    stainPanel->panelView->setRanges(riMin, riMax - riMin, gradMin, gradMax - gradMin);
}

// The slice count and the current slice come from the stains manager at the moment of the call,
// not from the window's currentSlice.
void SarnikMainWindow::set_z_slice(int planes)
{
    NewStainsManager& stains = m_postProcessingManager.stainsManager();
    const int n = stains.numberOfSlices();
    const int c = stains.currentZ();
    stains.setZSlice(zSliceOffset(planes, n, c));
}

// Hands the map to the stains manager, the post-processing container and the 3D view. Maps are
// compared by address, so passing the same object again does nothing, even if its contents have
// changed. The window keeps the bare pointer and does not delete the map.
void SarnikMainWindow::setColorMap(const ColorMap* func)
{
    if (func == colorMap)
        return;
    colorMap = func;
    m_postProcessingManager.stainsManager().setColorMap(func);
    if (postProcessingContainer)
        postProcessingContainer->setColorMap(func);
    if (views->vtkWidget)
        views->vtkWidget->setColorMap(func);
}

} // namespace zv::sarnikui
