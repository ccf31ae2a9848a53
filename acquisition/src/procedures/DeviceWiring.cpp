// The runner's wiring to the microscope: which request reaches which operation, which signal
// which handler, and what the handlers do with the images and notifications. Every handler runs
// on the runner's thread through the interpreter's entry-point guard.

#include "acquisition/procedures/ZVAcquisition.h"

#include "procedures/ZVAcquisition_P.h"

#include "acquisition/acquisition_utils.h"

#include <devices/Morvane.h>

#include <diagnostics/Diagnose.h>
#include <properties/composite_types/Size2DProperty.h>
#include <zvtools/Exception.h>

#include <framestore/FrameKinds.h>
#include <logging/Logger.h>

#include <cstring>
#include <sstream>

namespace zv::acquisition::procedure {

namespace {

// Requests leave through actionSignals_, reach the device over the connections that
// connectToDevice records in deviceConnections_, and come back as device signals to the on...
// handlers. Those handlers copy images into annotated frames sent out through dataEvents_, and
// push the procedure on through nextLocationStep, onEvent or currentResponder_. The state they
// share sits in ZVAcquisition_P: time stamp, cycle, grid index, hologram index and the sets of
// failed locations. Frames are labelled from that state at the moment of delivery, so a handler
// has to emit its data before it lets the procedure advance.
std::shared_ptr<spdlog::logger> acquisitionLog()
{
    return logger::getLogger("Acquisition");
}

/// The image's pixels in a buffer of their own (written once: the copy is the only pass over it).
std::unique_ptr<unsigned char[]> copyOf(const PlaneData<unsigned char>& image)
{
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(image.elementCount());
    // An empty image may have no pixel pointer, and memcpy requires valid pointers even for zero
    // bytes. The result is then a non-null buffer of length zero.
    if (image.elementCount() > 0)
        std::memcpy(buffer.get(), image.constData(), image.elementCount());
    return buffer;
}

// Height comes first, then width: an image 1024 wide and 768 high gives {768, 1024}. The
// development stacks use the same order behind their image count.
std::array<int, 2> dimensionsOf(const PlaneData<unsigned char>& image)
{
    return {image.height(), image.width()};
}

/// Time stamp, location, grid index and cycle of the frame being delivered.
annotations::Annotations commonAnnotations(const ZVAcquisition_P& p)
{
    // The cast comes before the division to keep the fraction: 2500 ms becomes 2.5 s, where an
    // integer division would give 2.
    return annotations::Annotations(annotations::Annotations::Seconds(static_cast<double>(p.timestampMs_) / 1000.0),
                                    p.frameLocation(), p.gridscanIndex_, p.cycleNumber_);
}

} // namespace

// ---- connections ----

void ZVAcquisition::connectToDevice(devices::Morvane& device)
{
    impl_->guarded("connectToDevice", [this, &device] {
        ZVAcquisition_P& p = *impl_;
        // Dropping the earlier connections first keeps a second call from delivering each request
        // and each answer twice. It also empties the list that the lines below fill again.
        disconnectFromDevice();
        // Replacing the forwarder destroys the previous one, and Qt removes a destroyed sender's
        // connections. That is why the connection to newCalibQuality is not kept in
        // deviceConnections_.
        p.calibrationQualityForwarder_ =
            std::make_unique<CalibrationQualityForwarder>(device.calibrationEvents, nullptr);
        // The forwarder starts out with the present location and cycle, set before its signal is
        // connected, so that nothing is passed on under an unset location.
        p.calibrationQualityForwarder_->setCurrentLocationAndCycle(p.currentLocation(), p.cycleNumber_);
        QObject::connect(p.calibrationQualityForwarder_.get(), &CalibrationQualityForwarder::newCalibrationQuality,
                         &dataEvents_, &DataEvents::newCalibQuality);

        // Connections whose slot is a lambda have the request emitter as both sender and context,
        // so Qt does not remove them when the device is destroyed, although they hold its raw
        // pointer. disconnectFromDevice therefore has to run while the device still exists. A
        // connection added here must be pushed into this list too, or disconnecting will miss it.
        auto& c = p.deviceConnections_;
        Actions* a = &actionSignals_;
        devices::Morvane* m = &device;
        c.push_back(connect(a, &Actions::requestAbortAcquisition, m, &devices::Morvane::abortOperation));
        c.push_back(connect(a, &Actions::requestDacTuning, m, &devices::Morvane::startDacTuning));
        c.push_back(connect(a, &Actions::requestAutofocus, m, &devices::Morvane::startAutofocus));
        c.push_back(connect(a, &Actions::requestStartWhiteLight, m, &devices::Morvane::startWhiteLight));
        c.push_back(connect(a, &Actions::requestStopWhiteLight, m, &devices::Morvane::stopWhiteLight));
        c.push_back(connect(a, &Actions::requestCalibration, m, &devices::Morvane::startCalibration));
        c.push_back(
            connect(a, &Actions::requestCalibrationFromExisting, m, &devices::Morvane::startCalibrationFromExisting));
        c.push_back(connect(a, &Actions::requestHologramsContinuous, m, &devices::Morvane::recordHologramsContinuous));
        c.push_back(
            connect(a, &Actions::requestStopHologramsContinuous, m, &devices::Morvane::stopRecordHologramsContinuous));
        c.push_back(connect(a, &Actions::requestInvalidateHolograms, m, &devices::Morvane::invalidateHolograms));
        c.push_back(connect(a, &Actions::requestHologramsSet, m, &devices::Morvane::recordHologramsSet));
        c.push_back(connect(a, &Actions::requestFluoShot, m, &devices::Morvane::doFluoShot));
        // Moves Z alone and leaves X and Y where they are, unlike the grid scan and autofocus
        // moves below, which pass a whole position.
        c.push_back(connect(a, &Actions::requestFluoFocus, a, [m](DistanceMicrometres z) {
            acquisitionLog()->trace("{}:{} {}um for fluo", ZV_HERE, z.count());
            m->stageMoveAxisAbsolute(Axis::Z, Distance(z));
        }));
        c.push_back(connect(a, &Actions::requestGridScanMove, a,
                            [m](const Position& position) { m->stageMoveToAbsolute(position); }));
        c.push_back(connect(a, &Actions::requestMoveToLocation, a,
                            [this, m](const Location& location) { moveToLocation(*m, location); }));
        c.push_back(connect(a, &Actions::requestAutofocusMove, a,
                            [m](const Position& position) { m->stageMoveToAbsolute(position); }));
        // Takes the stage's present height as the initial focus of the current location. The stage
        // is read on the spot and no device signal answers this request, so the lambda itself
        // reports the end through onAutofocusOffsetStored.
        c.push_back(connect(a, &Actions::requestUpdateInitialFocus, a, [this, m] {
            ZVAcquisition_P& p = *impl_;
            const Distance z = m->stagePosition().coord(Axis::Z);
            p.autofocusHelper_.updateInitialFocus(p.currentLocation(), z);
            onAutofocusOffsetStored();
        }));
        c.push_back(connect(a, &Actions::requestStoreZFocus, a, [this, m](DistanceMicrometres* out) {
            ZVAcquisition_P& p = *impl_;
            // The stage reports metres while the record and the caller want micrometres: 0.00125 m
            // becomes 1250. storeZ gets the value divided back into metres. The diagnostic text
            // has the stream's default six significant digits, so 12345.678 is recorded as 12345.7
            // while the stored height keeps its precision.
            const double zUm = m->stagePosition().coord(Axis::Z).count() * 1000000.0;
            std::ostringstream text;
            text << zUm;
            p.diagnose(__LINE__, "focus_z", text.str());
            p.autofocusHelper_.storeZ(Distance(zUm / 1000000.0));
            // The pointer is optional. It is written before the step is answered, so whatever
            // continues from offsetStored already finds the height there, and it must stay valid
            // until this slot has run.
            if (out)
                *out = DistanceMicrometres(zUm);
            onAutofocusOffsetStored();
        }));
        c.push_back(
            connect(a, &Actions::requestChangeZVContext, a,
                    [m](const std::shared_ptr<diagnostics::Context>& context) { m->setActiveContext(context); }));

        c.push_back(connect(m, &devices::Morvane::newFluoImage, this, &ZVAcquisition::onNewFluoImage));
        c.push_back(connect(m, &devices::Morvane::fullHoloSet, this, &ZVAcquisition::onFullHologramSet));
        c.push_back(connect(m, &devices::Morvane::newWhiteLightImage, this, &ZVAcquisition::onNewWhiteLightImage));
        c.push_back(connect(m, &devices::Morvane::newHardwareAutofocusImage, this,
                            &ZVAcquisition::onNewHardwareAutofocusImage));
        c.push_back(connect(m, &devices::Morvane::newHologram, this, &ZVAcquisition::onNewHologram));
        c.push_back(connect(m, &devices::Morvane::dacTuningDone, this, &ZVAcquisition::onDacTuningDone));
        c.push_back(connect(m, &devices::Morvane::autofocusDone, this, &ZVAcquisition::onAutofocusDone));
        c.push_back(connect(m, &devices::Morvane::newFocusQuality, this, &ZVAcquisition::onNewFocusQuality));
        c.push_back(connect(m, &devices::Morvane::onDevelData, this, &ZVAcquisition::onDevelData));
        c.push_back(connect(m, &devices::Morvane::stageMovementStopped, this, &ZVAcquisition::onStageMovementStopped));
        c.push_back(connect(m, &devices::Morvane::idleEntered, this, &ZVAcquisition::onZVIdle));
        // The device has taken the operation a location step asked for: its next idle report is
        // that operation's end.
        const auto operationStarted = [this] { impl_->operationStartAwaited_ = false; };
        c.push_back(connect(m, &devices::Morvane::hologramSingleSetStarted, this, operationStarted));
        c.push_back(connect(m, &devices::Morvane::fluoShotStarted, this, operationStarted));
        const devices::CalibrationEvents* events = &device.calibrationEvents;
        c.push_back(connect(events, &devices::CalibrationEvents::calibrated, this, &ZVAcquisition::onCalibrationReady));
        c.push_back(
            connect(events, &devices::CalibrationEvents::badCalibration, this, &ZVAcquisition::onCalibrationFailed));
        // An error is handled like a bad calibration, including the white-light image. The error's
        // own content is not used here.
        c.push_back(connect(events, &devices::CalibrationEvents::calibrationError, this,
                            [this](const ZVError&) { onCalibrationFailed(); }));
        // An abort has a handler of its own because it takes no white-light image.
        c.push_back(connect(events, &devices::CalibrationEvents::calibrationAborted, this,
                            &ZVAcquisition::onCalibrationAborted));

        // Callers must expect an empty result: no position is read while the stage is not ready,
        // nor is there a getter at all after disconnectFromDevice.
        p.stagePositionGetter_ = [m]() -> std::optional<Position> {
            if (!m->stageIsReady())
                return std::nullopt;
            return m->stagePosition();
        };
        // The band pass is read from the device at each call, so a hologram is annotated with the
        // value valid at its arrival, not at connection time. This replaces a value given earlier
        // through setBandPass.
        p.bandpassGetter_ = [m] {
            const std::array<double, 3>& bandPass = m->bandPass();
            return BandPass1024(bandPass[0], bandPass[1], bandPass[2], "BandPass");
        };
        // Hands over the context that is already active; later changes reach the device through
        // requestChangeZVContext.
        device.setActiveContext(p.diagnosticContext_.active());
    });
}

// Can be called with nothing connected, as connectToDevice does on first use: the loop then has
// nothing to do. Disconnecting a connection that Qt has already dropped has no effect either.
void ZVAcquisition::disconnectFromDevice()
{
    impl_->stagePositionGetter_ = nullptr;
    for (const QMetaObject::Connection& connection : impl_->deviceConnections_)
        QObject::disconnect(connection);
    impl_->deviceConnections_.clear();
}

// Fixes the band pass to one value, held by copy in the getter. The last call wins: connecting a
// device afterwards puts the device's own reading back in place.
void ZVAcquisition::setBandPass(const BandPass1024& bandPass)
{
    impl_->bandpassGetter_ = [bandPass] { return bandPass; };
}

void ZVAcquisition::moveToLocation(devices::Morvane& device, const Location& location) const
{
    const ZVAcquisition_P& p = *impl_;
    const Position from = device.stagePosition();
    acquisitionLog()->trace("{}:{} Moving from {} to {}", ZV_HERE, from.str(), location.str());
    // Invalidated before the stage is sent off, so that holograms belonging to the old location
    // are not taken for the new one.
    device.invalidateHolograms();
    // The zero offset aims at the centre of the location. autofocusHelper_ turns location and well
    // plate into stage coordinates, so what it has stored about focus can enter the target.
    const Position target = p.autofocusHelper_.toPosition(p.wellPlate_, location,
                                                          Size2DProperty(Distance(0.0), Distance(0.0), "center", ""));
    // The plate's Z safety margin goes with the move, which is why this path uses the safe move
    // and not the plain absolute move of the grid scan.
    device.stageSafeMoveToAbsolute(target, p.wellPlate_.zSafetyMargin().value());
}

// ---- step answers ----

void ZVAcquisition::onAutofocusDone()
{
    impl_->guarded("onAutofocusDone", [this] {
        acquisitionLog()->trace("{}:{} Single Autofocus done", ZV_HERE);
        // The answer goes straight to the current responder and not through onEvent, so
        // currentResponder_ must be set whenever an autofocus can end.
        impl_->currentResponder_->autofocusDone();
    });
}

// Called by the two focus-storing requests in connectToDevice, not by a device signal. It enters
// the guard itself because those lambdas do not.
void ZVAcquisition::onAutofocusOffsetStored()
{
    impl_->guarded("onAutofocusOffsetStored", [this] {
        acquisitionLog()->trace("{}:{} Z Offsets stored", ZV_HERE);
        impl_->currentResponder_->offsetStored();
    });
}

void ZVAcquisition::onZVIdle()
{
    impl_->guarded("onZVIdle", [this] {
        // Without location steps nobody waits for idleness, and the report is ignored. Such
        // reports also follow operations outside a location shot.
        if (impl_->locationSteps_.empty())
            return;
        if (impl_->operationStartAwaited_) {
            // Queued by the device before it took the step's request: were it counted, the
            // procedure would go on (and move the stage) while the operation still runs.
            acquisitionLog()->trace("{}:{} ZV idle before the requested operation started, not counted", ZV_HERE);
            return;
        }
        acquisitionLog()->trace("{}:{} ZV is now idle", ZV_HERE);
        impl_->nextLocationStep(LocationShotExpectedEvent::DEVICE_IDLE);
    });
}

void ZVAcquisition::onStageMovementStopped()
{
    impl_->guarded("onStageMovementStopped", [this] {
        // Assigning to onStageStopped_ while it runs would destroy the function being executed.
        // The continuation must be set before a move is requested, since calling an empty
        // std::function throws.
        acquisitionLog()->trace("{}:{} Stage stopped moving, executing current function", ZV_HERE);
        // A copy: the continuation may replace itself.
        const std::function<void()> continuation = impl_->onStageStopped_;
        continuation();
    });
}

void ZVAcquisition::onDacTuningDone()
{
    impl_->guarded("onDacTuningDone", [this] {
        acquisitionLog()->trace("{}:{} DAC tuning done, resuming acquisition", ZV_HERE);
        // An answer like the instrument's others: a tuning's end that the program does not await
        // (a run paused at the start of a cycle waits for its wake-up) is dropped with a warning
        // instead of ending the run as a fault of the program.
        impl_->onEvent(AcquisitionEvent::DAC_TUNING_DONE);
    });
}

// ---- calibrations and focus ----

void ZVAcquisition::onCalibrationReady(devices::calibration::CalibId id, CalibrationQuality quality)
{
    impl_->guarded("onCalibrationReady", [this, id, quality] {
        ZVAcquisition_P& p = *impl_;
        acquisitionLog()->debug("{}:{} onCalibrationReady", ZV_HERE);
        // The calibration is recorded before CALIBRATION_DONE is raised, so actions released by
        // that event already find it for this location. The context goes back to the location's
        // level and is passed to the device in between, so that the next operation does not report
        // under the calibration's context.
        p.calibrationCoordinator_.setCalibrated(p.currentLocation(), id, quality);
        p.popToLocationContext();
        emit actionSignals_.requestChangeZVContext(p.diagnosticContext_.active());
        p.onEvent(AcquisitionEvent::CALIBRATION_DONE);
    });
}

void ZVAcquisition::onCalibrationAborted()
{
    impl_->guarded("onCalibrationAborted", [this] {
        ZVAcquisition_P& p = *impl_;
        acquisitionLog()->debug("{}:{} onCalibrationAborted", ZV_HERE);
        // Marks the location as failed for allLocationsFailed. Inserting the same location again
        // in a later cycle changes nothing, since failures are kept by location id.
        p.calibrationFailedLocations_.insert(p.currentLocation().quickID());
        p.onCalibrationAborted();
    });
}

namespace {

/// The white-light image that documents a failure: stored, then the procedure goes on.
void finishFailureImage(ZVAcquisition& runner, ZVAcquisition_P& p, const framedata::WhiteLight& frame)
{
    // White light is stopped first because one image is enough. Both callers have put the location
    // into their failed set before this runs, so the last check counts it. With three locations of
    // which two had failed earlier, the third failure ends the run here, after its image has been
    // sent for saving.
    emit runner.actionSignals_.requestStopWhiteLight();
    emit runner.dataEvents_.newFrameDataWhiteLightImageToSave(frame);
    p.onEvent(AcquisitionEvent::WHITELIGHT_DONE);
    if (p.allLocationsFailed())
        emit runner.dataEvents_.stopAcquisitionPrematurely();
}

} // namespace

void ZVAcquisition::onCalibrationFailed()
{
    impl_->guarded("onCalibrationFailed", [this] {
        ZVAcquisition_P& p = *impl_;
        acquisitionLog()->debug("{}:{} onCalibrationFailed", ZV_HERE);
        p.calibrationFailedLocations_.insert(p.currentLocation().quickID());
        // Connected before white light is requested, so the first image cannot slip past. The
        // single-shot type removes the connection when that image arrives; otherwise later
        // white-light images would also be treated as failure images.
        connect(
            &dataEvents_, &DataEvents::newFrameDataWhiteLightImage, this,
            [this](const framedata::WhiteLight& frame) {
                // This slot runs after the outer guarded call has returned, so it needs a guard of
                // its own. The label tells its failures apart from those of the handler.
                impl_->guarded("The white light of a failed calibration", [this, &frame] {
                    const annotations::Annotations& a = frame.annotations();
                    acquisitionLog()->trace(
                        "{}:{} Calibration failed on {} for cycle {}, gridscan index {}. Taking white light.", ZV_HERE,
                        a.location().well().wellName(), a.cycleNumber().value(), a.gridscanIndex().value());
                    finishFailureImage(*this, *impl_, frame);
                });
            },
            Qt::SingleShotConnection);
        emit actionSignals_.requestStartWhiteLight();
        // Shares the interpreter's path for an aborted calibration; the image requested above is
        // what sets a failure apart.
        p.onCalibrationAborted();
    });
}

void ZVAcquisition::onNewFocusQuality(FocusQuality quality)
{
    impl_->guarded("onNewFocusQuality", [this, quality] {
        ZVAcquisition_P& p = *impl_;
        acquisitionLog()->trace("{}:{} onNewFocusQuality {}", ZV_HERE, focusQualityToString(quality));
        const Location location = p.currentLocation();
        const std::size_t n = p.locationShotHelper_.nbGridscans(location);
        // Every quality is published, good or failed, together with the number of grid scans at
        // the location. The early return below affects only the handling of failures.
        emit dataEvents_.newFocusQuality(p.cycleNumber_, location, p.gridscanIndex_, n, quality);
        // Only a location the run has calibrated has a calibration record to hold its focus: a
        // fluorescence-only run judges the focus of locations it never calibrates.
        if (p.calibrationCoordinator_.getCalibrationId(location).exact)
            p.calibrationCoordinator_.setFocusInfo(location, quality);
        if (quality != FocusQuality::Failed)
            return;
        p.focusFailedLocations_.insert(location.quickID());
        // Same arrangement as for a failed calibration: listen for one image first, then switch
        // the light on. onNewWhiteLightImage emits the signal that fires this slot.
        connect(
            &dataEvents_, &DataEvents::newFrameDataWhiteLightImage, this,
            [this](const framedata::WhiteLight& frame) {
                impl_->guarded("The white light of a failed focus", [this, &frame] {
                    const annotations::Annotations& a = frame.annotations();
                    acquisitionLog()->trace("{}:{} Focus failed on {} for cycle {}. Taking white light.", ZV_HERE,
                                            a.location().well().wellName(), a.cycleNumber().value());
                    finishFailureImage(*this, *impl_, frame);
                });
            },
            Qt::SingleShotConnection);
        emit actionSignals_.requestStartWhiteLight();
        // Tells the waiting responder that no usable focus is coming. It comes after the image
        // request, so the request is already out when the procedure reacts.
        p.currentResponder_->failAutofocus();
    });
}

// ---- images ----

void ZVAcquisition::onFullHologramSet()
{
    impl_->guarded("onFullHologramSet", [this] {
        ZVAcquisition_P& p = *impl_;
        acquisitionLog()->trace("{}:{} full hologram set for set {}ms / gridscan {}", ZV_HERE, p.timestampMs_,
                                p.gridscanIndex_);
        // Re-arms onNewHologram, whose next image then announces a new data set. Flag and index
        // must both be reset before nextLocationStep, which may start the next recording: after a
        // set with indices 0, 1 and 2, the next one has to begin at 0 again.
        p.dataSetAnnounced_ = false;
        emit dataEvents_.hologramSetComplete(p.timestampMs_);
        p.hologramIndex_ = 0;
        p.nextLocationStep(LocationShotExpectedEvent::HOLOGRAMS_DONE);
    });
}

void ZVAcquisition::onNewHologram(const PlaneData<unsigned char>& image)
{
    impl_->guarded("onNewHologram", [this, &image] {
        ZVAcquisition_P& p = *impl_;
        // Announced once per set, on its first hologram, so receivers learn of the data set before
        // they get a frame of it. A time stamp of 1500 ms is announced as 1.5 s.
        if (!p.dataSetAnnounced_) {
            p.dataSetAnnounced_ = true;
            emit dataEvents_.newDataSet(p.currentLocation(),
                                        std::chrono::duration<double>(static_cast<double>(p.timestampMs_) / 1000.0),
                                        p.gridscanIndex_);
        }
        acquisitionLog()->trace("{}:{} new hologram for set {}ms", ZV_HERE, p.timestampMs_);
        // The getter exists once a device has been connected or setBandPass has been called.
        // Without it the hologram cannot be annotated, and calling an empty std::function would
        // throw a less telling error.
        if (!p.bandpassGetter_)
            logAndThrow<RuntimeError>(ZV_HERE, "Missing bandpass getter");
        const annotations::Hologram annotations(annotations::HoloStack(p.bandpassGetter_(), commonAnnotations(p)),
                                                static_cast<int>(p.hologramIndex_));
        // The frame owns a copy of the pixels, so receivers may keep it after the device has
        // reused or released its image. The index is raised afterwards, which makes the first
        // hologram number 0.
        emit dataEvents_.newFrameDataHolo(framedata::Hologram(dimensionsOf(image), copyOf(image), annotations));
        ++p.hologramIndex_;
    });
}

void ZVAcquisition::onNewFluoImage(const FluoParameters& parameters, const PlaneData<unsigned char>& image)
{
    impl_->guarded("onNewFluoImage", [this, &parameters, &image] {
        ZVAcquisition_P& p = *impl_;
        acquisitionLog()->trace("{}:{} new fluo image for set {}ms", ZV_HERE, p.timestampMs_);
        const FluoAnnotations annotations(parameters, commonAnnotations(p));
        emit dataEvents_.newFrameDataFluoImage(framedata::FluoImage(dimensionsOf(image), copyOf(image), annotations));
        // Called last: the next step may change the time stamp or grid index that the annotations
        // above were built from.
        p.nextLocationStep(LocationShotExpectedEvent::FLUO_IMAGE);
    });
}

void ZVAcquisition::onNewHardwareAutofocusImage(const devices::AutofocusSensitivity& sensitivity,
                                                unsigned long long index, const PlaneData<unsigned char>& image) const
{
    impl_->guarded("onNewHardwareAutofocusImage", [this, &sensitivity, index, &image] {
        const ZVAcquisition_P& p = *impl_;
        acquisitionLog()->trace("{}:{} new HW AF images for set {}ms", ZV_HERE, p.timestampMs_);
        const annotations::HardwareAutofocus annotations(sensitivity.sensitivity, sensitivity.axisX, sensitivity.axisY,
                                                         index, commonAnnotations(p));
        // The handler is const, which makes dataEvents_ const here, while emitting needs a mutable
        // object. The procedure is not advanced by these images; only autofocusDone or a focus
        // quality does that.
        emit const_cast<DataEvents&>(dataEvents_)
            .newFrameDataHardwareAutofocusImage(
                framedata::HardwareAutofocus(dimensionsOf(image), copyOf(image), annotations));
    });
}

void ZVAcquisition::onNewWhiteLightImage(const PlaneData<unsigned char>& image)
{
    impl_->guarded("onNewWhiteLightImage", [this, &image] {
        ZVAcquisition_P& p = *impl_;
        // Each white-light image adds one to the value of the active diagnostic context. With no
        // active context nothing is counted, but the image is still delivered.
        if (const auto context = p.diagnosticContext_.active())
            context->setValue(context->value() + 1, true);
        // Also triggers the single-shot slots of a failed calibration or focus, if one is waiting.
        // They stop the light and resume the procedure from within this emit.
        emit dataEvents_.newFrameDataWhiteLightImage(
            framedata::WhiteLight(dimensionsOf(image), copyOf(image), commonAnnotations(p)));
    });
}

// ---- development data ----

void ZVAcquisition::onDevelData(const devices::DevelData& data)
{
    impl_->guarded("onDevelData", [this, &data] {
        ZVAcquisition_P& p = *impl_;
        acquisitionLog()->trace("{}:{} New {} data with {} images and extra data {}", ZV_HERE, data.name,
                                data.images.size(), data.extraData.str());
        // Null means that the record was refused and the reason logged. Images without pixels
        // still give a non-null buffer, so they are not mistaken for a refusal.
        std::unique_ptr<unsigned char[]> buffer = copyDevelData(data);
        if (!buffer)
            return;
        const GroupProperty extra(data.extraData.value(), DevelStackAnnotations::extraDataPropKey(), "");
        const DevelStackAnnotations annotations(
            DevelStackAnnotations::Seconds(static_cast<double>(p.timestampMs_) / 1000.0), p.currentLocation(),
            p.gridscanIndex_, p.cycleNumber_, data.name, extra);
        // An empty list cannot get here, because copyDevelData has refused it. The dimensions are
        // image count, height and width, matching the order in which the buffer is packed.
        const PlaneData<unsigned char>& first = data.images.front();
        emit dataEvents_.newExtraImages(framedata::DevelStack(
            {static_cast<int>(data.images.size()), first.height(), first.width()}, std::move(buffer), annotations));
    });
}

std::unique_ptr<unsigned char[]> ZVAcquisition::copyDevelData(const devices::DevelData& data)
{
    // The stack takes its dimensions from the first image: a record without one, or with an image
    // of another size, cannot be packed without reading past a buffer or leaving bytes undefined.
    if (data.images.empty()) {
        acquisitionLog()->error("{}:{} Dropping the {} data: it holds no image", ZV_HERE, data.name);
        return nullptr;
    }
    const PlaneData<unsigned char>& first = data.images.front();
    for (const PlaneData<unsigned char>& image : data.images) {
        if (image.height() != first.height() || image.width() != first.width()) {
            acquisitionLog()->error("{}:{} Dropping the {} data: its images are not all {} x {}", ZV_HERE, data.name,
                                    first.width(), first.height());
            return nullptr;
        }
    }
    // Images lie one after another without gaps. Three images of 20 elements each need 60 bytes
    // and start at offsets 0, 20 and 40; the size check above is what allows the first image's
    // size to serve for all.
    const std::size_t size = first.elementCount();
    auto buffer = std::make_unique<unsigned char[]>(size * data.images.size());
    for (std::size_t i = 0; i < data.images.size(); ++i) {
        if (size > 0)
            std::memcpy(buffer.get() + i * size, data.images[i].constData(), size);
    }
    return buffer;
}

} // namespace zv::acquisition::procedure
