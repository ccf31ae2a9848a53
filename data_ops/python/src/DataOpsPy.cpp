// DataOpsPy: result extraction of an opened acquisition or of a segmentation, projections added
// to an opened .xvol, curvature correction, masks and .seg databases built from the opened
// acquisition, for Python code. Long work runs on the library's worker threads and is reported
// through futures; the completion functions only resolve the future.
//
// The interpreter lock is released only where the call waits for worker threads, whose last
// reference to a future may need the lock for its destruction.

#include <data_ops/CurvatureCorrector.h>
#include <data_ops/DataOps.h>
#include <data_ops/DataOpsEvents.h>
#include <data_ops/IPhaseCoordinator.h>
#include <data_ops/IXVolWithMipsUpdater.h>
#include <data_ops/LogAndThrow.h>
#include <data_ops/MaskProvider.h>
#include <data_ops/SegUpdater.h>

#include <record_store/Ids.h>
#include <record_store/MaskEntry.h>
#include <record_store/RecordStore.h>
#include <record_store/SegmentationStorage.h>
#include <record_store/detail/RaiseError.h>
#include <storage/OpenedFilesCoordinator.h>
#include <storage/xvol_files/AsyncXvolArchive.h>

#include <definitions/CycleId.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/WellPlate.h>
#include <foundation/PathUtils.h>
#include <framestore/FrameKinds.h>
#include <zvtools/CancellationToken.h>
#include <zvtools/Exception.h>

// The identifier casters of the record database module, so that the signatures name them alike.
#include "Identifiers.h"

#include <pymodule/Future.h>
#include <pymodule/ImportModules.h>
#include <pymodule/NativeStreams.h>
#include <pymodule/OwnedView.h>
#include <pymodule/Pybind.h>

#include <pybind11/numpy.h>

#include <QFutureSynchronizer>
#include <QMetaObject>
#include <QObject>
#include <QString>

#include <array>
#include <optional>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace py = pybind11;

namespace zv::data_ops {

using FuturePtr = std::shared_ptr<PythonFuture>;
using SegmentationView = python::OwnedView<storage::SegmentationStorage>;

/// Whether a run of a coordinator is under way. The library's coordinator runs one extraction at
/// a time: a second start while its worker runs would rebuild the phases the worker is using.
class RunState
{
public:
    void begin()
    {
        std::unique_lock lock(m_mutex);
        m_ended.wait(lock, [this] { return !m_running; });
        m_running = true;
    }
    void end()
    {
        {
            std::lock_guard lock(m_mutex);
            m_running = false;
        }
        m_ended.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_running = false;
};

/// The extraction of one result of the open segmentation.
struct SegPhaseCoordinator
{
    std::unique_ptr<IPhaseCoordinator> coordinator;
    std::shared_ptr<RunState> run = std::make_shared<RunState>();
    // The store and the segmentation the coordinator reads: a run is started only while the store
    // still has that segmentation open.
    const storage::RecordStore* store = nullptr;
    const storage::SegmentationStorage* storage = nullptr;

    IPhaseCoordinator* current() const
    {
        if (!coordinator || !store->hasSegmentationOpen() || &store->getCurrentSegmentation() != storage)
            return nullptr;
        return coordinator.get();
    }

    SegPhaseCoordinator() = default;
    SegPhaseCoordinator(const SegPhaseCoordinator&) = delete;
    SegPhaseCoordinator& operator=(const SegPhaseCoordinator&) = delete;
    /// Waits for the worker thread without the interpreter lock.
    ~SegPhaseCoordinator()
    {
        py::gil_scoped_release release;
        coordinator.reset();
    }
};

/// The extraction of the opened .xvol and the updates of its projections.
struct PhaseCoordinator
{
    std::unique_ptr<IPhaseCoordinator> coordinator;
    std::shared_ptr<RunState> run = std::make_shared<RunState>();
    std::unique_ptr<IXVolWithMipsUpdater> mipsUpdater;
    QFutureSynchronizer<void> mipsUpdates;

    PhaseCoordinator() = default;
    PhaseCoordinator(const PhaseCoordinator&) = delete;
    PhaseCoordinator& operator=(const PhaseCoordinator&) = delete;
    /// The running update ends first, then the updater and the coordinator go, all without the
    /// interpreter lock.
    ~PhaseCoordinator()
    {
        py::gil_scoped_release release;
        mipsUpdates.waitForFinished();
        mipsUpdater.reset();
        coordinator.reset();
    }
};

namespace {

storage::SegmentationStorage& storageOf(const SegmentationView& view)
{
    storage::SegmentationStorage* storage = view.get();
    if (!storage)
        storage::detail::raiseRuntimeError(ZV_HERE, "Segmentation file is closed");
    return *storage;
}

/// The value of an extraction's future asked of a coordinator without its file.
constexpr const char* extractionWithoutFile = "The extraction cannot start: no file is open for it";

/// Starts the extraction once the run under way, if any, has ended; the future ends with it,
/// aborted with the first phase error's text when a phase failed. The two connections serve this run only: both end in
/// the end handler, so a later run does not resolve this future again.
FuturePtr extract(IPhaseCoordinator* coordinator, const std::shared_ptr<RunState>& run)
{
    FuturePtr future = python::makeFuture("Extracting Kelvo result");
    if (!coordinator) {
        opsLog()->error("{}:{} Coordinator not initialized", ZV_HERE);
        future->setAborted(extractionWithoutFile);
        return future;
    }
    {
        // The worker of the run under way may need the lock to let its future go.
        py::gil_scoped_release release;
        run->begin();
    }
    // The first error of the run, kept for its end; both handlers run on the run's worker.
    auto failure = std::make_shared<std::optional<std::string>>();
    auto connections = std::make_shared<std::pair<QMetaObject::Connection, QMetaObject::Connection>>();
    DataOpsEvents& events = coordinator->events();
    connections->first = QObject::connect(
        &events, &DataOpsEvents::extractError, &events,
        [failure](const QString& error) {
            if (!*failure)
                *failure = error.toStdString();
        },
        Qt::DirectConnection);
    connections->second = QObject::connect(
        &events, &DataOpsEvents::extractDone, &events,
        [failure, future, connections, run] {
            // The handles go with the connections: nothing of this run stays behind.
            const auto ended = std::exchange(*connections, {});
            QObject::disconnect(ended.first);
            QObject::disconnect(ended.second);
            if (!*failure) {
                future->setReady();
            } else {
                py::gil_scoped_acquire lock;
                future->setAborted(failure->value());
            }
            run->end();
        },
        Qt::DirectConnection);
    try {
        coordinator->extract();
    } catch (...) {
        // A run that never started must not leave its connections to a later one.
        QObject::disconnect(connections->first);
        QObject::disconnect(connections->second);
        *connections = {};
        run->end();
        throw;
    }
    return future;
}

FuturePtr updateMipsIfNeeded(PhaseCoordinator& self, storage::OpenedFilesCoordinator& files)
{
    FuturePtr future = python::makeFuture("Reconstructing MIPS if needed");
    {
        // A running update has the experiment closed: it must end before the experiment is
        // looked at. Its worker may need the lock to let its future go.
        py::gil_scoped_release release;
        self.mipsUpdates.waitForFinished();
    }
    if (files.mode() != storage::OpenedFilesCoordinator::Mode::XVOL_READING || files.mainXvolFile().xvolIsComplete()) {
        future->setReady();
        return future;
    }
    {
        py::gil_scoped_release release;
        self.mipsUpdater.reset();
    }
    self.mipsUpdater = createXVolWithMipsUpdater(files);
    const DataOpsEvents& events = self.mipsUpdater->events();
    QObject::connect(
        &events, &DataOpsEvents::xvolUpdateWithMipsFinished, &events,
        [future](bool success, const QString& error) {
            if (success) {
                future->setReady();
                return;
            }
            py::gil_scoped_acquire lock;
            future->setAborted(error.isEmpty() ? std::string("The projections could not be added to the experiment")
                                               : error.toStdString());
        },
        Qt::DirectConnection);
    self.mipsUpdates.setFuture(self.mipsUpdater->updateXVolWithMips());
    return future;
}

using FloatImage = py::array_t<float, py::array::c_style | py::array::forcecast>;

py::array correctCurvature(const FloatImage& image, const WellPlate& plate)
{
    // A colour image (rows, columns, channels) would be read as a plane of its first two axes.
    if (image.ndim() > 2)
        throw py::value_error("The image must have two dimensions, not " + std::to_string(image.ndim()));
    // Fewer than two: pybind11's IndexError "invalid axis".
    const auto rows = image.shape(0);
    const auto columns = image.shape(1);
    const std::array<int, 2> size{static_cast<int>(rows), static_cast<int>(columns)};
    std::unique_ptr<float[]> corrected = correctCurvatureIfNeeded(image.data(), size, plate);
    if (!corrected)
        return image;
    py::array_t<float> result({rows, columns});
    std::memcpy(result.mutable_data(), corrected.get(), sizeof(float) * static_cast<std::size_t>(rows * columns));
    return result;
}

bool buildSegFromXvolOrVol(storage::OpenedFilesCoordinator& files, const SegmentationView& view,
                           const std::string& path)
{
    storage::SegmentationStorage& storage = storageOf(view);
    // The update runs on worker threads for as long as it takes: other Python threads go on.
    py::gil_scoped_release release;
    // A False always says why, at error level: the updaters end with their reason in their
    // finishing event, the library's exceptions are logged where they are raised, and any other
    // carries its own.
    std::mutex reasonMutex;
    std::string reason;
    const auto keepReason = [&](bool success, const QString& message) {
        if (success || message.isEmpty())
            return;
        const std::lock_guard<std::mutex> lock(reasonMutex);
        reason = message.toStdString();
    };
    try {
        SegUpdater updater(files, storage, Path(pathFromString(path)));
        const CancellationToken token;
        updater.prepareUpdate();
        for (const SegUpdateType type : {SegUpdateType::Mips, SegUpdateType::Fluo})
            QObject::connect(&updater.events(type), &DataOpsEvents::segUpdateFinished, keepReason);
        QFuture<bool> update = updater.updateSeg(token);
        update.waitForFinished();
        if (update.result())
            return true;
        const std::lock_guard<std::mutex> lock(reasonMutex);
        opsLog()->error("{}:{} The seg file {} was not built: {}", ZV_HERE, path,
                        reason.empty() ? std::string("no .xvol or .vol file gave it data") : reason);
        return false;
    } catch (const zv::Exception&) {
        // Its reason was logged at error level where it was raised.
        opsLog()->error("{}:{} The seg file {} was not built", ZV_HERE, path);
        return false;
    } catch (const std::exception& error) {
        opsLog()->error("{}:{} The seg file {} was not built: {}", ZV_HERE, path, error.what());
        return false;
    }
}

} // namespace

} // namespace zv::data_ops

PYBIND11_MODULE(DataOpsPy, m)
{
    using namespace zv::data_ops;
    zv::python::redirectNativeStreams(m);
    zv::python::importModules(m, "RecordStorePy");

    py::class_<SegPhaseCoordinator>(m, "SegPhaseCoordinator")
        .def(py::init([](zv::storage::RecordStore& store, zv::storage::ResultId result) {
                 auto self = std::make_unique<SegPhaseCoordinator>();
                 if (store.hasSegmentationOpen()) {
                     self->store = &store;
                     self->storage = &store.getCurrentSegmentation();
                     self->coordinator = createSegmentationCoordinator(store.getCurrentSegmentation(),
                                                                       store.getCurrentSegmentationPath(), result);
                 } else {
                     opsLog()->error("{}:{} No seg file is opened", ZV_HERE);
                 }
                 return self;
             }),
             py::arg("storage"), py::arg("result"), py::keep_alive<1, 2>())
        .def("extract", [](SegPhaseCoordinator& self) { return extract(self.current(), self.run); });

    py::class_<PhaseCoordinator>(m, "PhaseCoordinator")
        .def(py::init([](const zv::storage::OpenedFilesCoordinator& files) {
                 auto self = std::make_unique<PhaseCoordinator>();
                 if (files.mode() == zv::storage::OpenedFilesCoordinator::Mode::XVOL_READING)
                     self->coordinator = createPhaseCoordinator(files);
                 else
                     opsLog()->error("{}:{} No xvol opened", ZV_HERE);
                 return self;
             }),
             py::arg("OpenedFilesCoordinator"), py::keep_alive<1, 2>())
        .def("extract", [](PhaseCoordinator& self) { return extract(self.coordinator.get(), self.run); })
        .def("update_mips_if_needed", &updateMipsIfNeeded, py::arg("OpenedFilesCoordinator"));

    m.def("correct_curvature", &correctCurvature);
    m.def("correct_curvature", [](const zv::framedata::RIPlane& plane, const zv::WellPlate& plate) {
        return correctCurvatureIfNeeded(plane, plate);
    });
    m.def("get_or_generate_mask",
          [](const SegmentationView& view, zv::storage::ResultId result, zv::storage::PopulationId population,
             const zv::Location& location, zv::CycleId cycle) {
              const auto transaction = storageOf(view).readTransaction();
              return getOrGenerateMask(transaction, result, population, location, cycle);
          });
    m.def("build_seg_from_xvol_or_vol", &buildSegFromXvolOrVol);
}
