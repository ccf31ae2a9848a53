#include "hardware/testing/CameraStub.h"

#include <hardware/Disconnection.h>
#include <hardware/LogAndThrow.h>

#include <logging/Logger.h>

#include <zvtools/Exception.h>

#include <algorithm>

namespace zv::devices::testing {

namespace {

double microseconds(const CameraSettings& settings)
{
    return settings.exposure.value().count() * 1000000.0;
}

} // namespace

const CameraStub::Entry& CameraStub::entry(CameraMode mode) const
{
    const auto found = modes.find(mode);
    if (found == modes.end())
        hardware::logAndThrow<LogicError>(ZV_HERE, "Mode " + std::to_string(static_cast<int>(mode)) + " not supported");
    return found->second;
}

void CameraStub::configure(const CameraSettings& whiteLight, const CameraSettings& calibration,
                           const CameraSettings& acquisition, const CameraSettings& autofocus)
{
    modes[CameraMode::WhiteLight] = {whiteLight, hologram};
    modes[CameraMode::Calibration] = {calibration, hologram};
    modes[CameraMode::Acquisition] = {acquisition, hologram};
    modes[CameraMode::HardwareAutofocus] = {autofocus, sensor};
    gain = acquisition.gain.value();
    exposure = microseconds(acquisition);
}

void CameraStub::setFluoParameters(const FluoParameters& parameters)
{
    auto& entry = modes[CameraMode::Fluorescence];
    entry = {CameraSettings(parameters.exposure(), parameters.gain()), fluorescence};
    channel = parameters.fluoChannel();
    if (ready) {
        gain = entry.settings.gain.value();
        exposure = microseconds(entry.settings);
    }
}

void CameraStub::setMode(CameraMode next)
{
    if (!ready)
        return;
    const auto found = modes.find(next);
    if (found == modes.end())
        return;
    mode = next;
    gain = found->second.settings.gain.value();
    exposure = microseconds(found->second.settings);
}

void CameraStub::updateModeSettings(CameraMode which, const double& exposureMicroseconds, double value)
{
    auto& entry = modes[which];
    entry.settings.exposure.setValue(CameraSettings::Seconds(exposureMicroseconds / 1000000.0));
    entry.settings.gain.setValue(value);
}

void CameraStub::setCapture(bool on)
{
    if (ready)
        capturing = on;
}

void CameraStub::setGain(double fraction)
{
    if (ready)
        gain = std::clamp(fraction, 0.0, 1.0);
}

double CameraStub::modeGain(CameraMode mode) const
{
    return entry(mode).settings.gain.value();
}

void CameraStub::setModeGain(CameraMode which, double value)
{
    const_cast<Entry&>(entry(which)).settings.gain.setValue(value);
}

std::pair<std::int32_t, std::int32_t> CameraStub::modeImageSize(CameraMode mode) const
{
    return entry(mode).size;
}

double CameraStub::modeExposure(CameraMode mode) const
{
    return microseconds(entry(mode).settings);
}

void CameraStub::setExposure(double microseconds)
{
    if (ready)
        exposure = microseconds;
}

PlaneData<unsigned char> CameraStub::frame() const
{
    if (image.elementCount() > 0)
        return image;
    const auto found = modes.find(mode);
    const auto size = found == modes.end() ? hologram : found->second.size;
    return PlaneData<unsigned char>(size.first, size.second);
}

PlaneData<unsigned char> CameraStub::latestImage()
{
    if (!ready)
        throw Disconnection(ModuleType::Camera, "not ready for the latest image");
    return frame();
}

PlaneData<unsigned char> CameraStub::waitForImage()
{
    if (!ready)
        throw Disconnection(ModuleType::Camera, "not ready to wait for an image");
    if (!capturing)
        throw Disconnection(ModuleType::Camera, "not grabbing while waiting for an image");
    return frame();
}

} // namespace zv::devices::testing
