#include "acquisition/state/FluoSetupState.h"

#include "acquisition/procedures/ZVAcquisitionFluoContinuous.h"
#include "acquisition/state/ConnectionState.h"
#include "acquisition/state/EntryGuard.h"

#include <devices/Morvane.h>

#include <definitions/fluo/FluoParameters.h>
#include <foundation/ThreadUtils.h>
#include <zvtools/TState.h>

namespace zv::acquisition {

FluoSetupState::FluoSetupState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState* parent)
    : DeviceState(QStringLiteral("fluoSetup"), device, parent)
{
    auto* connection = new ConnectionState(callbacks, device, this);
    auto* acquiring = new zv::TraceableState(QStringLiteral("acquiring"), this);
    auto* errorFinish = new zv::TraceableFinalState(QStringLiteral("errorFinish"), this);
    setInitialState(connection);
    m_guard = new EntryGuard(*this, *errorFinish);

    connection->addTransition(connection, &ConnectionState::finishSuccess, acquiring);
    connection->addTransition(connection, &ConnectionState::finishError, errorFinish);

    connect(acquiring, &QState::entered, this, &FluoSetupState::onEnterAcquisition);
    connect(acquiring, &QState::exited, this, &FluoSetupState::onExitAcquisition);
    acquiring->addTransition(&device, &zv::devices::Morvane::connectionLost, errorFinish);
    connect(errorFinish, &QState::entered, this, &FluoSetupState::connectionError);

    // A set-up left before it acquired (its connection check failed, or the machine left it while
    // connecting) leaves a procedure that never started: the next entry must find none.
    connect(this, &QState::exited, this, [this] {
        delete m_acquisition;
        m_acquisition = nullptr;
    });
}

FluoSetupState::~FluoSetupState()
{
    delete m_acquisition;
}

void FluoSetupState::newFluoParameters(const zv::FluoParameters& parameters)
{
    try {
        device().setFluoParameters(parameters);
    } catch (const zv::Exception&) {
        // Logged by the microscope (no fluorescence module); the set-up carries on.
    }
}

void FluoSetupState::onEntry(QEvent* event)
{
    DeviceState::onEntry(event);
    m_guard->run([this, event] {
        if (m_acquisition)
            logAndThrow<LogicError>(ZV_HERE, "Acquisition exists or was not cleaned up");
        const auto parameters = enteringArgument<zv::FluoParameters>(event, "FluoParameters");
        m_acquisition = new procedure::ZVAcquisitionFluoContinuous(parameters);
    });
}

void FluoSetupState::onEnterAcquisition()
{
    m_guard->run([this] {
        if (!m_acquisition)
            logAndThrow<LogicError>(ZV_HERE, "Acquisition not allocated");
        zv::devices::Morvane& microscope = device();
        connect(&m_acquisition->actionSignals_, &procedure::Actions::requestStartFluoContinuous, &microscope,
                &zv::devices::Morvane::startFluo);
        connect(&m_acquisition->actionSignals_, &procedure::Actions::requestStopFluoContinuous, &microscope,
                &zv::devices::Morvane::stopFluo);
        connect(&microscope, &zv::devices::Morvane::newFluoImage, m_acquisition,
                &procedure::ZVAcquisition::onNewFluoImage);
        connect(&m_acquisition->dataEvents_, &procedure::DataEvents::newFrameDataFluoImage, this,
                &FluoSetupState::newFluoImage);
        m_acquisition->start();
    });
}

void FluoSetupState::onExitAcquisition()
{
    m_guard->run([this] {
        if (!m_acquisition)
            logAndThrow<LogicError>(ZV_HERE, "Acquisition not allocated");
        m_acquisition->stop();
        m_acquisition->deleteLater();
        m_acquisition = nullptr;
        zv::devices::Morvane* microscope = &device();
        zv::postTo(microscope, [microscope] { microscope->resetDevices(true); });
    });
}

} // namespace zv::acquisition
