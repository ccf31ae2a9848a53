// The acquisition state's run: the reconstruction and the procedure started, their results relayed
// to the storage and the user, and the writes to storage counted.

#include "AcquisitionStatePrivate.h"

#include "acquisition/LiveMetrics.h"
#include "acquisition/acquisition_utils.h"

#include <devices/Morvane.h>

#include <algochain/DummyVolumeGenerator.h>
#include <algochain/VolumeGenerator.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/algorithm/HardwareAutofocusSettings.h>
#include <definitions/sarnik/appsettings.h>
#include <foundation/ConnectAcross.h>
#include <foundation/PathUtils.h>
#include <framestore/IImageDispatcher.h>
#include <logging/Guard.h>
#include <logging/Logger.h>
#include <zvtools/JsonSerializer.h>

#include <QPointer>

#include <exception>
#include <functional>

namespace zv::acquisition {

namespace {

const char* const processingTitle = "Processing";
const char* const processingMessage = "Advanced hologram processing ongoing...";

} // namespace

// ---- the procedure ----------------------------------------------------------------------------

void AcquisitionState::Pimpl::startProcedure()
{
    if (!setup)
        logAndThrow<LogicError>(ZV_HERE, "Acquisition params are undefined");
    concurrentWrites = 0;
    algorithmSettings->setBandpass(microscope.bandPass());
    // The pipeline goes before the generator and the queue it uses.
    pipeline.reset();
    queuingStrategy.reset();
    if (reconstructionDisabled)
        volumeGenerator = std::make_unique<zv::algochain::DummyVolumeGenerator>();
    else
        volumeGenerator = std::make_unique<zv::algochain::VolumeGenerator>(algorithmSettings->settings(), 1);
    // The generator reconstructs on the pipeline's worker and tells its volumes from there.
    zv::connectAcross(volumeGenerator.get(), &zv::IVolumeGenerator::resultReady, this, &Pimpl::resultReady);
    queuingStrategy = zv::createQueuingStrategy(10);
    volumeGenerator->enableDigitalRefocus(!microscope.hasHardwareAutofocus());
    pipeline = std::make_unique<zv::Holo2VolPipeline>(*volumeGenerator, *queuingStrategy);
    if (reconstructionDisabled)
        pipeline->stopProcessingHolograms();

    const zv::devices::AutofocusLaserSettings laser = microscope.hwafSettings();
    const zv::devices::AutofocusSensitivity sensitivity = microscope.hwafSensitivity();
    const zv::HardwareAutofocusSettings autofocusSettings(
        laser.nbShots, laser.maxIterations, zv::DistanceMicrometres(laser.minStageDisplacement),
        sensitivity.sensitivity, {sensitivity.axisX, sensitivity.axisY});
    // The record names the file only once the dispatcher has created it: a kill before (during
    // the calibration) leaves no recovery offered for a file that never existed.
    bool created = false;
    try {
        created = dispatcher.start(microscope.description(), *setup, algorithmSettings->settings(), autofocusSettings);
    } catch (const std::exception& error) {
        // The file could not be made (a full disk): the run ends before it starts, told with the
        // failure's own text, as a failed write is.
        storageFailed = true;
        noteStorageFailure(error.what());
        throw;
    }
    if (created)
        lastAcquisition.setAcquisitionFile(zv::qstringFromPath(setup->acquisitionSettings().savePath().value()));

    procedure::ZVAcquisition* running = procedure.get();
    connect(owner, &AcquisitionState::acquisitionError, running, &procedure::ZVAcquisition::stop);
    connect(owner, &AcquisitionState::abort, running, [this, running] {
        aborted = true;
        running->stop();
    });
    running->connectToDevice(microscope);
    procedure::DataEvents* events = &running->dataEvents_;
    connect(events, &procedure::DataEvents::newFrameDataHolo, pipeline.get(), &zv::Holo2VolPipeline::addHolo);
    connect(events, &procedure::DataEvents::hologramSetComplete, pipeline.get(),
            &zv::Holo2VolPipeline::completeHoloStack);
    connect(events, &procedure::DataEvents::stopAcquisitionPrematurely, owner,
            &AcquisitionState::acquisitionStoppedPrematurely);
    connect(events, &procedure::DataEvents::stopAcquisitionPrematurely, running, &procedure::ZVAcquisition::stop);
    connect(events, &procedure::DataEvents::acquisitionFinished, this, &Pimpl::acquisitionToBeFinished,
            Qt::QueuedConnection);
    connect(events, &procedure::DataEvents::acquisitionFinished, running,
            &procedure::ZVAcquisition::disconnectFromDevice);
    connectRelays();

    emit owner->startProcedure(processingTitle, processingMessage, false, 2000, false);
    log()->info("{}:{} Starting acquisition with settings {}", ZV_HERE, zv::propertyToByteArray(*setup).toStdString());
    // The calibration made before the run counts as BAD for the procedure's own choices (a new
    // well starts from it only as from another well's); its real grade is stored by the quality
    // forwarder, which hears the calibration itself.
    running->onCalibrationReady(calibrationId, zv::CalibrationQuality::Bad);
    running->start();
    emit owner->acquisitionAcquiring(*setup);
}

void AcquisitionState::Pimpl::connectRelays()
{
    procedure::DataEvents* events = &procedure->dataEvents_;
    zv::Holo2VolPipeline* reconstruction = pipeline.get();
    procedure::ZVAcquisition* running = procedure.get();
    connect(
        events, &procedure::DataEvents::newFrameDataFluoImage, events,
        [this](const zv::framedata::FluoImage& image) { launchWrite([&] { return dispatcher.dispatch(image); }); },
        Qt::DirectConnection);
    connect(
        events, &procedure::DataEvents::newFrameDataWhiteLightImageToSave, events,
        [this](const zv::framedata::WhiteLight& image) { launchWrite([&] { return dispatcher.dispatch(image); }); },
        Qt::DirectConnection);
    connect(
        events, &procedure::DataEvents::newCalibQuality, events,
        [this](int cycle, const zv::Location& location, zv::CalibrationQuality quality) {
            launchWrite([&] { return dispatcher.dispatch(cycle, location, quality); });
        },
        Qt::DirectConnection);
    connect(
        events, &procedure::DataEvents::newFocusQuality, events,
        [this](int cycle, const zv::Location& location, int index, std::size_t count, zv::FocusQuality quality) {
            launchWrite([&] { return dispatcher.dispatch(cycle, location, index, count, quality); });
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::discardedStack, reconstruction,
        [this](const zv::framedata::HoloStack& stack) {
            launchWrite([&] { return dispatcher.dispatch(stack, false); });
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::reconstructionStarted, reconstruction,
        [running](const zv::framedata::HoloStack& stack) {
            running->liveMetrics().setLocationBeingReconstructed(stack.annotations());
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::riVolReady, reconstruction,
        [this](const zv::framedata::HoloStack& stack, const zv::framedata::RIVol& volume) {
            if (zv::appConfig::UserConfig::getInstance()->saveHolograms())
                launchWrite([&] { return dispatcher.dispatch(stack, true); });
            launchWrite([&] { return dispatcher.dispatch(volume); });
        },
        Qt::DirectConnection);
    connect(
        reconstruction, &zv::Holo2VolPipeline::progress, reconstruction,
        [this](int percent) { emit owner->progress(percent, processingTitle, processingMessage, false); },
        Qt::DirectConnection);
}

void AcquisitionState::Pimpl::launchWrite(const std::function<QtPromise::QPromise<void>()>& dispatch)
{
    // Once a write has failed the run is ending: nothing more is handed to the store, whose
    // failed writes would not be kept anyway.
    if (storageFailed) {
        log()->warn("{}:{} An item of the run was dropped: the storage failed before", ZV_HERE);
        return;
    }
    QtPromise::QPromise<void> write = QtPromise::QPromise<void>::resolve();
    try {
        write = dispatch();
    } catch (...) {
        // A dispatcher that fails before it hands out its promise fails the write all the same.
        write = QtPromise::QPromise<void>::reject(std::current_exception());
    }
    addConcurrentWrite(std::move(write));
}

void AcquisitionState::Pimpl::addConcurrentWrite(QtPromise::QPromise<void> write)
{
    // Counted down either way: a rejected write is over too. The first failure ends the run in
    // "storageFailure", which waits for the rest to be over. The continuations run on this thread
    // (the one that registers them).
    QPointer<Pimpl> self(this);
    write.then(
        [self] {
            if (!self)
                return;
            --self->concurrentWrites;
            emit self->concurrentWriteNumberChanged(self->concurrentWrites);
        },
        [self](const std::exception_ptr& error) {
            std::string reason = "unknown failure";
            if (error) {
                logger::guard(
                    "Acquisition", ZV_HERE, "A write to storage failed", [&] { std::rethrow_exception(error); },
                    [&](const std::string& what) { reason = what; });
            } else {
                log()->error("{}:{} A write to storage failed: {}", ZV_HERE, reason);
            }
            if (!self)
                return;
            self->noteStorageFailure(reason);
            --self->concurrentWrites;
            emit self->concurrentWriteNumberChanged(self->concurrentWrites);
            emit self->writeFailed();
        });
    ++concurrentWrites;
    emit concurrentWriteNumberChanged(concurrentWrites);
}

void AcquisitionState::Pimpl::noteStorageFailure(const std::string& reason)
{
    if (storageFailureText.empty())
        storageFailureText = reason.empty() ? std::string("A write to storage failed") : reason;
}

} // namespace zv::acquisition
