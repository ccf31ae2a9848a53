#include "Stage.h"

#include <devices/Morvane.h>

#include <definitions/stage/WellPlate.h>
#include <logging/Logger.h>

#include <pymodule/Future.h>

#include <QObject>

#include <mutex>

namespace zv::devices::stage {

namespace {

std::mutex stageMovingMutex;
std::shared_ptr<PythonFuture> stageMovingFuture;

/// Connects the next stageMovementStopped of the microscope, once, to handler.
template <typename Handler>
void onNextStop(Morvane* microscope, Handler handler)
{
    QObject::connect(microscope, &Morvane::stageMovementStopped, microscope, std::move(handler),
                     static_cast<Qt::ConnectionType>(Qt::AutoConnection | Qt::SingleShotConnection));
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
    onNextStop(m_microscope, [future] { future->setReady(); });
    m_microscope->stageSafeMoveToAbsolute(target, plate.zSafetyMargin().value());
    return future;
}

std::shared_ptr<PythonFuture> StageWrapper::movingFuture()
{
    std::lock_guard lock(stageMovingMutex);
    return stageMovingFuture;
}

void StageWrapper::prepareMovingFuture()
{
    std::lock_guard lock(stageMovingMutex);
    if (stageMovingFuture && stageMovingFuture->status() == PythonFuture::State::IN_PROGRESS)
        return;
    stageMovingFuture = python::makeFuture("Stage is moving");
    onNextStop(m_microscope, [] {
        std::shared_ptr<PythonFuture> ended;
        {
            std::lock_guard lock(stageMovingMutex);
            ended = std::move(stageMovingFuture);
        }
        if (ended)
            ended->setReady();
        // The last reference may go here; the future's deleter takes the interpreter lock, which
        // the Python thread never holds while it waits for this thread.
    });
}

} // namespace zv::devices::stage
