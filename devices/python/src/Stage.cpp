#include "Stage.h"

#include <devices/Morvane.h>

#include <definitions/stage/WellPlate.h>
#include <logging/Logger.h>

#include <pymodule/Future.h>

#include <QObject>

#include <mutex>
#include <string>

namespace zv::devices::stage {

namespace {

constexpr const char* NOT_ALLOWED = "The microscope refused the stage movement in its current state";
constexpr const char* STAGE_LOST = "The stage was lost before the movement ended";

std::mutex stageMovingMutex;
std::shared_ptr<PythonFuture> stageMovingFuture;
/// Why stageMovingFuture was aborted; empty while it is not.
std::string stageMovingRefusal;

constexpr auto ONCE = static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::SingleShotConnection);

/// The connections that end one movement's wait: the first of them to run takes the others away.
struct MovementEnd
{
    QMetaObject::Connection stopped;
    QMetaObject::Connection notAllowed;
    QMetaObject::Connection stageLost;

    void disconnectAll() const
    {
        QObject::disconnect(stopped);
        QObject::disconnect(notAllowed);
        QObject::disconnect(stageLost);
    }
};

/// Connects the next stageMovementStopped of the microscope, once, to stopped, and a refusal of a
/// move (by the microscope, or by the stage, which it disconnects) to refused with its reason:
/// a refused move never stops, and its wait must not last until its time-out.
template <typename Stopped, typename Refused>
void onMovementEnd(Morvane* microscope, Stopped stopped, Refused refused)
{
    auto end = std::make_shared<MovementEnd>();
    end->stopped = QObject::connect(
        microscope, &Morvane::stageMovementStopped, microscope,
        [end, stopped = std::move(stopped)] {
            end->disconnectAll();
            stopped();
        },
        ONCE);
    end->notAllowed = QObject::connect(
        microscope, &Morvane::movementNotAllowed, microscope,
        [end, refused] {
            end->disconnectAll();
            refused(NOT_ALLOWED);
        },
        ONCE);
    end->stageLost = QObject::connect(
        microscope, &Morvane::motorisedStageDisconnected, microscope,
        [end, refused] {
            end->disconnectAll();
            refused(STAGE_LOST);
        },
        ONCE);
}

} // namespace

StageWrapper::StageWrapper(Morvane* microscope) : IStageControl(nullptr), m_microscope(microscope) {}

StageWrapper::~StageWrapper() = default;

Position StageWrapper::position()
{
    return m_microscope->stagePosition();
}

bool StageWrapper::isReady() const
{
    return m_microscope->stageIsReady();
}

bool StageWrapper::isMoving() const
{
    return m_microscope->stageIsMoving();
}

bool StageWrapper::canDoTranslation() const
{
    return m_microscope->stageCanDoTranslation();
}

void StageWrapper::moveAxisAbsolute(zv::Axis axis, zv::Distance coord)
{
    prepareMovingFuture();
    m_microscope->stageMoveAxisAbsolute(axis, coord);
}

void StageWrapper::safeMoveAbsolute(const zv::Position& position, zv::Distance zSafetyMargin)
{
    prepareMovingFuture();
    m_microscope->stageSafeMoveToAbsolute(position, zSafetyMargin);
}

void StageWrapper::moveAbsolute(const zv::Position& position)
{
    prepareMovingFuture();
    m_microscope->stageMoveToAbsolute(position);
}

void StageWrapper::moveXYAbsolute(const zv::Position& position)
{
    prepareMovingFuture();
    m_microscope->stageMoveXYAbsolute(position);
}

void StageWrapper::moveToPark()
{
    prepareMovingFuture();
    m_microscope->stageMoveToPark();
}

zv::stage::WellplateCatalogue StageWrapper::wellplateModels() const
{
    if (m_microscope->stageIsReady())
        return zv::stage::WellplateCatalogue(m_microscope->stageCoordinateSystem());
    logger::getLogger("Devices")->warn("{}:{} Creating wellplate catalogue with empty coordinate system", ZV_HERE);
    return zv::stage::WellplateCatalogue(CoordinateSystem());
}

std::shared_ptr<PythonFuture> StageWrapper::waitInPosition(const WellPlate& plate, const Position& target)
{
    auto future = python::makeFuture("Waiting to be in position");
    onMovementEnd(
        m_microscope, [future] { future->setReady(); },
        [future](const char* reason) {
            logger::getLogger("Devices")->warn("{}:{} {}", ZV_HERE, reason);
            pybind11::gil_scoped_acquire lock;
            future->setAborted(reason);
        });
    m_microscope->stageSafeMoveToAbsolute(target, plate.zSafetyMargin().value());
    return future;
}

std::shared_ptr<PythonFuture> StageWrapper::movingFuture()
{
    std::lock_guard lock(stageMovingMutex);
    return stageMovingFuture;
}

std::string StageWrapper::refusal(const std::shared_ptr<PythonFuture>& future)
{
    std::lock_guard lock(stageMovingMutex);
    return future && future == stageMovingFuture ? stageMovingRefusal : std::string();
}

void StageWrapper::prepareMovingFuture()
{
    std::lock_guard lock(stageMovingMutex);
    if (stageMovingFuture && stageMovingFuture->status() == PythonFuture::State::IN_PROGRESS)
        return;
    stageMovingFuture = python::makeFuture("Stage is moving");
    stageMovingRefusal.clear();
    const std::weak_ptr<PythonFuture> made = stageMovingFuture;
    onMovementEnd(
        m_microscope,
        [] {
            std::shared_ptr<PythonFuture> ended;
            {
                std::lock_guard lock(stageMovingMutex);
                ended = std::move(stageMovingFuture);
                stageMovingRefusal.clear();
            }
            if (ended)
                ended->setReady();
            // The last reference may go here; the future's deleter takes the interpreter lock,
            // which the Python thread never holds while it waits for this thread.
        },
        [made](const char* reason) {
            // The refused future stays the current one, so that a wait after the refusal reports
            // it too; the next move makes a new one.
            std::shared_ptr<PythonFuture> refused;
            {
                std::lock_guard lock(stageMovingMutex);
                if (stageMovingFuture != made.lock())
                    return;
                refused = stageMovingFuture;
                stageMovingRefusal = reason;
            }
            logger::getLogger("Devices")->warn("{}:{} {}", ZV_HERE, reason);
            // The value is taken under the interpreter lock, which the Python thread never holds
            // while it waits for this thread.
            pybind11::gil_scoped_acquire lock;
            refused->setAborted(reason);
        });
}

} // namespace zv::devices::stage
