/*
 * Drives a camera through an SDK wrapper and reports each stage of its life by signals:
 * connection, initialisation, configuration, loss. The constructor creates the camera object,
 * initialise() opens it and reads its model and size, and configure() then puts it under hardware
 * triggering. Two handlers registered with the camera carry its events and images outward, and the
 * image calls read from one of them. Most calls that fail in the SDK while the camera is in use
 * end in lost(), which signals the loss and throws Disconnection. After disconnectDevice() the
 * camera object is gone until start() creates another.
 */
#include <hardware/camera/GenicamInterface.h>

#include "BaslerUSBWrappers.h"

#include <hardware/Disconnection.h>
#include <hardware/LogAndThrow.h>
#include <hardware/camera/CameraErrors.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QTimer>

#include <atomic>

namespace zv::devices {

namespace {

auto hardwareLogger()
{
    return logger::getLogger("Hardware");
}

// Matched as a fragment of the SDK's error text, so it has to follow the SDK's wording exactly;
// otherwise the refusal is reported as a general connection error.
const std::string USB2_REFUSAL = "The device cannot be operated on an USB 2.0 port";

ReconstructionData::CameraPixelSize pixelSizeOf(double x, double y)
{
    return ReconstructionData::CameraPixelSize(Distance(x), Distance(y));
}

} // namespace

// Pixel sizes in metres by exact model name. It doubles as the list of supported models:
// initialise() fails for a name that has no entry here.
const std::map<std::string, std::pair<double, double>>& cameraPixelSizes()
{
    static const std::map<std::string, std::pair<double, double>> sizes = {
        {"acA1920-155um", {5.86e-6, 5.86e-6}},
        {"acA2000-165um", {5.5e-6, 5.5e-6}},
    };
    return sizes;
}

// Members are built in declaration order, so removed exists before configurationHandler takes a
// reference to it. The camera is given the addresses of both handlers, which is why the destructor
// lets go of the camera before this struct is destroyed.
struct GenicamInterface::Private
{
    Private(GenicamInterface& owner, CameraDeviceEvents& events, std::shared_ptr<sdk::ICameraSdk> sdk)
        : events(events), sdk(std::move(sdk)), configurationHandler(owner, events, removed), imageHandler(events)
    {
    }

    CameraDeviceEvents& events;
    std::shared_ptr<sdk::ICameraSdk> sdk;
    std::shared_ptr<sdk::ISdkCamera> camera;
    ReconstructionData::CameraPixelSize pixelSize = pixelSizeOf(0.0, 0.0);
    // One pixel by one until initialise() has read the real maximum from the camera.
    CameraImageFormat sensorFormat{1, 1, 0, 0};
    std::string modelName;
    // Set by markConfigured() alone; a successful configure() does not touch it.
    bool configured = false;
    // Written by the SDK's removal thread, read by isReady on any thread.
    std::atomic<bool> removed{false};
    std::function<bool()> readyCheck;
    int mode = 0;
    PylonConfigurationEventHandler configurationHandler;
    PylonImageEventHandler imageHandler;
};

GenicamInterface::GenicamInterface(CameraDeviceEvents& events, std::shared_ptr<sdk::ICameraSdk> sdk)
    : d(std::make_unique<Private>(*this, events, std::move(sdk)))
{
    d->sdk->initialize();
    if (d->sdk->enumerateDevices() == 0)
        hardware::logAndThrow<CameraConnectionError>(ZV_HERE, "No Camera detected.");
    try {
        d->camera = d->sdk->createFirstDevice();
    } catch (const sdk::SdkException& error) {
        const std::string text = error.what();
        // The SDK raises one exception type for every failure here, so the message is the only way
        // to tell a USB 2.0 port from other causes.
        if (text.find(USB2_REFUSAL) != std::string::npos)
            hardware::logAndThrow<CameraUSB2Error>(ZV_HERE, "Camera plugged into USB2.");
        hardware::logAndThrow<CameraConnectionError>(ZV_HERE, "Camera initialization failed: " + text);
    }
}

GenicamInterface::~GenicamInterface()
{
    // The camera is released before the SDK is shut down, since a camera object must not outlive
    // the runtime it came from.
    closeCamera();
    d->sdk->terminate();
}

// Also reached from the destructor, so a failed close is logged and not passed on. The reference
// is dropped in either case, and a second call finds no camera and does nothing.
void GenicamInterface::closeCamera()
{
    if (d->camera && d->camera->isOpen()) {
        try {
            d->camera->close();
        } catch (const std::exception& error) {
            hardwareLogger()->error("{}:{} Camera couldn't be closed: {}", ZV_HERE, error.what());
        }
    }
    d->camera.reset();
}

// The first start normally finds the camera made by the constructor and emits connected() before
// returning. After a disconnect a new one is created, and connected() comes from the event loop
// once start() has returned.
void GenicamInterface::start()
{
    d->removed = false;
    if (d->camera) {
        emit connected();
        return;
    }
    try {
        hardwareLogger()->trace("{}:{} Create instant camera.", ZV_HERE);
        d->camera = d->sdk->createFirstDevice();
        QTimer::singleShot(0, this, [this] { emit connected(); });
    } catch (const std::exception& error) {
        hardwareLogger()->error("{}:{} An exception occurred: {}", ZV_HERE, error.what());
        emit connectionFailed();
    }
}

void GenicamInterface::initialise()
{
    try {
        auto& camera = this->camera();
        // Both handlers are registered before open(), so they are already in place for whatever
        // opening the camera triggers.
        camera.registerConfiguration(&d->configurationHandler);
        camera.registerImageEventHandler(&d->imageHandler);
        hardwareLogger()->debug("{}:{} Open camera.", ZV_HERE);
        camera.open();
        d->modelName = camera.modelName();
        const auto found = cameraPixelSizes().find(d->modelName);
        if (found == cameraPixelSizes().end()) {
            hardwareLogger()->error("{}:{} Unexpected camera model {}", ZV_HERE, d->modelName);
            emit initialisationFailed();
            return;
        }
        d->pixelSize = pixelSizeOf(found->second.first, found->second.second);
        auto& nodes = camera.nodeMap();
        // Binning is reset before the maxima are read, because HeightMax and WidthMax shrink with
        // binning: a camera left at 2 would report about half its sensor in each direction.
        nodes.setInteger("BinningHorizontal", 1);
        nodes.setInteger("BinningVertical", 1);
        d->sensorFormat.height = static_cast<std::int32_t>(nodes.integerValue("HeightMax"));
        d->sensorFormat.width = static_cast<std::int32_t>(nodes.integerValue("WidthMax"));
        hardwareLogger()->debug("{}:{} Connected to camera: {}, pixel size: {}, max size: {}x{}", ZV_HERE, d->modelName,
                                d->pixelSize.str(), d->sensorFormat.height, d->sensorFormat.width);
        emit initialised();
    } catch (const std::exception& error) {
        hardwareLogger()->error("{}:{} An exception occurred: {}", ZV_HERE, error.what());
        emit initialisationFailed();
    }
}

void GenicamInterface::checkConfiguration()
{
    if (d->configured)
        emit configurationFound();
}

// An entry the camera does not offer is skipped, and configured() is still emitted; only an
// exception leads to configurationFailed().
void GenicamInterface::configure()
{
    try {
        auto& nodes = camera().nodeMap();
        // The camera reports its exposure on output line 2.
        if (nodes.isEntryAvailable("LineSelector", "Line2"))
            nodes.setEnumeration("LineSelector", "Line2");
        else
            hardwareLogger()->trace("{}:{} ERROR in line selector", ZV_HERE);
        if (nodes.isEntryAvailable("LineSource", "ExposureActive"))
            nodes.setEnumeration("LineSource", "ExposureActive");
        else
            hardwareLogger()->trace("{}:{} ERROR in line selector", ZV_HERE);

        // Every frame starts on a rising edge of input line 3, driven by the control unit.
        struct Step
        {
            const char* node;
            const char* entry;
            // Takes the code location and then the node's value.
            const char* format;
        };
        // The order matters: TriggerSelector picks the trigger that the mode, source and
        // activation nodes after it apply to.
        static const Step steps[] = {
            {"TriggerSelector", "FrameStart", "{}:{} Trigger Selector : {}"},
            {"TriggerMode", "On", "{}:{} Trigger Mode  : {}"},
            {"TriggerSource", "Line3", "{}:{} Trigger line defined at : {}"},
            {"TriggerActivation", "RisingEdge", "{}:{} Trigger is activated in mode : {}"},
            {"ExposureMode", "Timed", "{}:{} Trigger Exposure mode is : {}"},
        };
        for (const auto& step : steps) {
            if (!nodes.isEntryAvailable(step.node, step.entry))
                continue;
            nodes.setEnumeration(step.node, step.entry);
            // Logs the value read back from the camera, not the one just written.
            hardwareLogger()->debug(fmt::runtime(step.format), ZV_HERE, nodes.enumerationValue(step.node));
        }
        emit configured();
    } catch (const std::exception& error) {
        hardwareLogger()->error("{}:{} An exception occurred: {}", ZV_HERE, error.what());
        emit configurationFailed();
    }
}

void GenicamInterface::disconnectDevice()
{
    closeCamera();
    emit disconnected();
}

void GenicamInterface::stop() {}

void GenicamInterface::setReadyCheck(std::function<bool()> readyCheck)
{
    d->readyCheck = std::move(readyCheck);
}

bool GenicamInterface::isReady() const
{
    if (d->removed)
        return false;
    // Without a check installed the camera counts as not ready.
    return d->readyCheck ? d->readyCheck() : false;
}

ReconstructionData::CameraPixelSize GenicamInterface::pixelSize() const
{
    return d->pixelSize;
}

std::string GenicamInterface::modelName() const
{
    return d->modelName;
}

sdk::ISdkCamera& GenicamInterface::camera() const
{
    // Called without a camera object only when the camera went away under the caller's feet.
    if (!d->camera)
        throw Disconnection(ModuleType::Camera, "the camera object is gone");
    return *d->camera;
}

// Never returns normally, which is why isGrabbing() needs no return value after calling it. The
// signal goes out before the throw, so directly connected receivers run before the caller sees the
// exception.
void GenicamInterface::lost(const std::exception& error) const
{
    hardwareLogger()->error("{}:{} An exception occurred: {}", ZV_HERE, error.what());
    emit connectionLost();
    throw Disconnection(ModuleType::Camera, error.what());
}

bool GenicamInterface::isGrabbing() const
{
    try {
        return camera().isGrabbing();
    } catch (const sdk::SdkException& error) {
        lost(error);
    }
}

void GenicamInterface::markConfigured()
{
    d->configured = true;
    emit configurationFound();
}

void GenicamInterface::setGain(double fraction)
{
    try {
        auto& nodes = camera().nodeMap();
        // A camera without the node fails like any SDK call.
        const double minimum = nodes.floatMinimum("Gain");
        const double maximum = nodes.floatMaximum("Gain");
        // Maps the fraction linearly onto the camera's own range: with limits 0 and 24, a fraction
        // of 0.25 sets 6. The fraction is not clamped, so callers keep it between 0 and 1.
        nodes.setFloat("Gain", minimum + (maximum - minimum) * fraction);
        hardwareLogger()->trace("{}:{} Gain             : {} ({}%)", ZV_HERE, nodes.floatValue("Gain"), fraction * 100);
    } catch (const sdk::SdkException& error) {
        lost(error);
    }
}

void GenicamInterface::setExposure(double microseconds)
{
    try {
        auto& nodes = camera().nodeMap();
        // Unlike gain, a missing exposure node is passed over silently and leaves the camera as it
        // was.
        if (!nodes.hasFloat("ExposureTime"))
            return;
        // A request outside the camera's limits is moved to the nearest one: with a minimum of 20,
        // a request for 5 sets 20.
        const double value =
            std::clamp(microseconds, nodes.floatMinimum("ExposureTime"), nodes.floatMaximum("ExposureTime"));
        nodes.setFloat("ExposureTime", value);
        hardwareLogger()->trace("{}:{} Exposure time    : {}us", ZV_HERE, nodes.floatValue("ExposureTime"));
    } catch (const sdk::SdkException& error) {
        lost(error);
    }
}

// Uses the camera pointer unchecked and lets SDK errors through; both callers have already made
// sure of the camera and handle the errors.
void GenicamInterface::startGrabbing()
{
    hardwareLogger()->debug("{}:{} Start Grabbing", ZV_HERE);
    d->camera->startGrabbing();
}

// Asking for the state already held changes nothing: a repeated start is logged as an error, a
// repeated stop passes silently.
void GenicamInterface::setCapture(bool on)
{
    try {
        const bool grabbing = camera().isGrabbing();
        if (on && !grabbing) {
            startGrabbing();
        } else if (on) {
            hardwareLogger()->error("{}:{} Camera is already Grabbing. You should call this once. Check you code!",
                                    ZV_HERE);
        } else if (grabbing) {
            d->camera->stopGrabbing();
            hardwareLogger()->debug("{}:{} Stopped Grabbing", ZV_HERE);
        }
    } catch (const sdk::SdkException& error) {
        lost(error);
    }
}

PlaneData<unsigned char> GenicamInterface::latestImage()
{
    return d->imageHandler.latest();
}

// A time-out counts as a lost connection, so timeoutMs has to cover the wait for the next trigger
// edge as well as the exposure.
PlaneData<unsigned char> GenicamInterface::waitForImage(std::int64_t timeoutMs)
{
    try {
        return d->imageHandler.waitForNext(timeoutMs);
    } catch (const Disconnection&) {
        hardwareLogger()->error("{}:{} An exception occurred: {}", ZV_HERE, "no frame within the time-out");
        emit connectionLost();
        throw;
    }
}

void GenicamInterface::applyModeSettings(const CameraSettings& settings, const CameraImageFormat& format)
{
    const std::string unavailable = "Camera not available for writing settings";
    if (!d->camera)
        hardware::logAndThrow<LogicError>(ZV_HERE, unavailable);
    try {
        auto& camera = *d->camera;
        const bool wasGrabbing = camera.isGrabbing();
        // Image size and binning are locked while the camera grabs, so grabbing is halted for the
        // writes and resumed at the end only if it was running before.
        if (wasGrabbing)
            camera.stopGrabbing();
        if (camera.isGrabbing())
            hardware::logAndThrow<LogicError>(ZV_HERE, unavailable);
        auto& nodes = camera.nodeMap();
        // Binning goes first because it changes the largest width and height the camera accepts.
        nodes.setInteger("BinningHorizontal", format.binningHorizontal);
        nodes.setInteger("BinningVertical", format.binningVertical);
        nodes.setInteger("Width", format.width);
        nodes.setInteger("Height", format.height);
        nodes.setBoolean("CenterX", true);
        nodes.setBoolean("CenterY", true);
        // Settings hold seconds and setExposure() takes microseconds: 0.02 becomes 20000.
        setExposure(settings.exposure.value().count() * 1000000.0);
        setGain(settings.gain.value());
        if (wasGrabbing)
            startGrabbing();
    } catch (const sdk::SdkException& error) {
        lost(error);
    }
}

// Gives the full unbinned sensor size found by initialise(), not the window set by
// applyModeSettings().
CameraImageFormat GenicamInterface::sensorFormat() const
{
    if (!d->camera)
        hardware::logAndThrow<LogicError>(ZV_HERE, "Camera not available");
    return d->sensorFormat;
}

// Only records the number for mode(); nothing is sent to the camera and the channel is ignored.
void GenicamInterface::setMode(int mode, const FluoChannel&)
{
    d->mode = mode;
}

int GenicamInterface::mode() const
{
    return d->mode;
}

} // namespace zv::devices
