#pragma once

// The acquisition object of Python scripts, bound to the system running in the process: it
// starts acquisitions and follows them through their offline reconstruction and the automatic
// extraction (three chained futures), and starts single instrument operations.
//
//   start_ri_fluo_discrete -> Api::run -> future A "RI Fluo Discrete Acquisition"
//     (the run's phases, Api::runPhaseChanged)
//     refused once brought to idle   -> A aborted with the refusal; B and C are never handed out
//     Reconstructing                 -> A ready, value B "Offline reconstruction"
//     Done, or Failed after it       -> B ready, value C "Auto Extract"
//     B cancelled                    -> B aborted "The offline reconstruction was cancelled"
//     offline reconstruction failed  -> B and C aborted with the job's reason, nothing extracted
//     extraction done                -> C ready, value the path (str) of the archive extracted:
//                                       the set-up's save path, or the recovery file a run that
//                                       lost the microscope and resumed wrote into (logged as a
//                                       warning)
//     extraction error               -> C aborted (whether its end is told afterwards or not)
//   acquisition aborted without reconstruction -> A aborted; B and C are never handed out
// Every future that ends aborted holds the reason as its value (a str): the failure's own text
// (a refused start or set-up, a failed write, a calibration's error, the reconstruction's or the
// extraction's error), or
// "The acquisition was aborted", "The offline reconstruction was cancelled" and "The extraction was
// cancelled" for a user's abort and cancels.
//
// Threads: created, called and destroyed on the Python thread, holding the interpreter lock.
// The acquisition interface is called on its own thread (see ApiThread.h). The handlers of the
// chain are direct connections and run on the thread that emits; they change the private part
// only under the interpreter lock, claiming the future they complete before anything that may
// let the lock go, and reach the private part through a weak reference, so that a handler still
// under way when the object goes finds nothing to do. Destruction disconnects first.

#include <zvpython/PythonFuture.h>

#include <framestore/FrameKinds.h>

#include <boost/filesystem/path.hpp>

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zv {
class FluoParameters;
class SetupMetadata;
class WellPlate;
class ZVSystem;
} // namespace zv

namespace zv::data_ops {
class IPhaseCoordinator;
}

namespace zv::storage {
class OpenedFilesCoordinator;
}

namespace zv::acquisition {

class Api;
class FluoShotWrapper;
class GridScan;
class RoughFocuses;
class WhiteLightWrapper;

using FuturePtr = std::shared_ptr<PythonFuture>;

struct AcquisitionWrapper_P
{
    Api* api = nullptr;
    storage::OpenedFilesCoordinator* filesCoordinator = nullptr;
    std::unique_ptr<data_ops::IPhaseCoordinator> phaseCoordinator;
    FuturePtr acquisitionFuture;
    FuturePtr reconstructionFuture;
    FuturePtr extractFuture;
    QMetaObject::Connection abortedConnection;
    QMetaObject::Connection reconstructionStartedConnection;
    QMetaObject::Connection reconstructionStoppedConnection;
    QMetaObject::Connection reconstructionErrorConnection;
    QMetaObject::Connection pauseConnection;
    QMetaObject::Connection extractConnection;
    QMetaObject::Connection extractErrorConnection;
    bool reconstructionCancelled = false;
    /// The first error the offline reconstruction of the current chain reported.
    std::string reconstructionFailure;
    /// The save path of the current chain's set-up, which the file written is told against.
    boost::filesystem::path requestedArchive;

    /// The system the object was bound to: calls fail once another one (or none) is registered.
    ZVSystem* system = nullptr;
    /// The direct connections of the single operations, ended with the object.
    std::vector<QMetaObject::Connection> operationConnections;

    ~AcquisitionWrapper_P();
    void disconnectChain();
};

class AcquisitionWrapper : public QObject
{
public:
    /// std::runtime_error "No system is running" without a registered system.
    AcquisitionWrapper();
    ~AcquisitionWrapper() override;

    FuturePtr startRiFluoDiscrete(const SetupMetadata& setup, const RoughFocuses& focus);
    bool canStartOfflineReconstruction();
    /// Owned by the acquisition library; null without a plate.
    WellPlate* wellplate();
    std::shared_ptr<GridScan> generateGridscan(int columns, int rows, double overlap);
    int laserShotsNumber();
    double sensitivityCalibrationStepsNumber();
    std::unique_ptr<WhiteLightWrapper> whiteLight();
    std::unique_ptr<FluoShotWrapper> takeFluoShot(const FluoParameters& parameters);

    /// The laser spot's centre (x, y) in an autofocus image's pixels, found with the instrument's
    /// own detection settings as the hardware autofocus finds it; none without a spot. Taken where
    /// a well is in focus, it is that well's reference for the hardware autofocus (FocusMap).
    std::optional<std::pair<double, double>> laserSpot(const framedata::HardwareAutofocus& image);

    FuturePtr calibrateSensitivity();
    FuturePtr takeAfShot(bool rawImages);
    FuturePtr startOfflineReconstruction();

    /// The interface of the system bound at construction; std::runtime_error "No system is
    /// running" once that system has stopped.
    Api& api() const;

private:
    void setupAcquisitionFutures();

    std::shared_ptr<AcquisitionWrapper_P> d;
};

} // namespace zv::acquisition
