/*
 * Turns the serial number reported by the control unit into a configured instrument and answers
 * questions about it. onConnectedToDevice stores the identity, asks the provider for the matching
 * configuration and announces the capabilities; configure then distributes the answer to the
 * devices, the calibration helper and the states. The flag m_configured ties the two together:
 * while it is set further configurations are ignored, and only the arrival of a different serial
 * number clears it. description and capabilities fetch their values from the device thread and
 * fall back to neutral ones when no answer comes.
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
#include <logging/Guard.h>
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

// Serial numbers are compared in upper case, so "ab12" and "AB12" name the same instrument. The
// lambda takes unsigned char because std::toupper has undefined behaviour for negative char
// values.
std::string upperCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// Flattens the calibration section into the settings of the laser spot search. In the two-element
// fields index 0 is X and index 1 is Y; swapping them would compile and go unnoticed. Values are
// copied as they come, without range checks.
AutofocusLaserSettings laserSettingsOf(const zv::CalibrationConfiguration& calibration)
{
    AutofocusLaserSettings settings;
    settings.nbShots = calibration.nbShots;
    settings.gaussianBlurSigmaX = calibration.gaussianBlurSigma[0];
    settings.gaussianBlurSigmaY = calibration.gaussianBlurSigma[1];
    settings.minSpotDiameter = calibration.minSpotDiameter;
    settings.minSpotIntensity = calibration.minSpotIntensity;
    settings.maxIterations = calibration.maxIterations;
    settings.minStageDisplacement = calibration.minStageDisplacement;
    settings.step = calibration.sensitivityStep;
    settings.range = calibration.sensitivityRange;
    settings.maxSpotOffsetX = calibration.maxSpotOffset[0];
    settings.maxSpotOffsetY = calibration.maxSpotOffset[1];
    settings.minDetectedSpots = calibration.minDetectedSpots;
    settings.maxAvgResidual = calibration.maxAvgResidual;
    settings.maxSensitivityVariation = calibration.maxSensitivityVariation;
    return settings;
}

// Same index convention as laserSettingsOf: element 0 goes to X, element 1 to Y.
AutofocusSensitivity sensitivityOf(const zv::CalibrationConfiguration& calibration)
{
    AutofocusSensitivity sensitivity;
    sensitivity.sensitivity = calibration.sensitivity;
    sensitivity.axisX = calibration.sensitivityAxis[0];
    sensitivity.axisY = calibration.sensitivityAxis[1];
    sensitivity.tm5X = calibration.tm5[0];
    sensitivity.tm5Y = calibration.tm5[1];
    sensitivity.tm6X = calibration.tm6[0];
    sensitivity.tm6Y = calibration.tm6[1];
    return sensitivity;
}

} // namespace

// --- Identification and configuration -------------------------------------------------------

void MorvaneImpl::onConnectedToDevice(const QString& serialNumber, bool compatible)
{
    // Runs on the device thread, where connectControlEvents sends it. The order matters: a
    // previous configuration is dropped first, then the identity is stored, then the configuration
    // is requested, and the capabilities are announced last.
    const std::string reported = serialNumber.toStdString();
    // Another instrument on the same port must not run with the optics and the calibration of the
    // one configured before it.
    if (m_configured && upperCase(reported) != m_configuredSerial) {
        devicesLog()->warn("{}:{} Instrument {} replaces {}: its configuration is requested", ZV_HERE, reported,
                           m_configuredSerial);
        // With the flag cleared, configure accepts the next configuration. For example, after
        // "AB12" was configured, a report of "ab12" keeps everything, while "CD34" ends up here.
        m_configured = false;
        // Only this object's share is released; a calibration check already queued holds its own.
        // Until configure builds a new helper, continuous holography refuses to launch the arm and
        // a calibration check is only logged.
        m_calibrationHelper.reset();
    }
    // Must be stored before the request below, because configure derives m_configuredSerial from
    // it.
    m_serialNumber = reported;
    m_compatible = compatible;
    // Without a control unit there is no model to look up, and both flags keep their previous
    // values.
    if (m_control) {
        const ZvModel model = m_control->info().model;
        m_hasHardwareAutofocus = zv::hasHardwareAutofocus(model);
        m_hasGlobalCalibrationCapabilities = zv::hasGlobalCalibrationCapabilities(model);
    }
    // An incompatible unit gets no configuration request, but its arrival is still announced
    // below.
    if (compatible) {
        loadCalibConfig(m_serialNumber);
    }
    // Converted only after the request, so the provider receives the serial number spelled as the
    // unit reported it.
    m_serialNumber = upperCase(m_serialNumber);
    // Emitted last because capabilities() reads m_compatible, which has to describe the new unit
    // by then.
    emit capabilitiesChanged(capabilities());
}

// The method is const but has to emit a signal when the request fails, hence the const_cast in the
// failure handler.
void MorvaneImpl::loadCalibConfig(const std::string& serial) const
{
    devicesLog()->info("{}:{} ZV SERIAL NUMBER: {}", ZV_HERE, serial);
    // The provider runs on the unit's reporting path: a failure of its own must reach the user as
    // a missing configuration rather than end the thread.
    logger::guard(
        "Devices", ZV_HERE, "Configuration request for " + serial + " failed",
        [&] { m_configurationProvider->configurationRequested(QString::fromStdString(serial)); },
        [&] { emit const_cast<MorvaneImpl*>(this)->configurationError(ConfigurationMissing(upperCase(serial))); });
}

void MorvaneImpl::onConfigurationNotFound()
{
    // The stored serial number belongs to the device thread.
    d->runOnDeviceThread([this] { emit configurationError(ConfigurationMissing(m_serialNumber)); });
}

// Applies the first configuration that arrives and ignores later ones until onConnectedToDevice
// clears m_configured. Devices that are absent are skipped, and the configuration still counts as
// applied; without a camera no calibration helper is built and the calibration states are not set
// up.
void MorvaneImpl::configure(const zv::Configuration& configuration)
{
    if (m_configured) {
        return;
    }
    const std::string signatureState = configuration.signature.valid ? "valid" : "not valid";
    if (configuration.signature.valid) {
        devicesLog()->info("{}:{} Config signature {} is {}", ZV_HERE, configuration.signature.value, signatureState);
    } else {
        // Applied all the same (field service relies on it), but never silently.
        devicesLog()->warn("{}:{} Config signature {} is {}", ZV_HERE, configuration.signature.value, signatureState);
        emit info().unsignedConfigFile();
    }

    try {
        d->catcher.run([this, &configuration] {
            m_config = configuration;
            // The centre's Y comes before its X in this initialiser, so the order must be kept.
            m_fourierFilter = {m_config.fourierFilterCY, m_config.fourierFilterCX, m_config.fourierFilterR};
            d->laserSettings = laserSettingsOf(m_config.calibration);
            d->sensitivity = sensitivityOf(m_config.calibration);
            // The reference starts equal to the configured sensitivity, so a later value can be
            // compared with the one from the configuration.
            d->sensitivityReference = d->sensitivity;
            if (m_control) {
                m_control->applyConfiguration(m_config);
            }
            if (d->stage) {
                d->stage->setConfiguration(StageConfiguration::of(m_config));
            }
            if (m_camera) {
                // The four settings are told apart by position alone: white light, calibration,
                // acquisition, autofocus. Exchanging two of them would go unnoticed by the
                // compiler.
                m_camera->configure(CameraSettings::fromConfiguration(m_config.whiteLightSettings),
                                    CameraSettings::fromConfiguration(m_config.calibrationSettings),
                                    CameraSettings::fromConfiguration(m_config.acquisitionSettings),
                                    CameraSettings::fromConfiguration(m_config.autofocusSettings));
                // Converts the duration of one turn in milliseconds into turns per second: 400 ms
                // gives 1000 / 400 = 2.5. The duration must not be zero. The continuous hologram
                // state reads this speed back from the helper.
                const double armFullSpeed = 1000.0 / static_cast<double>(d->armTurnTimeMsec);
                // The helper gets plain pointers to the camera and the control unit, so this
                // object remains their owner.
                m_calibrationHelper = std::make_shared<CalibrationHelper>(m_camera.get(), m_control.get(), m_config,
                                                                          d->abortRequested, d->analyser, armFullSpeed);
                // Autofocus stays None unless it is enabled. When it is, the model decides:
                // Hardware if m_hasHardwareAutofocus was set during identification, otherwise
                // Software. The identity therefore has to be known before the configuration is
                // applied.
                AutofocusType type = AutofocusType::None;
                if (d->autofocusEnabled) {
                    type = m_hasHardwareAutofocus ? AutofocusType::Hardware : AutofocusType::Software;
                }
                // Autofocus and the three calibration states must all receive the same new helper;
                // one left out would go on with the helper of an earlier configuration or with
                // none.
                d->initializeAutofocus(m_calibrationHelper, static_cast<int>(type));
                d->fullCalibration->setupSubStates(m_calibrationHelper);
                d->calibrationChecking->setupSubStates(m_calibrationHelper);
                d->calibrationFromExisting->setupSubStates(m_calibrationHelper);
                // This branch only logs. The settings themselves were stored above, whatever the
                // kind of autofocus.
                if (m_hasHardwareAutofocus) {
                    const AutofocusLaserSettings& laser = d->laserSettings;
                    devicesLog()->info("{}:{} Device with HW Autofocus detected.", ZV_HERE);
                    devicesLog()->info(
                        "{}:{} Spot Detection: nbShots={}, gaussianBlurSigma=({},{}), minSpotDiameter={}, "
                        "minSpotIntensity={}",
                        ZV_HERE, laser.nbShots, laser.gaussianBlurSigmaX, laser.gaussianBlurSigmaY,
                        laser.minSpotDiameter, laser.minSpotIntensity);
                    devicesLog()->info("{}:{} Focus Finder: maxIterations={}, minStageDisplacement={}", ZV_HERE,
                                       laser.maxIterations, laser.minStageDisplacement);
                }
            }
            // m_serialNumber may still be spelled as reported, so it is converted here to match
            // the upper-case comparison in onConnectedToDevice.
            m_configuredSerial = upperCase(m_serialNumber);
            // Set last: an exception in any step above leaves the flag false, so the next
            // configuration is not turned away.
            m_configured = true;
        });
    } catch (const std::exception& error) {
        // A slot lets nothing escape: the configuration stays unapplied and the next one is tried.
        d->reportUnexpected(error.what());
    }
}

// Asks the device thread and waits for its answer. A caller gets the same neutral description,
// with empty names, a zero version and revision 0, whether there is no control unit or no answer
// in time.
zv::MicroscopeDescription MorvaneImpl::description()
{
    return askDeviceThread<zv::MicroscopeDescription>(
        [this] {
            if (!m_control) {
                return zv::MicroscopeDescription("", "", zv::VersionNumber(0, 0, 0, 0).str(true), 0);
            }
            // One copy is taken so that the four fields below describe the same state of the unit.
            const ZVControlInfo unit = m_control->info();
            return zv::MicroscopeDescription(unit.modelId, unit.serialNumber, unit.firmwareVersion.str(true),
                                             unit.electronicsRevision);
        },
        zv::MicroscopeDescription("", "", zv::VersionNumber(0, 0, 0, 0).str(true), 0), "the description");
}

// Falls back at three levels: when the unit is incompatible, absent or not ready, when reading the
// devices fails, and when the device thread does not answer in time. The first two run on the
// device thread and can report the real compatibility; the last cannot read it and reports false.
zv::devices::CapabilitiesDescription MorvaneImpl::capabilities()
{
    const auto fallbackOf = [](bool compatible) {
        return CapabilitiesDescription("none", compatible, false, false, {}, "", false);
    };
    return askDeviceThread<CapabilitiesDescription>(
        [this, fallbackOf] {
            const CapabilitiesDescription fallback = fallbackOf(m_compatible);
            if (!m_compatible || !m_control || !m_control->isReady()) {
                return fallback;
            }
            return d->catcher.run<CapabilitiesDescription>(
                [this] {
                    // The fluorescence module is optional. Without one the result still describes
                    // the microscope, with no module connected, an empty selection and an empty
                    // list.
                    bool fluoConnected = false;
                    std::string selected;
                    std::vector<FluoModuleConfiguration> available;
                    if (m_fluo) {
                        fluoConnected = m_fluo->isReady();
                        selected = m_fluo->configurationName();
                        // The configurations are listed even when the module is present but not
                        // ready.
                        for (const auto& [name, channels] : m_fluo->availableConfigurations()) {
                            available.emplace_back(name, channels);
                        }
                    }
                    // Readiness of the control unit was tested before this point, so only the
                    // camera is left to decide whether the microscope counts as connected.
                    const bool microscopeConnected = m_camera && m_camera->isReady();
                    const bool stageConnected = d->stage && d->stage->isReady();
                    return CapabilitiesDescription(
                        m_control->info().modelId, m_compatible, microscopeConnected, fluoConnected,
                        CapabilitiesDescription::AvailableFluoModuleConfigurations(available), selected,
                        stageConnected);
                },
                fallback);
        },
        fallbackOf(false), "the capabilities");
}

} // namespace zv::devices
