#include "focus/DefineFocusHelper_P.h"

#include "CompressedDiagnostic.h"

#include <acquisition/Api.h>
#include <acquisition/FocusMap.h>
#include <acquisition/FreeNavigation.h>
#include <acquisition/interpolation/Interpolators.h>
#include <acquisition/StageWrapper.h>
#include <acquisition/acquisition_utils.h>
#include <acquisition/state/AcquisitionState.h>
#include <acquisition/state/HardwareAutofocusShotState.h>
#include <acquisition/state/HardwareAutofocusState.h>
#include <acquisition/state/SensitivityCalibrationState.h>
#include <acquisition/state/WhiteLightState.h>

#include <definitions/ZvModel.h>
#include <definitions/acquisition/BoundingBox.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateFeatures.h>
#include <framestore/processing/LaserSpotDetection.h>
#include <framestore/serialization/Serializer.h>
#include <logging/Logger.h>
#include <planedata/PlaneData.h>
#include <zvtools/Exception.h>
#include <zvtools/TState.h>

#include <QFuture>
#include <QObject>

#include <fmt/format.h>

#include <cmath>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

namespace zv::acquisition {

namespace {

auto log()
{
    return logger::getLogger("Acquisition");
}

const Location noLocation(WellAddress(std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), ""), Position(),
                          0, "location", "Location");

bool isNoLocation(const Location& location)
{
    return location.well().x().value() == std::numeric_limits<int>::max()
           && location.well().y().value() == std::numeric_limits<int>::max();
}

} // namespace

std::string focusEntryText(const std::string& wellName, double zMetres)
{
    std::ostringstream text;
    text << '"' << wellName << "\":" << std::round(zMetres * 1e6 * 10.0) / 10.0;
    return text.str();
}

DefineFocusHelper_P::DefineFocusHelper_P(Api& api, std::unique_ptr<WellPlate>& wellplate, StageWrapper& stage,
                                         FreeNavigation& freeNavigation, bool saveAutofocusImages, DefineFocusHelper* q)
    : acquisitionApi(api), stage(stage), wellplate(wellplate), freeNavigation(freeNavigation),
      currentLocation(noLocation), maxDz(-std::numeric_limits<double>::infinity()),
      saveAutofocusImages(saveAutofocusImages), q(q)
{
    QObject::connect(acquisitionApi.sensitivityCalibrationState(), &SensitivityCalibrationState::success, q,
                     [this] { sensitivityCalibrated = true; });
}

DefineFocusHelper_P::~DefineFocusHelper_P() = default;

std::shared_ptr<diagnostics::Context> DefineFocusHelper_P::diagnosticsContext() const
{
    if (pattern && pattern->context())
        return pattern->context();
    return diagnostics::globalContext();
}

void DefineFocusHelper_P::loadWellplate(std::unique_ptr<WellPlate>&& plate)
{
    if (refusedWhileWaiting("loadWellplate"))
        return;
    wellplate = std::move(plate);
    acquisitionApi.setWellplate(wellplate.get());
    log()->info("{}:{} New wellplate loaded: {}", ZV_HERE, wellplate ? wellplate->str() : std::string("none"));
    pattern = std::make_unique<DefineFocusPattern>();
}

void DefineFocusHelper_P::resetWellplate()
{
    acquisitionApi.setWellplate(nullptr);
    wellplate.reset();
    pattern.reset();
    currentLocation = noLocation;
    maxDz = -std::numeric_limits<double>::infinity();
    interpolator.reset();
    done = false;
    sensitivityCalibrated = false;
}

void DefineFocusHelper_P::unloadWellplate()
{
    if (refusedWhileWaiting("unloadWellplate"))
        return;
    resetWellplate();
    freeNavigation.resetFreeNavigationLocations();
}

void DefineFocusHelper_P::setParametrizedAreas(const ParametrizedAreaList& newAreas)
{
    if (refusedWhileWaiting("setParametrizedAreas"))
        return;
    if (!wellplate) {
        log()->error("{}:{} wellplateLoaded() was never called", ZV_HERE);
        return;
    }
    currentLocation = noLocation;
    setupWellplateFitter(newAreas);
}

void DefineFocusHelper_P::setupWellplateFitter(const ParametrizedAreaList& newAreas)
{
    areas = ParametrizedAreaList();
    plan = AcquisitionPlan();
    interpolator.reset();
    done = false;
    sensitivityCalibrated = false;
    if (!pattern)
        pattern = std::make_unique<DefineFocusPattern>();
    const stage::WellplateFeatures& features =
        stage::WellplateFeatures::load(*wellplate, zv::modelFromId(acquisitionApi.description().model().value()));
    pattern->generateFocusPattern(newAreas, freeNavigation.freeNavigationLocations(), *wellplate,
                                  static_cast<unsigned>(std::max(0, features.maxFocusStep().value())));
    areas = newAreas;
    plan = planAreas(areas);
    nextFocus = 0;
    moveToNextFocus();
}

void DefineFocusHelper_P::resetParametrizedAreas()
{
    if (refusedWhileWaiting("resetParametrizedAreas"))
        return;
    areas = ParametrizedAreaList();
    plan = AcquisitionPlan();
    if (pattern)
        pattern->reset();
}

void DefineFocusHelper_P::moveToNextFocus()
{
    const LocationList empty;
    const LocationList& points = pattern ? pattern->focusPoints() : empty;
    if (nextFocus < points.size()) {
        const Location& next = points[nextFocus];
        log()->info("{}:{} Next focus y {}", ZV_HERE, next.str());
        ++nextFocus;
        moveToLocation(next);
        return;
    }
    if (!pattern || pattern->controlPoints().empty())
        logAndThrow<RuntimeError>(ZV_HERE, "Cannot setup an interpolation model, no control points");
    try {
        interpolator = createInterpolator(pattern->controlPoints());
    } catch (const std::exception&) {
        log()->error("{}:{} Could not set up an interpolation model. Some focus point must have failed.", ZV_HERE);
    }
    done = true;
}

bool DefineFocusHelper_P::moveToLocation(const Location& location)
{
    const auto spots = freeNavigation.freeNavigationLocations();
    auto spot = spots.begin();
    for (; spot != spots.end(); ++spot)
        if (spot->first.well().x().value() == location.well().x().value()
            && spot->first.well().y().value() == location.well().y().value()
            && spot->first.numberWithinWell().value() == location.numberWithinWell().value())
            break;
    currentLocation = spot != spots.end() ? spot->first : location;
    // A model that does not reach the well would send the stage to a height of 0.
    if (interpolator && interpolator->covers(location.well()))
        return stage.moveToLocation(currentLocation,
                                    DistanceMicrometres(Distance(interpolator->focusFor(location.well()).z)));
    if (spot != spots.end())
        return stage.moveToLocation(currentLocation, DistanceMicrometres(spot->second.zFocus));
    if (std::isinf(maxDz))
        return stage.moveToLocation(currentLocation);
    const double z = stage.convertToAbsolutePosition(currentLocation).coord(Axis::Z).count() + maxDz / 1e6;
    return stage.moveToLocation(currentLocation, DistanceMicrometres(Distance(z)));
}

Position DefineFocusHelper_P::theoreticalPosition(Location location)
{
    location.centerOffset().setAxis(Axis::Z, Distance(0.0));
    return stage.convertToAbsolutePosition(location);
}

bool DefineFocusHelper_P::moveZFocus(double zMicrometres)
{
    if (isNoLocation(currentLocation))
        return false;
    const double stageZ = stage.position().coord(Axis::Z).count();
    stage.moveAxisAbsolute(Axis::Z, Distance(zMicrometres / 1e6));
    Position& offset = currentLocation.centerOffset();
    offset.setAxis(Axis::Z, Distance(offset.coord(Axis::Z).count() + (zMicrometres / 1e6 - stageZ)));
    return true;
}

bool DefineFocusHelper_P::moveToGridscan(unsigned gridscanSize, unsigned gridscanIndex)
{
    if (isNoLocation(currentLocation))
        return false;
    return stage.moveToGridscan(
        currentLocation, gridscanSize, gridscanIndex,
        acquisitionApi.acquiringState()->localTranslationVectors(acquisitionApi.gridscanOverlap()));
}

std::size_t DefineFocusHelper_P::totalLocationsToDo() const
{
    return pattern ? pattern->focusPoints().size() : 0;
}

void DefineFocusHelper_P::setFocus()
{
    if (refusedWhileWaiting("setFocus"))
        return;
    if (!wellplate) {
        const std::string message = "wellplateLoaded() was never called";
        log()->error("{}:{} {}", ZV_HERE, message);
        emit q->focusDefined(DefineFocusHelper::LogicError, message, currentLocation);
        return;
    }
    if (!pattern)
        pattern = std::make_unique<DefineFocusPattern>();
    const Busy busy(waits);
    const Position stagePosition = stage.position();
    const double z = stagePosition.coord(Axis::Z).count();
    const double dz = (z - theoreticalPosition(currentLocation).coord(Axis::Z).count()) * 1e6;
    if (dz > maxDz)
        maxDz = dz;
    if (const auto context = diagnosticsContext())
        context->addDiagnostic(__FILE__, __LINE__, "set_control_point",
                               currentLocation.well().str() + " = " + stagePosition.str());

    DefineFocusHelper::ErrorCode code = DefineFocusHelper::Success;
    std::string message;
    const auto deviceLost = [&](WaitEnd end) {
        if (end == WaitEnd::Idle)
            return false;
        const std::string text = end == WaitEnd::DeviceLost ? "Device lost while defining focus"
                                                            : "The microscope did not answer while defining focus";
        log()->error("{}:{} {}", ZV_HERE, text);
        emit q->focusDefined(DefineFocusHelper::LogicError, text, currentLocation);
        return true;
    };

    if (!acquisitionApi.hasHardwareAutofocus()) {
        const FocusInfo info{z, std::nullopt};
        log()->info("{}:{} Focus for {} is at {}", ZV_HERE, currentLocation.str(), str(info));
        pattern->setFocusFor(currentLocation, info);
    } else {
        if (acquisitionApi.whiteLightState()->active()) {
            if (deviceLost(reachIdle([this] { acquisitionApi.stopWhiteLight(); })))
                return;
        } else if (!acquisitionApi.idleState()->active()) {
            log()->debug("{}:{} Waiting to enter idle state...", ZV_HERE);
            if (deviceLost(reachIdle({})))
                return;
        }

        bool spotFound = false;
        const QMetaObject::Connection image = QObject::connect(
            acquisitionApi.hardwareAutofocusShotState(), &HardwareAutofocusShotState::hardwareAutofocusImage, q,
            [&](const framedata::HardwareAutofocus& frame) {
                if (saveAutofocusImages)
                    pattern->setAFImageFor(currentLocation, frame);
                const devices::AutofocusLaserSettings settings = acquisitionApi.hwafSettings();
                std::optional<framedata::SpotCenter> spot;
                try {
                    spot =
                        framedata::detectLaserSpot(frame, {settings.gaussianBlurSigmaX, settings.gaussianBlurSigmaY},
                                                   settings.minSpotDiameter, settings.minSpotIntensity, nullptr, false);
                } catch (const std::exception& e) {
                    log()->error("{}:{} Laser spot detection failed: {}", ZV_HERE, e.what());
                }
                spotFound = spot.has_value();
                FocusInfo info{z, std::nullopt};
                if (spot)
                    info.spotCenter = std::make_pair(spot->x, spot->y);
                const std::string well = currentLocation.well().wellName();
                log()->info("{}:{} Got a HWAF reference for well {}", ZV_HERE, well);
                if (!spot) {
                    message = "No spot detected during rough focus for well " + well;
                    log()->error("{}:{} {}", ZV_HERE, message);
                }
                log()->info("{}:{} Focus for {} is at {}", ZV_HERE, currentLocation.str(), str(info));
                pattern->setFocusFor(currentLocation, info);
            },
            Qt::SingleShotConnection);
        const WaitEnd shot = askAndFollow(*acquisitionApi.hardwareAutofocusShotState(),
                                          [this] { acquisitionApi.takeHardwareAutofocusShot(); });
        QObject::disconnect(image);
        if (deviceLost(shot))
            return;
        // A shot that brought no image: its own reason, when it knows one (the microscope did
        // not answer).
        if (const std::string& failure = acquisitionApi.hardwareAutofocusShotState()->failure();
            !spotFound && message.empty() && !failure.empty()) {
            message = failure;
            log()->error("{}:{} {}", ZV_HERE, message);
        }
        code = spotFound ? DefineFocusHelper::Success : DefineFocusHelper::SpotNotDetected;

        if (spotFound && !sensitivityCalibrated) {
            emit q->sensitivityCalibrationStarted();
            QMetaObject::Connection images;
            if (saveAutofocusImages)
                images = QObject::connect(
                    acquisitionApi.sensitivityCalibrationState(), &SensitivityCalibrationState::newImage, q,
                    [this](const DistanceMicrometres& dzImage, const PlaneData<unsigned char>& plane) {
                        dumpSensitivityImage(dzImage.count(), plane);
                    });
            const WaitEnd calibration = askAndFollow(*acquisitionApi.sensitivityCalibrationState(),
                                                     [this] { acquisitionApi.calibrateSensitivity(); });
            QObject::disconnect(images);
            // The calibration's own failure, when it knows one (the microscope did not answer).
            const std::string failure =
                sensitivityCalibrated ? std::string() : acquisitionApi.sensitivityCalibrationState()->failure();
            if (!failure.empty())
                log()->error("{}:{} {}", ZV_HERE, failure);
            emit q->sensitivityCalibrationFinished(sensitivityCalibrated, QString::fromStdString(failure));
            if (deviceLost(calibration))
                return;
        }
    }
    emit q->focusDefined(code, message, currentLocation);
    moveToNextFocus();
}

InterpolationReport DefineFocusHelper_P::validateFocusLocations(const LocationList& addedLocations,
                                                                const LocationList& removedLocations) const
{
    if (!interpolator)
        logAndThrow<RuntimeError>(ZV_HERE, "Missing interpolator");
    auto controlPoints = pattern ? pattern->controlPoints() : DefineFocusPattern::ControlPointMap();
    for (const Location& removed : removedLocations)
        controlPoints.erase(removed.well());
    std::set<WellAddress> wells;
    for (const auto& [well, info] : controlPoints)
        wells.insert(well);
    for (const Location& added : addedLocations)
        wells.insert(added.well());
    const BoundingBoxValidation validation(areas, wells);
    return {validation.missingCols(), validation.missingRows()};
}

void DefineFocusHelper_P::updateFocusLocations(const LocationList& addedLocations, const LocationList& removedLocations)
{
    if (refusedWhileWaiting("updateFocusLocations"))
        return;
    const InterpolationReport report = validateFocusLocations(addedLocations, removedLocations);
    if (!report.missingCols.empty() || !report.missingRows.empty()) {
        log()->error("{}:{} Missing {} cols and {} rows", ZV_HERE, report.missingCols.size(),
                     report.missingRows.size());
        return;
    }
    pattern->updateFocusLocations(addedLocations, removedLocations);
    done = false;
    nextFocus = 0;
    moveToNextFocus();
}

// ---- preview and results ----

std::pair<bool, std::string> DefineFocusHelper_P::whiteLightPreview()
{
    if (refusedWhileWaiting("whiteLightPreview"))
        return {false, ""};
    // Also covers the emissions: what the page does on an image must not change the pattern or
    // the model that the loop goes on reading.
    const Busy busy(waits);
    log()->info("{}:{} White light preview started", ZV_HERE);
    std::string message;
    cancelRequested = false;
    if (acquisitionApi.whiteLightState()->active()
        && reachIdle([this] { acquisitionApi.stopWhiteLight(); }) != WaitEnd::Idle) {
        log()->info("{}:{} White light preview finished", ZV_HERE);
        return {false, message};
    }
    // A wait that ends where a device is lost (not the moment of settling after a stop).
    bool deviceLost = false;
    const auto lostIn = [&deviceLost](WaitEnd end) {
        if (end != WaitEnd::DeviceLost || deviceLost)
            return;
        log()->error("{}:{} A device was disconnected during the white light preview", ZV_HERE);
        deviceLost = true;
    };

    bool result = true;
    {
        const LocationList locations = plan.pattern;
        auto controlPoints = pattern ? pattern->controlPoints() : DefineFocusPattern::ControlPointMap();
        for (const Location& location : locations) {
            if (cancelRequested) {
                message = "White light preview was cancelled";
                log()->warn("{}:{} {}", ZV_HERE, message);
                result = false;
                break;
            }
            if (!moveToLocationAndWait(location)) {
                result = false;
                break;
            }
            bool afSuccess = true;
            if (acquisitionApi.hasHardwareAutofocus()) {
                if (!interpolator) {
                    log()->error("{}:{} No interpolation model for loc {}", ZV_HERE, location.str());
                    afSuccess = false;
                } else if (const FocusInfo info = interpolator->focusFor(location.well()); !info.spotCenter) {
                    log()->error("{}:{} No HWAF reference for loc {}", ZV_HERE, location.str());
                    afSuccess = false;
                } else {
                    // The found height is taken on the way: the wait ends once the machine is idle.
                    const QObject scope;
                    QObject::connect(acquisitionApi.hardwareAutofocusState(), &HardwareAutofocusState::success, &scope,
                                     [&] {
                                         const double z = stage.position().coord(Axis::Z).count();
                                         const WellAddress& well = location.well();
                                         if (pattern && pattern->isControlPoint(location))
                                             controlPoints[well].z = z;
                                         else
                                             controlPoints[well] = FocusInfo{z, info.spotCenter};
                                         interpolator = createInterpolator(controlPoints);
                                     });
                    bool failed = false;
                    QObject::connect(acquisitionApi.hardwareAutofocusState(), &HardwareAutofocusState::failed, &scope,
                                     [&failed] { failed = true; });
                    const WaitEnd end =
                        askAndFollow(*acquisitionApi.hardwareAutofocusState(),
                                     [this, spot = info.spotCenter] { acquisitionApi.requestHardwareAutofocus(spot); });
                    lostIn(end);
                    if (end != WaitEnd::Idle || failed) {
                        log()->error("{}:{} HW Autofocus request for loc {} failed", ZV_HERE, location.str());
                        afSuccess = false;
                    }
                }
            }
            if (deviceLost) {
                // The machine waits for the device: no white light comes until it is back.
                result = false;
                break;
            }

            framedata::WhiteLight frame;
            const QMetaObject::Connection image = QObject::connect(
                acquisitionApi.whiteLightState(), &WhiteLightState::newWhiteLightImage, q,
                [this, &frame](const framedata::WhiteLight& received) {
                    frame = received;
                    acquisitionApi.stopWhiteLight();
                },
                Qt::SingleShotConnection);
            lostIn(askAndFollow(*acquisitionApi.whiteLightState(), [this] { acquisitionApi.startWhiteLight(); }));
            QObject::disconnect(image);
            if (deviceLost) {
                result = false;
                break;
            }
            emit q->whiteLightImage(frame, location, pattern && pattern->isControlPoint(location), afSuccess);
        }
    }
    log()->info("{}:{} White light preview finished", ZV_HERE);
    return {result, message};
}

void DefineFocusHelper_P::cancelWhiteLightPreview()
{
    cancelRequested = true;
}

FocusMap DefineFocusHelper_P::focusMap() const
{
    if (!interpolator) {
        log()->error("{}:{} Focus has not been defined", ZV_HERE);
        return FocusMap();
    }
    std::map<int, FocusInfo> perLocation;
    std::string controlText;
    std::string interpolatedText;
    for (const Location& location : plan.pattern) {
        // Outside the model's reach the height would be 0: the acquisition's focus check then
        // refuses the request naming the location.
        if (!interpolator->covers(location.well())) {
            log()->warn("{}:{} No focus model covers {}: it is left out of the focus map", ZV_HERE, location.str());
            continue;
        }
        const FocusInfo info = interpolator->focusFor(location.well());
        perLocation[location.quickID()] = info;
        std::string& text = pattern && pattern->isControlPoint(location) ? controlText : interpolatedText;
        if (!text.empty())
            text += ",";
        text += focusEntryText(location.well().wellName(), info.z);
    }
    if (const auto context = diagnosticsContext()) {
        context->addDiagnostic(__FILE__, __LINE__, "control_points", "{" + controlText + "}");
        context->addDiagnostic(__FILE__, __LINE__, "interpolated_points", "{" + interpolatedText + "}");
    }
    return FocusMap(perLocation, interpolator->controlPoints());
}

QJsonObject DefineFocusHelper_P::focusDzVsRi()
{
    QJsonObject dz;
    dz.insert("WL", stage.dzRIToWL().count());
    // Keyed by the channels' stored names, from the one channel table.
    for (const FluoChannel channel : getAllFluoChannels())
        dz.insert(QString::fromStdString(fluoChannelToString(channel)), stage.dzRIToFluo(channel).count());
    return dz;
}

void DefineFocusHelper_P::dumpAFImages() const
{
    if (!saveAutofocusImages || !pattern)
        return;
    for (const auto& [well, image] : pattern->controlImages())
        addCompressedDiagnostic(pattern->context(), "control_image_" + well.wellName(),
                                image.serialize(SerializeFormat::TIFF));
}

void DefineFocusHelper_P::dumpSensitivityImage(double dzMicrometres, const PlaneData<unsigned char>& image)
{
    const std::string name =
        fmt::format("sensitivity_calibration_{}_dz={:.1f}", currentLocation.well().wellName(), dzMicrometres);
    const std::unique_ptr<framedata::Serializer<unsigned char, 2>> serializer(
        framedata::Serializer<unsigned char, 2>::makeSerializer(SerializeFormat::TIFF));
    addCompressedDiagnostic(pattern ? pattern->context() : nullptr, name,
                            serializer->serialize(image.data(), {image.height(), image.width()}));
}

} // namespace zv::acquisition
