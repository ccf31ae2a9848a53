// DevicesPy: the microscope object for Python (its state and optical values, its direct
// commands, its long procedures as futures), the calibration-check record and the stage.
//
// The interpreter lock: every call into the microscope runs with the lock released, since some
// of its answers come from the device thread, whose handlers may need the lock. The handlers
// that end a future run on the device thread (direct connections through a ConnectionGroup);
// they take the lock only to build the future's value, report a Python error as unraisable and
// abort the future whose value could not be built. A hologram set whose turn failed ends its
// recording without a whole set: its future is aborted, as a failed procedure's is.

#include "ConnectionGroup.h"
#include "Stage.h"

#include <devices/CalibrationEvents.h>
#include <devices/HologramAccumulator.h>
#include <devices/Morvane.h>
#include <devices/support/CalibId.h>
#include <devices/impls/MorvaneImpl.h>
#include <devices/state/calibration/CalibCheckResult.h>

#include <definitions/BandPass1024.h>
#include <definitions/MicroscopeDescription.h>
#include <definitions/acquisition/Quality.h>
#include <definitions/fluo/FluoParameters.h>
#include <definitions/microscope/Configuration.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/Position.h>
#include <definitions/stage/WellPlate.h>
#include <definitions/stage/WellplateCatalogue.h>
#include <framestore/FrameKinds.h>
#include <framestore/annotations/Annotations.h>
#include <framestore/annotations/HoloStack.h>
#include <framestore/annotations/Hologram.h>
#include <logging/Logger.h>
#include <planedata/PlaneData.h>
#include <properties/Quantity.h>

#include <pymodule/Future.h>
#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/Pybind.h>

#include <pybind11/stl.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace py = pybind11;

namespace zv::devices::python {

namespace {

using FuturePtr = std::shared_ptr<PythonFuture>;
using Seconds = std::chrono::duration<double>;
using stage::StageWrapper;
using Release = py::call_guard<py::gil_scoped_release>;

/// Runs build with the interpreter lock; a Python or native error is reported as unraisable and
/// aborts the future with its text.
template <typename Build>
void resolveWithValue(const FuturePtr& future, const char* where, Build build)
{
    py::gil_scoped_acquire lock;
    try {
        future->setValue(build());
        future->setReady();
    } catch (py::error_already_set& error) {
        const std::string text = error.what();
        error.discard_as_unraisable(where);
        future->setAborted(text);
    } catch (const std::exception& error) {
        const std::string text = error.what();
        PyErr_SetString(PyExc_RuntimeError, text.c_str());
        PyErr_WriteUnraisable(py::str(where).ptr());
        future->setAborted(text);
    }
}

/// Ends the future aborted with reason as its value, from whichever thread tells the end.
void abortWith(const FuturePtr& future, const std::string& reason)
{
    py::gil_scoped_acquire lock;
    future->setAborted(reason);
}

/// A device error as the user reads it: the problem, then its explanation in brackets.
std::string textOf(const ZVError& error)
{
    std::string text = error.problem;
    if (!error.explanation.empty())
        text += " (" + error.explanation + ")";
    return text;
}

struct CheckSlots
{
    std::optional<CalibCheckResult> pre;
    std::optional<CalibCheckResult> post;
};

/// A calibration future: the check records are kept, the first of the ending signals resolves.
template <typename Start>
FuturePtr calibrationFuture(Morvane& microscope, const std::string& name, Start start)
{
    FuturePtr future = zv::python::makeFuture(name);
    auto group = std::make_shared<ConnectionGroup>();
    auto checks = std::make_shared<CheckSlots>();
    const CalibrationEvents* events = &microscope.calibrationEvents;
    group->connect(
        events, &CalibrationEvents::preCheckResult, [checks](const CalibCheckResult& result) { checks->pre = result; },
        DisconnectPolicy::Keep);
    group->connect(
        events, &CalibrationEvents::postCheckResult,
        [checks](const CalibCheckResult& result) { checks->post = result; }, DisconnectPolicy::Keep);
    group->connect(
        events, &CalibrationEvents::calibrated,
        [future, checks](calibration::CalibId id, CalibrationQuality quality) {
            resolveWithValue(future, "calibration result", [&] {
                auto record = [](const std::optional<CalibCheckResult>& slot) {
                    return slot ? py::cast(*slot) : py::none();
                };
                return py::make_tuple(id.id(), quality, record(checks->pre), record(checks->post));
            });
        },
        DisconnectPolicy::DisconnectAll);
    group->connect(
        events, &CalibrationEvents::calibrationAborted, [future] { abortWith(future, "The calibration was aborted"); },
        DisconnectPolicy::DisconnectAll);
    group->connect(
        events, &CalibrationEvents::calibrationError,
        [future](const ZVError& error) { abortWith(future, "The calibration failed: " + textOf(error)); },
        DisconnectPolicy::DisconnectAll);
    group->connect(
        events, &CalibrationEvents::badCalibration,
        [future] { abortWith(future, "The calibration failed: its quality is too low to be used"); },
        DisconnectPolicy::DisconnectAll);
    {
        py::gil_scoped_release release;
        start();
    }
    return future;
}

FuturePtr recordHologramSet(Morvane& microscope)
{
    FuturePtr future = zv::python::makeFuture("Record Hologram Set");
    auto group = std::make_shared<ConnectionGroup>();
    auto accumulator = std::make_shared<HologramAccumulator>();
    const std::array<double, 3>& bandPass = microscope.bandPass();
    const annotations::HoloStack stack(BandPass1024(bandPass[0], bandPass[1], bandPass[2], "BandPass"),
                                       annotations::Annotations());
    auto index = std::make_shared<int>(0);
    // Only a turn that ended whole reports its set: a failed one ends the recording all the same.
    auto whole = std::make_shared<std::atomic<bool>>(false);
    group->connect(
        &microscope, &Morvane::fullHoloSet, [whole] { *whole = true; }, DisconnectPolicy::Keep);
    group->connect(
        &microscope, &Morvane::newHologram,
        [accumulator, stack, index](const PlaneData<unsigned char>& image) {
            const std::size_t size = static_cast<std::size_t>(image.width()) * image.height();
            auto pixels = std::make_unique<unsigned char[]>(size);
            std::memcpy(pixels.get(), image.data(), size);
            accumulator->add(framedata::Hologram({image.height(), image.width()}, std::move(pixels),
                                                 annotations::Hologram(stack, (*index)++)));
        },
        DisconnectPolicy::Keep);
    group->connect(
        &microscope, &Morvane::hologramSingleSetStopped,
        [future, accumulator, whole] {
            if (!*whole) {
                const std::string reason = "The hologram set ended without a whole turn ("
                                           + std::to_string(accumulator->size()) + " holograms)";
                logger::getLogger("Devices")->warn("{}:{} {}", ZV_HERE, reason);
                abortWith(future, reason);
                return;
            }
            framedata::HoloStack holograms = accumulator->getStack();
            resolveWithValue(future, "hologram set", [&] { return py::cast(std::move(holograms)); });
        },
        DisconnectPolicy::DisconnectAll);
    {
        py::gil_scoped_release release;
        microscope.invalidateHolograms();
        microscope.recordHologramsSet();
    }
    return future;
}

/// Ends the future with an operation's outcome once the microscope takes requests again: at once
/// when it rests in idle (a refusal), else when it next enters idle or leaves the connection check
/// (to idle, or to a lost connection). The outcome comes as the operation's state exits, before the
/// check: a request made by the script right then would find the machine busy and be dropped.
void endWhenIdle(Morvane& microscope, const FuturePtr& future, const std::string& failure)
{
    const auto end = [future, failure] { failure.empty() ? future->setReady() : abortWith(future, failure); };
    if (microscope.isIdle()) {
        end();
        return;
    }
    auto group = std::make_shared<ConnectionGroup>();
    group->connect(&microscope, &Morvane::idleEntered, end, DisconnectPolicy::DisconnectAll);
    group->connect(&microscope, &Morvane::checkReadyExited, end, DisconnectPolicy::DisconnectAll);
    group->connect(
        &microscope, &Morvane::connectionLost, [end](const ZVError&) { end(); }, DisconnectPolicy::DisconnectAll);
}

/// failure: the reason an end through error gives (an empty one: error is not followed).
FuturePtr plainFuture(Morvane& microscope, const std::string& name, const std::string& failure, void (Morvane::*done)(),
                      void (Morvane::*error)())
{
    FuturePtr future = zv::python::makeFuture(name);
    auto group = std::make_shared<ConnectionGroup>();
    // Both signals come on the device thread, where the machine's state cannot change meanwhile.
    Morvane* sender = &microscope;
    group->connect(
        sender, done, [sender, future] { endWhenIdle(*sender, future, {}); }, DisconnectPolicy::DisconnectAll);
    if (!failure.empty())
        group->connect(
            sender, error, [sender, future, failure] { endWhenIdle(*sender, future, failure); },
            DisconnectPolicy::DisconnectAll);
    return future;
}

QJsonArray jsonArray(const std::array<double, 2>& values)
{
    return QJsonArray{values[0], values[1]};
}

QJsonObject jsonOf(const AcquisitionParams& params)
{
    return QJsonObject{{"exposure", params.exposure}, {"gain", params.gain}, {"frameRate", params.frameRate}};
}

/// The configuration record as JSON text: no Python class holds it.
std::string configurationJson(const Configuration& c)
{
    QJsonObject focus;
    for (const auto& [key, value] : c.focusFromRi)
        focus.insert(QString::fromStdString(key), value);
    QJsonArray currents;
    for (const AxisCurrents& axis : c.axisCurrents)
        currents.append(QJsonObject{
            {"dynamicCurrent", axis.dynamicCurrent}, {"staticCurrent", axis.staticCurrent}, {"latency", axis.latency}});
    const QJsonObject object{
        {"serial", QString::fromStdString(c.serial)},
        {"version", QString::fromStdString(c.version)},
        {"format", c.format},
        {"configVersion", c.configVersion},
        {"signatureValid", c.signature.valid},
        {"camera", QJsonObject{{"type", QString::fromStdString(c.camera.type)},
                               {"trgLen", c.camera.trgLen},
                               {"trgPre", c.camera.trgPre},
                               {"fqEstimator", static_cast<int>(c.camera.fqEstimator)}}},
        {"magnification", c.magnification},
        {"waveLength", c.waveLength},
        {"bandPassRadius", c.bandPassRadius},
        {"fourierFilterCY", c.fourierFilterCY},
        {"fourierFilterCX", c.fourierFilterCX},
        {"fourierFilterR", c.fourierFilterR},
        {"fourierFilterApod", c.fourierFilterApod},
        {"zOffsetThreshold", c.zOffsetThreshold},
        {"autofocusArmRevPerSec", c.autofocusArmRevPerSec},
        {"minRIContent", c.minRIContent},
        {"mmYMax", c.mmYMax},
        {"mmZMax", c.mmZMax},
        {"focusFromRi", focus},
        {"axisCurrents", currents},
        {"gsXMotion", jsonArray({c.gsXMotion.x, c.gsXMotion.y})},
        {"gsYMotion", jsonArray({c.gsYMotion.x, c.gsYMotion.y})},
        {"acquisitionSettings", jsonOf(c.acquisitionSettings)},
        {"calibrationSettings", jsonOf(c.calibrationSettings)},
        {"whiteLightSettings", jsonOf(c.whiteLightSettings)},
        {"autofocusSettings", jsonOf(c.autofocusSettings)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

} // namespace zv::devices::python

PYBIND11_MODULE(DevicesPy, m)
{
    using namespace zv::devices::python;
    using zv::devices::CalibCheckResult;
    using zv::devices::Morvane;
    using zv::devices::MorvaneImpl;
    using zv::devices::calibration::CalibId;
    zv::python::redirectNativeStreams(m);
    zv::python::importModules(m, "DefinitionsPy,PropertiesPy,InterpPy");

    py::class_<CalibCheckResult>(m, "CalibCheckResult")
        .def_readonly("success", &CalibCheckResult::success)
        .def_readonly("accepted", &CalibCheckResult::accepted)
        .def_readonly("meanCoh", &CalibCheckResult::meanCoh)
        .def_readonly("meanCoherences", &CalibCheckResult::meanCoherences);

    // Python never owns the microscope: the system does.
    py::class_<Morvane, std::unique_ptr<Morvane, py::nodelete>> morvane(m, "Morvane");
    py::class_<StageWrapper> stage(m, "Stage");
    py::enum_<zv::Axis>(stage, "Axis").value("X", zv::Axis::X).value("Y", zv::Axis::Y).value("Z", zv::Axis::Z);

    morvane.def_property_readonly("connected", &Morvane::isConnected, Release())
        .def_property_readonly("ready", &Morvane::isReady, Release())
        .def_property_readonly("has_fluo", &Morvane::hasFluo, Release())
        .def_property_readonly(
            "band_pass", [](const Morvane& self) { return self.bandPass(); }, Release())
        .def_property_readonly(
            "fourier_filter", [](const Morvane& self) { return self.fourierFilter(); }, Release())
        .def_property_readonly(
            "fourier_apodization", [](const Morvane& self) { return self.fourierFilterApod(); }, Release())
        .def_property_readonly(
            "wave_length", [](const Morvane& self) { return self.waveLength(); }, Release())
        .def_property_readonly("camera_pixel_size", &Morvane::cameraPixelSize, Release())
        .def_property_readonly(
            "magnification", [](const Morvane& self) { return self.magnification(); }, Release())
        .def_property_readonly("description", &Morvane::description, Release())
        .def_property_readonly(
            "minimal_holoshot_duration",
            [](Morvane& self) { return std::chrono::duration<double>(self.minimalHoloshotDuration()); }, Release())
        .def_property_readonly("configured", &Morvane::isConfigured, Release())
        .def_property_readonly("serial_number", &Morvane::serialNumber, Release())
        .def_property_readonly(
            "config",
            [](Morvane& self) {
                auto* implementation = dynamic_cast<MorvaneImpl*>(&self);
                if (!implementation)
                    throw std::runtime_error("The microscope has no configuration");
                return configurationJson(implementation->config());
            },
            Release())
        .def_property_readonly("stage", [](Morvane& self) { return std::make_unique<StageWrapper>(&self); })
        .def_property(
            "white_light", &Morvane::isWhiteLightOn,
            [](Morvane& self, bool on) { on ? self.startWhiteLight() : self.stopWhiteLight(); }, Release())
        .def_property(
            "holo_continuous", &Morvane::isHologramsContinuousOn,
            [](Morvane& self, bool on) {
                on ? self.recordHologramsContinuous() : self.stopRecordHologramsContinuous();
            },
            Release())
        .def("start_fluo", &Morvane::startFluo, Release())
        .def("stop_fluo", &Morvane::stopFluo, Release())
        .def(
            "calibrate",
            [](Morvane& self) { return calibrationFuture(self, "Full Calibration", [&] { self.startCalibration(); }); })
        .def("calibrate_from_existing",
             [](Morvane& self, int id, bool flag, zv::CalibrationQuality quality) {
                 return calibrationFuture(self, "Calib Update",
                                          [&] { self.startCalibrationFromExisting(CalibId(id), flag, quality); });
             })
        .def("calibrate_pre_check",
             [](Morvane& self, int id, bool flag, zv::CalibrationQuality quality) {
                 return calibrationFuture(self, "Calib Pre Check",
                                          [&] { self.startCalibrationPreCheck(CalibId(id), flag, quality); });
             })
        .def("check_calibration",
             [](Morvane& self, int id) {
                 return calibrationFuture(self, "Calib check", [&] { self.startCheckCalibration(CalibId(id)); });
             })
        .def("dac_tuning",
             [](Morvane& self) {
                 auto future = plainFuture(self, "DAC tuning", {}, &Morvane::dacTuningDone, nullptr);
                 py::gil_scoped_release release;
                 self.startDacTuning();
                 return future;
             })
        .def("record_hologram_set", &recordHologramSet)
        .def("autofocus", [](Morvane& self, const std::optional<std::array<double, 2>>& spot) {
            auto future = plainFuture(self, "Autofocus", "The hardware autofocus ended with an error",
                                      &Morvane::autofocusDone, &Morvane::autofocusError);
            py::gil_scoped_release release;
            self.startAutofocus(spot);
            return future;
        });

    stage.def_property_readonly("ready", &StageWrapper::isReady, Release())
        .def_property_readonly("position", &StageWrapper::position, Release())
        .def_property_readonly("moving", &StageWrapper::isMoving, Release())
        .def_property_readonly("can_translation", &StageWrapper::canDoTranslation, Release())
        .def_property_readonly("wellplate_models", &StageWrapper::wellplateModels, Release())
        .def("move_axis_absolute", &StageWrapper::moveAxisAbsolute, Release())
        .def("move_to_park", &StageWrapper::moveToPark, Release())
        .def("move_xy_absolute", &StageWrapper::moveXYAbsolute, Release())
        .def("goto_position", &StageWrapper::waitInPosition)
        .def("goto_location",
             [](StageWrapper& self, const zv::WellPlate& plate, const zv::Location& location, zv::Distance z) {
                 zv::Position target = plate.convertToAbsolutePosition(location);
                 target.setAxis(zv::Axis::Z, z);
                 return self.waitInPosition(plate, target);
             })
        .def("wait_for_idle", [](StageWrapper&, std::chrono::duration<double> timeout) {
            const auto future = StageWrapper::movingFuture();
            if (!future)
                return true;
            bool ended = false;
            {
                // The handlers that end moves and procedures may need the lock meanwhile.
                py::gil_scoped_release release;
                ended = future->wait(timeout);
            }
            // A refused move is no movement that ended: the caller learns why at once.
            const std::string refusal = StageWrapper::refusal(future);
            if (!refusal.empty())
                throw std::runtime_error(refusal);
            return ended;
        });
}
