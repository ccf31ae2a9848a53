// The single operations of the acquisition object: the hardware autofocus's sensitivity
// calibration, one autofocus shot (with its raw images when asked) and the offline
// reconstruction of the opened acquisition. Each call makes its own future, connection handles
// and records, shared by its handlers.
//
// A failure ends the future aborted for good: the end handler that follows a failure leaves it
// as it is, so that a failed operation is never read as a success.

#include "AcquisitionWrapper.h"

#include "ApiThread.h"

#include <acquisition/Api.h>
#include <acquisition/state/HardwareAutofocusShotState.h>
#include <acquisition/state/OfflineReconstructionState.h>
#include <acquisition/state/SensitivityCalibrationState.h>

#include <framestore/FrameKinds.h>
#include <logging/Logger.h>
#include <planedata/PlaneData.h>
#include <properties/Quantity.h>
#include <zvtools/TState.h>

#include <pymodule/Future.h>

#include <pybind11/stl.h>

#include <QImage>

#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ratio>
#include <utility>
#include <vector>

namespace zv::acquisition {

namespace py = pybind11;
using python::onThreadOf;

namespace {

constexpr const char* calibrationNotIdle = "The acquisition is busy: the sensitivity calibration starts from idle only";
constexpr const char* calibrationFailed = "The sensitivity calibration failed";
constexpr const char* shotNotIdle = "The acquisition is busy: the autofocus shot starts from idle only";
// The engine's own text: it drops these requests of a microscope without the autofocus's wiring.
constexpr const char* noHardwareAutofocus = "Device has no HWAF capability";

/// Ends the future as refused, with the text as its value, when the microscope has no hardware
/// autofocus; the engine would drop the request, and the future would wait for ever.
bool refusedWithoutHardwareAutofocus(Api& interface, const FuturePtr& future)
{
    if (onThreadOf(interface, [&interface] { return interface.hasHardwareAutofocus(); }))
        return false;
    logger::getLogger("Acquisition")->error("{}:{} {}", ZV_HERE, noHardwareAutofocus);
    future->setAborted(noHardwareAutofocus);
    return true;
}

/// The connections of one operation, so that any of its handlers can end the others.
class Connections
{
public:
    void add(const QMetaObject::Connection& connection)
    {
        std::lock_guard lock(m_mutex);
        m_connections.push_back(connection);
    }
    void disconnectAll()
    {
        std::lock_guard lock(m_mutex);
        for (const QMetaObject::Connection& connection : m_connections)
            QObject::disconnect(connection);
        m_connections.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<QMetaObject::Connection> m_connections;
};

/// An 8-bit greyscale image of the plane, rows of exactly its width, owning its pixels.
QImage imageOf(const PlaneData<unsigned char>& plane)
{
    QImage image(plane.data(), plane.width(), plane.height(), plane.width(), QImage::Format_Grayscale8);
    return image.copy();
}

struct CalibrationRecord
{
    explicit CalibrationRecord(FuturePtr calibration) : future(std::move(calibration)) {}
    // The record goes with the last connection that holds it, on whichever thread drops that
    // one, after a read under the lock on another: taking the lock once more shows that order
    // to the thread sanitizer too (Qt's count of a connection's holders is out of its sight).
    ~CalibrationRecord() { std::lock_guard lock(mutex); }

    FuturePtr future;
    Connections connections;
    std::mutex mutex;
    /// z in micrometres; the first image of a z stays.
    std::map<double, QImage> images;
    std::optional<std::pair<double, std::array<double, 2>>> result;
    /// Set on the interface's thread once the calibration's state is entered.
    bool began = false;

    /// With the interpreter lock.
    py::tuple value()
    {
        std::lock_guard lock(mutex);
        py::dict byZ;
        for (const auto& [z, image] : images)
            byZ[py::float_(z)] = py::cast(image);
        const auto& [sensitivity, axis] = *result;
        py::list axisList;
        axisList.append(axis[0]);
        axisList.append(axis[1]);
        return py::make_tuple(sensitivity, axisList, byZ);
    }
};

struct ShotRecord
{
    explicit ShotRecord(FuturePtr shot) : future(std::move(shot)) {}
    // Locked once more at the end, as CalibrationRecord is.
    ~ShotRecord() { std::lock_guard lock(mutex); }

    FuturePtr future;
    Connections connections;
    std::mutex mutex;
    std::optional<framedata::HardwareAutofocus> image;
    std::vector<std::pair<double, PlaneData<unsigned char>>> raw;
    std::chrono::steady_clock::time_point start;

    /// With the interpreter lock. The image converts only when FrameStorePy has been imported;
    /// otherwise it is reported and left out.
    py::tuple value(bool withImage)
    {
        std::lock_guard lock(mutex);
        py::object frame = py::none();
        if (withImage && image) {
            try {
                frame = py::cast(*image);
            } catch (const py::cast_error& error) {
                PyErr_SetString(PyExc_TypeError, error.what());
                PyErr_WriteUnraisable(py::str("autofocus image").ptr());
            }
        }
        py::list pairs;
        for (const auto& [elapsed, plane] : raw)
            pairs.append(py::make_tuple(elapsed, py::cast(plane)));
        return py::make_tuple(frame, pairs);
    }
};

/// On the Python object's thread, once the machine is idle again after the calibration.
void endCalibration(CalibrationRecord& record)
{
    if (record.future->status() != PythonFuture::State::IN_PROGRESS)
        return;
    py::gil_scoped_acquire lock;
    bool succeeded = false;
    {
        std::lock_guard guard(record.mutex);
        succeeded = record.result.has_value();
    }
    if (succeeded)
        record.future->setValue(record.value());
    record.future->setReady();
}

} // namespace

FuturePtr AcquisitionWrapper::calibrateSensitivity()
{
    Api& interface = api();
    auto record = std::make_shared<CalibrationRecord>(zv::python::makeFuture("Waiting for Sensitivity calibration"));
    if (refusedWithoutHardwareAutofocus(interface, record->future))
        return record->future;
    const SensitivityCalibrationState* state = interface.sensitivityCalibrationState();
    using Micrometres = Quantity<_distance, double, std::micro>;

    // The images are kept on the interface's thread, in the order of the calibration's own
    // signals, so that the result's value holds every one of them. The end is served on this
    // object's thread while a future waits, and only for an idle state entered after the
    // calibration began: the machine may still be settling into idle from a stage move when the
    // calibration is asked, and that entry must not end it.
    const QMetaObject::Connection began = QObject::connect(
        &interface, &Api::activityChanged, state,
        [record](Activity activity, bool begun) {
            if (activity == Activity::SensitivityCalibration && begun)
                record->began = true;
        },
        Qt::DirectConnection);
    const QMetaObject::Connection image = QObject::connect(
        state, &SensitivityCalibrationState::newImage, state,
        [record](const Micrometres& z, const PlaneData<unsigned char>& plane) {
            QImage copy = imageOf(plane);
            std::lock_guard lock(record->mutex);
            record->images.try_emplace(z.count(), std::move(copy));
        },
        Qt::DirectConnection);
    const QMetaObject::Connection success = QObject::connect(
        state, &SensitivityCalibrationState::success, state,
        [record](double sensitivity, const std::array<double, 2>& axis) {
            {
                std::lock_guard lock(record->mutex);
                record->result.emplace(sensitivity, axis);
            }
            py::gil_scoped_acquire lock;
            record->future->setValue(record->value());
        },
        Qt::DirectConnection);
    const QMetaObject::Connection failed = QObject::connect(
        state, &SensitivityCalibrationState::failed, state,
        [record, state] {
            record->connections.disconnectAll();
            // The state's reason when it knows one (the microscope did not answer); else the
            // devices' log tells it.
            const std::string failure = state->failure();
            py::gil_scoped_acquire lock;
            record->future->setAborted(failure.empty() ? calibrationFailed : failure);
        },
        Qt::DirectConnection);
    const QMetaObject::Connection idle = QObject::connect(
        &interface, &Api::restChanged, state,
        [this, record](MachineRest rest, bool reached) {
            if (rest != MachineRest::Idle || !reached || !record->began)
                return;
            record->connections.disconnectAll();
            QMetaObject::invokeMethod(
                this, [record] { endCalibration(*record); }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    for (const QMetaObject::Connection& connection : {began, image, success, failed, idle}) {
        record->connections.add(connection);
        d->operationConnections.push_back(connection);
    }
    const bool requested = python::askFromIdle(interface, *state, d->operationConnections,
                                               [&interface] { interface.calibrateSensitivity(); });
    if (!requested) {
        record->connections.disconnectAll();
        logger::getLogger("Acquisition")->warn("{}:{} {}", ZV_HERE, calibrationNotIdle);
        record->future->setAborted(calibrationNotIdle);
    }
    return record->future;
}

FuturePtr AcquisitionWrapper::takeAfShot(bool rawImages)
{
    Api& interface = api();
    auto record = std::make_shared<ShotRecord>(zv::python::makeFuture("Waiting for AF image"));
    if (refusedWithoutHardwareAutofocus(interface, record->future))
        return record->future;
    const HardwareAutofocusShotState* state = interface.hardwareAutofocusShotState();

    const QMetaObject::Connection image = QObject::connect(
        state, &HardwareAutofocusShotState::hardwareAutofocusImage, state,
        [record](const framedata::HardwareAutofocus& frame) {
            std::lock_guard lock(record->mutex);
            record->image = frame;
        },
        Qt::DirectConnection);
    record->connections.add(image);
    d->operationConnections.push_back(image);
    if (rawImages) {
        record->start = std::chrono::steady_clock::now();
        const QMetaObject::Connection raw = QObject::connect(
            state, &HardwareAutofocusShotState::hardwareAutofocusRawImage, state,
            [record](const PlaneData<unsigned char>& plane) {
                const std::chrono::duration<double, std::milli> elapsed =
                    std::chrono::steady_clock::now() - record->start;
                PlaneData<unsigned char> copy(plane.height(), plane.width());
                std::memcpy(copy.data(), plane.data(),
                            static_cast<std::size_t>(plane.width()) * static_cast<std::size_t>(plane.height()));
                std::lock_guard lock(record->mutex);
                record->raw.emplace_back(elapsed.count(), std::move(copy));
            },
            Qt::DirectConnection);
        record->connections.add(raw);
        d->operationConnections.push_back(raw);
    }
    const QMetaObject::Connection failed = QObject::connect(
        state, &HardwareAutofocusShotState::shotFailed, state,
        [record] {
            record->connections.disconnectAll();
            // The value first: a waiter woken by the abort reads it at once.
            py::gil_scoped_acquire lock;
            record->future->setValue(record->value(false));
            record->future->setAborted();
        },
        Qt::DirectConnection);
    record->connections.add(failed);
    d->operationConnections.push_back(failed);
    const QMetaObject::Connection finished = QObject::connect(
        state, &QState::finished, this,
        [record] {
            record->connections.disconnectAll();
            if (record->future->status() != PythonFuture::State::IN_PROGRESS)
                return;
            py::gil_scoped_acquire lock;
            record->future->setValue(record->value(true));
            record->future->setReady();
        },
        static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::SingleShotConnection));
    record->connections.add(finished);
    const bool requested = python::askFromIdle(interface, *state, d->operationConnections,
                                               [&interface] { interface.takeHardwareAutofocusShot(); });
    if (!requested) {
        record->connections.disconnectAll();
        logger::getLogger("Acquisition")->warn("{}:{} {}", ZV_HERE, shotNotIdle);
        record->future->setAborted(shotNotIdle);
    }
    return record->future;
}

FuturePtr AcquisitionWrapper::startOfflineReconstruction()
{
    FuturePtr future = zv::python::makeFuture("Starting the offline reconstruction");
    Api& interface = api();
    OfflineReconstructionState* state = interface.offlineReconstructionState();
    const bool possible = onThreadOf(interface, [state] { return state->canReconstruct(); });
    if (!possible) {
        logger::getLogger("Acquisition")->warn("{}:{} Cannot start offline reconstruction", ZV_HERE);
        future->setAborted("Cannot start offline reconstruction");
        return future;
    }
    auto handle = std::make_shared<QMetaObject::Connection>();
    auto errorHandle = std::make_shared<QMetaObject::Connection>();
    // The state reports its error before it is left, on its own thread: the first one is the
    // future's reason.
    auto failure = std::make_shared<std::string>();
    try {
        *errorHandle = QObject::connect(
            state, &OfflineReconstructionState::reconstructionError, state,
            [failure](const QString& error) {
                if (failure->empty())
                    *failure = error.toStdString();
            },
            Qt::DirectConnection);
        d->operationConnections.push_back(*errorHandle);
        // Its end is the end of the reconstruction phase that the request begins.
        auto began = std::make_shared<bool>(false);
        *handle = QObject::connect(
            &interface, &Api::runPhaseChanged, state,
            [future, handle, errorHandle, failure, began](RunPhase phase) {
                if (phase == RunPhase::Reconstructing)
                    *began = true;
                if (!*began || (phase != RunPhase::Done && phase != RunPhase::Failed))
                    return;
                QObject::disconnect(*handle);
                QObject::disconnect(*errorHandle);
                if (failure->empty()) {
                    logger::getLogger("Acquisition")->info("{}:{} Reconstruction finished", ZV_HERE);
                    future->setReady();
                    return;
                }
                logger::getLogger("Acquisition")
                    ->error("{}:{} The offline reconstruction failed: {}", ZV_HERE, *failure);
                py::gil_scoped_acquire lock;
                future->setAborted(*failure);
            },
            Qt::DirectConnection);
        d->operationConnections.push_back(*handle);
        onThreadOf(interface, [&interface] { interface.startOfflineReconstruction({}); });
    } catch (const std::exception& error) {
        QObject::disconnect(*handle);
        QObject::disconnect(*errorHandle);
        future->setAborted(error.what());
    }
    return future;
}

} // namespace zv::acquisition
