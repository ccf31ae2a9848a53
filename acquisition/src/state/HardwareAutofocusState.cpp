#include "acquisition/state/HardwareAutofocusState.h"

#include "state/CheckReadyAfterStop.h"

#include "acquisition/state/ConnectionState.h"
#include "acquisition/state/EntryGuard.h"

#include <devices/Morvane.h>

#include <zvtools/TState.h>

#include <array>
#include <optional>

namespace zv::acquisition {

namespace {

void registerReferenceType()
{
    // The entering signal carries the reference through the machine's signal event, whose
    // argument is looked up under these names.
    static const bool registered = [] {
        qRegisterMetaType<zv::FocusInfo::Coordinates>("FocusInfo::Coordinates");
        qRegisterMetaType<zv::FocusInfo::Coordinates>("zv::FocusInfo::Coordinates");
        return true;
    }();
    (void)registered;
}

} // namespace

HardwareAutofocusState::HardwareAutofocusState(const zv::Callbacks& callbacks, zv::devices::Morvane& device,
                                               QState& parent)
    : DeviceState(QStringLiteral("hardwareAutofocus"), device, &parent),
      m_spotReference(new zv::FocusInfo::Coordinates())
{
    registerReferenceType();
    auto* connection = new ConnectionState(callbacks, device, this);
    auto* requesting = new zv::TraceableState(QStringLiteral("requesting"), this);
    auto* finishing = new zv::TraceableState(QStringLiteral("finishing"), this);
    auto* finishingWithError = new zv::TraceableState(QStringLiteral("finishingWithError"), this);
    auto* done = new zv::TraceableFinalState(QStringLiteral("done"), this);
    auto* errorFinish = new zv::TraceableFinalState(QStringLiteral("errorFinish"), this);
    setInitialState(connection);
    m_guard = new EntryGuard(*this, *errorFinish);
    m_afterStop = new CheckReadyAfterStop(device, this);

    connection->addTransition(connection, &ConnectionState::finishSuccess, requesting);
    connection->addTransition(connection, &ConnectionState::finishError, errorFinish);

    connect(requesting, &QState::entered, this, &HardwareAutofocusState::requestAutofocus);
    requesting->addTransition(&device, &zv::devices::Morvane::autofocusDone, finishing);
    requesting->addTransition(&device, &zv::devices::Morvane::autofocusError, finishingWithError);
    requesting->addTransition(&device, &zv::devices::Morvane::connectionLost, errorFinish);

    // Not ready and idle yet: the check of readiness that follows the autofocus, not one left by
    // an earlier activity.
    connect(finishing, &QState::entered, this, &HardwareAutofocusState::onFinishing);
    connect(finishing, &QState::exited, m_afterStop, &CheckReadyAfterStop::disarm);
    finishing->addTransition(m_afterStop, &CheckReadyAfterStop::passed, done);
    finishing->addTransition(this, &HardwareAutofocusState::exitState, done);

    connect(finishingWithError, &QState::entered, this, &HardwareAutofocusState::onFinishing);
    connect(finishingWithError, &QState::exited, m_afterStop, &CheckReadyAfterStop::disarm);
    finishingWithError->addTransition(m_afterStop, &CheckReadyAfterStop::passed, errorFinish);
    finishingWithError->addTransition(this, &HardwareAutofocusState::exitState, errorFinish);

    connect(errorFinish, &QState::entered, this, &HardwareAutofocusState::failed);

    connect(&device, &zv::devices::Morvane::autofocusSuccess, this, &HardwareAutofocusState::success);
}

HardwareAutofocusState::~HardwareAutofocusState()
{
    delete m_spotReference;
}

void HardwareAutofocusState::onEntry(QEvent* event)
{
    DeviceState::onEntry(event);
    m_guard->run([this, event] {
        *m_spotReference = enteringArgument<zv::FocusInfo::Coordinates>(event, "FocusInfo::Coordinates");
    });
}

void HardwareAutofocusState::requestAutofocus()
{
    std::optional<std::array<double, 2>> reference;
    if (*m_spotReference)
        reference = std::array<double, 2>{(*m_spotReference)->first, (*m_spotReference)->second};
    device().startAutofocus(reference);
}

void HardwareAutofocusState::onFinishing()
{
    if (device().isReady() && device().isIdle())
        emit exitState();
    else
        m_afterStop->arm();
}

} // namespace zv::acquisition
