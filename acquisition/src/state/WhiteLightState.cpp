#include "acquisition/state/WhiteLightState.h"

#include "state/CheckReadyAfterStop.h"
#include "state/LatestImageHandover.h"

#include "acquisition/procedures/ZVAcquisitionWhiteLight.h"
#include "acquisition/state/ConnectionState.h"
#include "acquisition/state/EntryGuard.h"

#include <devices/Morvane.h>

#include <foundation/ThreadUtils.h>
#include <zvtools/TState.h>

namespace zv::acquisition {

WhiteLightState::WhiteLightState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState* parent)
    : DeviceState(QStringLiteral("whiteLight"), device, parent)
{
    auto* connection = new ConnectionState(callbacks, device, this);
    auto* acquiring = new zv::TraceableState(QStringLiteral("acquiring"), this);
    auto* finishing = new zv::TraceableState(QStringLiteral("finishing"), this);
    auto* finishingWithError = new zv::TraceableState(QStringLiteral("finishingWithError"), this);
    auto* errorFinish = new zv::TraceableFinalState(QStringLiteral("errorFinish"), this);
    auto* finalState = new zv::TraceableFinalState(QStringLiteral("finalState"), this);
    setInitialState(connection);
    m_guard = new EntryGuard(*this, *errorFinish);
    m_afterStop = new CheckReadyAfterStop(device, this);

    connection->addTransition(connection, &ConnectionState::finishSuccess, acquiring);
    connection->addTransition(connection, &ConnectionState::finishError, errorFinish);

    // A stop asked for while the connection check still runs (the user's stop right after the
    // start, with the microscope still settling from its last activity) is kept until "acquiring"
    // can take it: dropping it would leave the light on with nobody asking for it any more.
    connect(this, &WhiteLightState::stopWhiteLight, this, [this, connection] {
        if (connection->active())
            m_stopRequested = true;
    });
    connect(acquiring, &QState::entered, this, &WhiteLightState::onEntryAcquisition);
    acquiring->addTransition(this, &WhiteLightState::stopWhiteLight, finishing);
    acquiring->addTransition(&device, &zv::devices::Morvane::connectionLost, finishingWithError);

    // Each finishing child ends on the check of readiness that follows its own stop: one that an
    // earlier activity's stop left on its way (the microscope being slower than this thread's
    // hand-overs) does not end it.
    connect(finishing, &QState::entered, this, &WhiteLightState::onFinishingState);
    connect(finishing, &QState::exited, m_afterStop, &CheckReadyAfterStop::disarm);
    finishing->addTransition(m_afterStop, &CheckReadyAfterStop::passed, finalState);
    finishing->addTransition(&device, &zv::devices::Morvane::connectionLost, errorFinish);

    connect(finishingWithError, &QState::entered, this, &WhiteLightState::onFinishingState);
    connect(finishingWithError, &QState::exited, m_afterStop, &CheckReadyAfterStop::disarm);
    finishingWithError->addTransition(m_afterStop, &CheckReadyAfterStop::passed, errorFinish);

    // Left from "acquiring" by a transition of the whole state: the run ends all the same.
    connect(this, &QState::exited, this, [this] {
        m_stopRequested = false;
        if (m_acquisition)
            endAcquisition();
    });
}

WhiteLightState::~WhiteLightState()
{
    disconnect(m_liveImagesConnection);
}

void WhiteLightState::onEntryAcquisition()
{
    m_guard->run([this] {
        if (m_acquisition)
            logAndThrow<LogicError>(ZV_HERE, "Acquisition object already exists or was not cleaned up");
        m_acquisition = std::make_unique<procedure::ZVAcquisitionWhiteLight>();
        zv::devices::Morvane& microscope = device();
        procedure::ZVAcquisition* acquisition = m_acquisition.get();
        connect(&acquisition->actionSignals_, &procedure::Actions::requestStartWhiteLight, &microscope,
                &zv::devices::Morvane::startWhiteLight);
        connect(&acquisition->actionSignals_, &procedure::Actions::requestStopWhiteLight, &microscope,
                &zv::devices::Morvane::stopWhiteLight);
        // Offered on the device thread; the procedure takes the newest on this one.
        m_liveImages = std::make_unique<LatestImageHandover>(
            *this, [acquisition](const PlaneData<unsigned char>& image) { acquisition->onNewWhiteLightImage(image); });
        m_liveImagesConnection = connect(&microscope, &zv::devices::Morvane::newWhiteLightImage, &microscope,
                                         m_liveImages->offering(), Qt::DirectConnection);
        connect(&acquisition->dataEvents_, &procedure::DataEvents::newFrameDataWhiteLightImage, this,
                &WhiteLightState::newWhiteLightImage);
        acquisition->start();
    });
    if (m_stopRequested && m_acquisition) {
        m_stopRequested = false;
        emit stopWhiteLight();
    }
}

void WhiteLightState::onFinishingState()
{
    const bool stopped = m_guard->run([this] {
        if (!m_acquisition)
            logAndThrow<LogicError>(ZV_HERE, "Acquisition not allocated");
        endAcquisition();
    });
    // Behind the stop and the reset that endAcquisition sent; a refusal has left finishing already.
    if (stopped)
        m_afterStop->arm();
}

void WhiteLightState::endAcquisition()
{
    disconnect(m_liveImagesConnection);
    m_liveImages.reset();
    m_acquisition->stop();
    m_acquisition.reset();
    zv::devices::Morvane* microscope = &device();
    zv::postTo(microscope, [microscope] { microscope->resetDevices(true); });
}

} // namespace zv::acquisition
