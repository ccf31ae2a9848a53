/*
 * Drives a camera through a replaceable binding and keeps a table of gain, exposure and image
 * format for each mode. configure fills the table for four modes and setFluoParameters adds
 * fluorescence; setMode then sends the chosen entry to the binding. Commands to a camera that is
 * not ready are mostly dropped silently, whereas requests for an image throw Disconnection. The
 * current gain and exposure are cached from the last values sent, not read back from the camera.
 */
#include <hardware/camera/CameraBasler.h>

#include <hardware/Disconnection.h>
#include <hardware/LogAndThrow.h>

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <map>
#include <mutex>

#include <QThread>

namespace zv::devices {

namespace {

auto hardwareLogger()
{
    return logger::getLogger("Hardware");
}

constexpr std::int64_t FRAME_TIMEOUT_MS = 5000;

// A function-local static is built on first use, so the slot can be reached from other static
// initialisers in whatever order they run.
std::mutex& creatorSlotMutex()
{
    static std::mutex mutex;
    return mutex;
}

CameraCreator& creatorSlot()
{
    static CameraCreator creator;
    return creator;
}

std::string unsupported(CameraMode mode)
{
    return "Mode " + std::to_string(static_cast<int>(mode)) + " not supported";
}

double microseconds(const CameraSettings& settings)
{
    return settings.exposure.value().count() * 1000000.0;
}

} // namespace

// Returns a copy made under the lock, so the caller can run the creator without holding the mutex,
// even while another thread replaces it.
CameraCreator cameraCreatorSlot()
{
    std::lock_guard lock(creatorSlotMutex());
    return creatorSlot();
}

void setCameraCreatorSlot(CameraCreator creator)
{
    std::lock_guard lock(creatorSlotMutex());
    creatorSlot() = std::move(creator);
}

struct CameraBasler::Private
{
    CameraDeviceEvents events;
    // Declared after events, so it is destroyed first: its creator was given a reference to
    // events.
    std::unique_ptr<IBaslerInterface> binding;
    appConfig::AcquisitionConfig config;
    std::map<CameraMode, CameraModeSettings> modes;
    double currentGain = 0.0;
    double currentExposure = 21.0;
    FluoChannel channel = FluoChannel::INVALID;

    // Throws LogicError for a mode that is not in the table, where operator[] would silently add
    // an entry.
    const CameraModeSettings& entry(CameraMode mode) const
    {
        const auto found = modes.find(mode);
        if (found == modes.end())
            hardware::logAndThrow<LogicError>(ZV_HERE, unsupported(mode));
        return found->second;
    }

    CameraModeSettings& entry(CameraMode mode)
    {
        // Reuses the lookup of the const overload. Casting const away is valid because this
        // overload is only called on a non-const object.
        return const_cast<CameraModeSettings&>(std::as_const(*this).entry(mode));
    }

    void takeCurrent(const CameraModeSettings& settings)
    {
        currentGain = settings.settings.gain.value();
        currentExposure = microseconds(settings.settings);
    }
};

CameraBasler::CameraBasler(const CameraInterfaceCreator& creator, const appConfig::AcquisitionConfig& config)
    : d(std::make_unique<Private>())
{
    d->binding = creator(d->events);
    d->config = config;
    QObject::connect(d->binding.get(), &GenericDevice::disconnected, &d->events, &DeviceEvents::disconnected);
    QObject::connect(d->binding.get(), &GenericDevice::ready, &d->events, &DeviceEvents::ready);
}

CameraBasler::~CameraBasler()
{
    hardwareLogger()->debug("{}:{} Basler camera stopping", ZV_HERE);
    d->modes.clear();
    d->binding.reset();
}

// Qt moves an object only from the thread it currently lives in, so call this from the thread that
// owns both the events and the binding.
void CameraBasler::moveToThread(QThread* thread)
{
    d->events.moveToThread(thread);
    if (d->binding)
        d->binding->moveToThread(thread);
}

IBaslerInterface& CameraBasler::binding()
{
    return *d->binding;
}

bool CameraBasler::isReady() const
{
    return d->binding->isReady();
}

CameraDeviceEvents& CameraBasler::events()
{
    return d->events;
}

ReconstructionData::CameraPixelSize CameraBasler::pixelSize() const
{
    return d->binding->pixelSize();
}

// Fills the table and applies the acquisition entry at once, without asking isReady. The first
// three modes share the unbinned hologram format, given as height before width; autofocus takes
// its format from the binding. Fluorescence is not set here, so it has no entry until another call
// adds one.
void CameraBasler::configure(const CameraSettings& whiteLight, const CameraSettings& calibration,
                             const CameraSettings& acquisition, const CameraSettings& autofocus)
{
    const CameraImageFormat hologram{1, 1, d->config.holoDimY, d->config.holoDimX};
    d->modes[CameraMode::WhiteLight] = {whiteLight, hologram};
    d->modes[CameraMode::Calibration] = {calibration, hologram};
    d->modes[CameraMode::Acquisition] = {acquisition, hologram};
    d->modes[CameraMode::HardwareAutofocus] = {autofocus, d->binding->sensorFormat()};
    d->binding->markConfigured();
    d->binding->applyModeSettings(acquisition, hologram);
    d->currentGain = acquisition.gain.value();
    d->currentExposure = microseconds(acquisition);
}

// The entry and the channel are stored even when the camera is not ready, so a later setMode finds
// them. When it is ready they are applied at once, whatever mode is active.
void CameraBasler::setFluoParameters(const FluoParameters& parameters)
{
    const CameraSettings settings(parameters.exposure(), parameters.gain());
    auto& fluorescence = d->modes[CameraMode::Fluorescence];
    fluorescence = {settings, {d->config.fluoBinningY, d->config.fluoBinningX, d->config.fluoDimY, d->config.fluoDimX}};
    d->channel = parameters.fluoChannel();
    if (isReady()) {
        d->binding->applyModeSettings(fluorescence.settings, fluorescence.format);
        d->takeCurrent(fluorescence);
    }
}

void CameraBasler::setMode(CameraMode mode)
{
    if (!isReady())
        return;
    // This runs as a posted call on the device thread, where nothing would catch a throw.
    const auto found = d->modes.find(mode);
    if (found == d->modes.end()) {
        hardwareLogger()->error("{}:{} {}", ZV_HERE, unsupported(mode));
        return;
    }
    const CameraModeSettings& entry = found->second;
    d->binding->applyModeSettings(entry.settings, entry.format);
    d->binding->setMode(static_cast<int>(mode), d->channel);
    // Comes after both binding calls, so the cache keeps its old values if one of them throws.
    d->takeCurrent(entry);
    hardwareLogger()->debug("{}:{} Set mode Modified{}. Gain: {}, Exposure: {} {}", ZV_HERE, static_cast<int>(mode),
                            d->currentGain, static_cast<std::int64_t>(d->currentExposure),
                            entry.settings.exposure.value().count());
}

// Changes the table only; the camera gets the values at the next setMode. An exposure of 20000
// microseconds is stored as 0.02 s. A mode missing from the table is added, unlike in setModeGain,
// which throws.
void CameraBasler::updateModeSettings(CameraMode mode, const double& exposureMicroseconds, double gain)
{
    auto& entry = d->modes[mode];
    entry.settings.exposure.setValue(CameraSettings::Seconds(exposureMicroseconds / 1000000.0));
    entry.settings.gain.setValue(gain);
    hardwareLogger()->debug("{}:{} Update mode exp {} gain {}, new exp {} gain {}", ZV_HERE, exposureMicroseconds, gain,
                            microseconds(entry.settings), entry.settings.gain.value());
}

bool CameraBasler::isCapturing() const
{
    if (!isReady()) {
        hardwareLogger()->warn("{}:{} Device is not ready for capturing", ZV_HERE);
        return false;
    }
    return d->binding->isGrabbing();
}

// Only Disconnection is swallowed; other exceptions from the binding reach the caller.
void CameraBasler::setCapture(bool on)
{
    if (!isReady())
        return;
    try {
        d->binding->setCapture(on);
    } catch (const Disconnection&) {
        // The life cycle reports the loss.
    }
}

double CameraBasler::currentGain() const
{
    return d->currentGain;
}

// Accepts a fraction from 0 to 1: 1.2 is sent as 1.0 with a warning. The table is left alone, so
// the next setMode brings back the gain stored for its mode.
void CameraBasler::setGain(double fraction)
{
    if (!isReady())
        return;
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (clamped != fraction)
        hardwareLogger()->warn("{}:{} Gain has been clamped from {} to {}", ZV_HERE, fraction, clamped);
    d->currentGain = clamped;
    d->binding->setGain(clamped);
}

double CameraBasler::modeGain(CameraMode mode) const
{
    return d->entry(mode).settings.gain.value();
}

void CameraBasler::setModeGain(CameraMode mode, double gain)
{
    d->entry(mode).settings.gain.setValue(gain);
}

std::pair<std::int32_t, std::int32_t> CameraBasler::modeImageSize(CameraMode mode) const
{
    const CameraImageFormat& format = d->entry(mode).format;
    return {format.height, format.width};
}

double CameraBasler::modeExposure(CameraMode mode) const
{
    return microseconds(d->entry(mode).settings);
}

// Takes microseconds and passes them on unclamped. As with setGain, the mode's table entry keeps
// its own value.
void CameraBasler::setExposure(double value)
{
    if (!isReady())
        return;
    d->binding->setExposure(value);
    d->currentExposure = value;
}

double CameraBasler::currentExposure() const
{
    return d->currentExposure;
}

PlaneData<unsigned char> CameraBasler::latestImage()
{
    if (!isReady())
        throw Disconnection(ModuleType::Camera, "not ready for the latest image");
    return d->binding->latestImage();
}

PlaneData<unsigned char> CameraBasler::waitForImage()
{
    if (!isReady())
        throw Disconnection(ModuleType::Camera, "not ready to wait for an image");
    // Checked before waiting, since without grabbing no frame would be on its way and the caller
    // could be held for the whole timeout of 5000 ms.
    if (!d->binding->isGrabbing())
        throw Disconnection(ModuleType::Camera, "not grabbing while waiting for an image");
    return d->binding->waitForImage(FRAME_TIMEOUT_MS);
}

// Height, then width, straight from the configuration, so it answers even before configure has
// filled the table, when modeImageSize would throw.
std::pair<std::int32_t, std::int32_t> CameraBasler::hologramSize() const
{
    return {d->config.holoDimY, d->config.holoDimX};
}

std::string CameraBasler::modelName() const
{
    return isReady() ? d->binding->modelName() : std::string();
}

} // namespace zv::devices
