/*
 * Answers questions about the optics, gains and exposures, and passes changed settings to the
 * hardware. Constants are read straight from the configuration or from members. Requests that
 * touch the camera or set up the fluo module run as functors on the device thread, through
 * askDeviceThread when an answer is needed and through runOnDeviceThread when not. Those functors
 * test the device pointer themselves, so a missing device gives a neutral value such as 0.0 or
 * false.
 */
#include "devices/impls/MorvaneImpl.h"

#include "DevicesLog.h"
#include "MorvaneImplDeviceThread.h"
#include "devices/ConfigurationProvider.h"
#include "devices/DevicesMetaTypes.h"
#include "devices/LogAndThrow.h"
#include "devices/UserErrors.h"
#include "devices/impls/CalibrationHelper.h"
#include "devices/support/CalibrationsManager.h"
#include "impls/Morvane_P.h"
#include "devices/state/FluoContinuous.h"
#include "devices/state/FluoOne.h"
#include "devices/state/HoloContinuous.h"
#include "devices/state/WhiteLight.h"
#include "devices/state/calibration/CalibrationCheckingState.h"
#include "devices/state/calibration/CalibrationFromExisting.h"
#include "devices/state/calibration/FullCalibrationState.h"
#include "devices/utils/MorvaneDatabase.h"

#include <hardware/DeviceEvents.h>
#include <hardware/camera/CameraErrors.h>
#include <hardware/control/IControlFluo.h>
#include <hardware/control/IControlLaser.h>
#include <hardware/control/IControlRotatingArm.h>
#include <hardware/factory/DeviceFactories.h>
#include <hardware/stage/StageConfiguration.h>

#include <definitions/CameraSettings.h>
#include <definitions/sarnik/appsettings.h>
#include <foundation/DateTime.h>
#include <foundation/ThreadUtils.h>
#include <logging/LogAndThrow.h>
#include <logging/Logger.h>
#include <zvtools/Events.h>
#include <zvtools/Exception.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <optional>
#include <mutex>

namespace zv::devices {

namespace {

using namespace std::chrono_literals;

} // namespace

// --- Optical constants and settings --------------------------------------------------------

bool MorvaneImpl::hasFluo() const
{
    // An absent module and one that does not report ready give the same answer, so callers cannot
    // tell the two apart here.
    return m_fluo && m_fluo->isReady();
}

const std::array<double, 3>& MorvaneImpl::bandPass() const
{
    // The result is a reference, so the case without a helper needs a member to refer to; a local
    // array would dangle once the call returns.
    if (!m_calibrationHelper) {
        return m_noBandPass;
    }
    return m_calibrationHelper->bandPass();
}

const std::array<double, 3>& MorvaneImpl::fourierFilter() const
{
    return m_fourierFilter;
}

const double& MorvaneImpl::fourierFilterApod() const
{
    // The reference points into m_config: a caller that keeps it sees later changes of the
    // configuration and must copy the value to hold it fixed.
    return m_config.fourierFilterApod;
}

const double& MorvaneImpl::waveLength() const
{
    return m_config.waveLength;
}

std::array<double, 2> MorvaneImpl::cameraPixelSize()
{
    return askDeviceThread<std::array<double, 2>>(
        [this]() -> std::array<double, 2> {
            // Tested inside the functor, next to the use, so that it judges the pointer as it is
            // when the work runs and not when it was asked for.
            if (!m_camera) {
                return {0.0, 0.0};
            }
            const auto size = m_camera->pixelSize();
            // Width comes first, then height, as bare counts in the unit that pixelSize() uses.
            return {size.width().value().count(), size.height().value().count()};
        },
        {0.0, 0.0}, "the camera pixel size");
}

const double& MorvaneImpl::magnification() const
{
    return m_config.magnification;
}

calibration::CalibId MorvaneImpl::latestCalibrationId()
{
    // The helper's store keeps the identifiers; none is known before the first configuration.
    return askDeviceThread<calibration::CalibId>(
        [this] {
            return m_calibrationHelper ? m_calibrationHelper->calibrations().currentCalibId() : calibration::CalibId();
        },
        calibration::CalibId(), "the latest calibration identifier");
}

double MorvaneImpl::getWLGain() const
{
    return askDeviceThread<double>(
        [this] {
            // The caller gets 0.0 both here and for a real gain of zero; the log line is what
            // tells the two apart.
            if (!m_camera) {
                devicesLog()->error("{}:{} Camera not available.", ZV_HERE);
                return 0.0;
            }
            return m_camera->modeGain(CameraMode::WhiteLight);
        },
        0.0, "the white-light gain");
}

// Also leaves the camera in white-light mode, whatever mode it was in before. Called from another
// thread while the device thread runs, it returns before the gain is set, and without a camera the
// request is dropped silently.
void MorvaneImpl::updateAndSetWLGain(double gain)
{
    d->runOnDeviceThread([this, gain] {
        if (!m_camera) {
            return;
        }
        m_camera->setModeGain(CameraMode::WhiteLight, gain);
        // The mode's settings reach the camera when the mode is set.
        m_camera->setMode(CameraMode::WhiteLight);
    });
}

std::array<zv::Vec2D, 2> MorvaneImpl::gridscanMotionVectors()
{
    return {m_config.gsXMotion, m_config.gsYMotion};
}

bool MorvaneImpl::autofocusEnabled() const
{
    return d->autofocusEnabled;
}

bool MorvaneImpl::hasHardwareAutofocus() const
{
    // The hardware flag alone is not enough: autofocusEnabled is worked out in the constructor of
    // Morvane_P, from the presence of a CUDA device and from the configuration.
    return m_hasHardwareAutofocus && autofocusEnabled();
}

bool MorvaneImpl::hasGlobalCalibrationCapabilities() const
{
    return m_hasGlobalCalibrationCapabilities;
}

AutofocusLaserSettings MorvaneImpl::hwafSettings()
{
    // Copied on the device thread and returned by value, so the caller holds a snapshot that later
    // changes do not reach.
    return askDeviceThread<AutofocusLaserSettings>([this] { return d->laserSettings; }, AutofocusLaserSettings(),
                                                   "the autofocus settings");
}

AutofocusSensitivity MorvaneImpl::hwafSensitivity()
{
    return askDeviceThread<AutofocusSensitivity>([this] { return d->sensitivity; }, AutofocusSensitivity(),
                                                 "the autofocus sensitivity");
}

std::chrono::duration<double, std::micro> MorvaneImpl::getHwafExposure()
{
    const double microseconds = askDeviceThread<double>(
        [this] {
            if (!m_camera) {
                devicesLog()->error("{}:{} Camera not available.", ZV_HERE);
                return 0.0;
            }
            return m_camera->modeExposure(CameraMode::HardwareAutofocus);
        },
        0.0, "the autofocus exposure");
    // The camera's bare number is taken as microseconds: 1500.0 becomes 1.5 ms. Without a camera
    // the duration is zero.
    return std::chrono::duration<double, std::micro>(microseconds);
}

QFuture<void> MorvaneImpl::calibrationFuture()
{
    // Without a helper the caller gets Qt's default future, which is empty and already cancelled,
    // so waiting on it does not block.
    return m_calibrationHelper ? m_calibrationHelper->calibrationFutureInterface()->future() : QFuture<void>();
}

void MorvaneImpl::resetCalibrationFuture()
{
    // The calibration helper and its futures belong to the device thread: replaced there, the
    // caller waiting, so that the future it reads next is the new one.
    askDeviceThread<bool>(
        [this] {
            if (m_calibrationHelper)
                m_calibrationHelper->resetCalibrationFuture();
            // The value says nothing to the caller; it gives askDeviceThread a result to hand
            // back, and with it the wait that this method relies on.
            return true;
        },
        false, "the calibration future's reset");
}

QFuture<void> MorvaneImpl::calibrationCheckFuture()
{
    return m_calibrationHelper ? m_calibrationHelper->calibrationCheckFutureInterface()->future() : QFuture<void>();
}

void MorvaneImpl::resetCalibrationCheckFuture()
{
    // Goes through the device thread for the same reason as resetCalibrationFuture; fetch
    // calibrationCheckFuture again afterwards, as a future taken earlier belongs to the previous
    // check.
    askDeviceThread<bool>(
        [this] {
            if (m_calibrationHelper)
                m_calibrationHelper->resetCalibrationCheckFuture();
            return true;
        },
        false, "the calibration check future's reset");
}

std::chrono::duration<double> MorvaneImpl::minimalHoloshotDuration()
{
    // Dividing by 1000.0 keeps the fraction: an arm turn of 1500 ms gives 1.5 s.
    return std::chrono::duration<double>(static_cast<double>(d->armTurnTimeMsec) / 1000.0);
}

bool MorvaneImpl::setFluoParameters(const zv::FluoParameters& fluoParams)
{
    // Tested twice: here a missing module is a misuse by the caller and throws at once, while the
    // test in the functor covers a module released before the work runs and gives false.
    if (!m_fluo) {
        logAndThrow<zv::LogicError>(ZV_HERE, "Fluo module not connected.");
    }
    // The exposure arrives in seconds: 0.05 s becomes 50 ms.
    const double exposureMs = fluoParams.exposure().value().count() * 1000.0;
    devicesLog()->debug("{}:{} ch:{} exp:{} int:{} gain:{}", ZV_HERE, fluoParams.channel().value(), exposureMs,
                        fluoParams.intensity().value(), fluoParams.gain().value());
    // The period leaves at least 1 ms after the exposure and is never below 20 ms: 5 ms of
    // exposure gives 20 ms, 50 ms gives 51 ms.
    const double periodMs = std::max(exposureMs + 1.0, 20.0);
    // The unit takes whole milliseconds, sent in microseconds.
    const auto periodUs = static_cast<std::int64_t>(periodMs) * 1000;
    // Fractions of a millisecond are cut off, as for the period: 50.6 ms gives an exposure of
    // 50000 and, from 51.6 ms, a period of 51000, so the gap of 1 ms survives.
    const auto exposureUs = static_cast<std::int64_t>(exposureMs) * 1000;
    return askDeviceThread<bool>(
        [this, fluoParams, periodUs, exposureUs] {
            // The catcher stops the error of a device lost midway; steps already taken, such as
            // the selection of the channel, are not undone.
            return d->catcher.run<bool>(
                [this, &fluoParams, periodUs, exposureUs] {
                    if (!m_fluo) {
                        return false;
                    }
                    m_fluo->select(fluoParams);
                    // The control unit and the camera are optional here: the result is true once
                    // the module has taken the parameters, even if neither of the other two
                    // exists.
                    if (m_control) {
                        m_control->fluo().setFluoTrigger(periodUs, exposureUs);
                    }
                    if (m_camera) {
                        m_camera->setFluoParameters(fluoParams);
                    }
                    return true;
                },
                false);
        },
        false, "the fluorescence parameters");
}

bool MorvaneImpl::setFluoFilterConfiguration(const std::string& channels)
{
    return askDeviceThread<bool>(
        [this, channels] {
            // Unlike setFluoParameters, a missing module does not throw here: it is logged and
            // answered with false.
            if (!m_fluo) {
                devicesLog()->error("{}:{} No fluo module for the filter configuration {}", ZV_HERE, channels);
                return false;
            }
            return m_fluo->setConfiguration(channels, true);
        },
        false, "the filter configuration");
}

} // namespace zv::devices
