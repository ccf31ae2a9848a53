#include "acquisition/state/ConnectionState.h"

#include "state/ConnectionStatePrivate.h"

#include <zvtools/TState.h>

namespace zv::acquisition {

ConnectionState::ConnectionState(const zv::Callbacks& /*callbacks*/, zv::devices::Morvane& device, QState* parent,
                                 std::chrono::milliseconds waitReadyTimeout)
    : DeviceState(QStringLiteral("connection"), device, parent),
      m_signals(new zv::ZVStateConnectionPrivateSignals(this)), m_connecting(nullptr)
{
    auto* checking = new zv::TraceableState(QStringLiteral("checking"), this);
    auto* finishWithNoZV = new zv::TraceableFinalState(QStringLiteral("finishWithNoZV"), this);
    auto* finishAlreadyConnected = new zv::TraceableFinalState(QStringLiteral("finishAlreadyConnected"), this);
    auto* finishWithError = new zv::TraceableFinalState(QStringLiteral("finishWithError"), this);
    auto* connecting = new zv::TraceableState(QStringLiteral("connecting"), this);
    m_connecting = connecting;
    auto* waitReady = new zv::TraceableState(QStringLiteral("waitReady"), this);
    auto* ready = new zv::TraceableFinalState(QStringLiteral("ready"), this);
    setInitialState(checking);

    zv::ZVStateConnectionPrivateSignals* own = m_signals;
    connect(checking, &QState::entered, this, [this, own] {
        if (!this->device().hasDeviceAttached())
            emit own->cancelNoZV();
        else if (this->device().isConnected() && this->device().isReady())
            emit own->cancelConnected();
        else
            emit own->connect();
    });
    checking->addTransition(own, &zv::ZVStateConnectionPrivateSignals::cancelNoZV, finishWithNoZV);
    checking->addTransition(own, &zv::ZVStateConnectionPrivateSignals::cancelConnected, finishAlreadyConnected);
    checking->addTransition(own, &zv::ZVStateConnectionPrivateSignals::connect, connecting);
    connecting->addTransition(&device, &zv::devices::Morvane::idleEntered, ready);
    connecting->addTransition(&device, &zv::devices::Morvane::capabilitiesChanged, waitReady);

    const int limit = static_cast<int>(waitReadyTimeout.count());
    connect(&own->waitReadyTimer, &QTimer::timeout, own,
            [own] { emit own->timeOut(zv::devices::Morvane::makeTimeoutError()); });
    connect(waitReady, &QState::entered, own, [own, limit] { own->waitReadyTimer.start(limit); });
    waitReady->addTransition(&device, &zv::devices::Morvane::idleEntered, ready);
    waitReady->addTransition(own, &zv::ZVStateConnectionPrivateSignals::timeOut, finishWithError);
    waitReady->addTransition(&device, &zv::devices::Morvane::configurationError, finishWithError);

    connect(finishWithNoZV, &QState::entered, this, &ConnectionState::finishNoZV);
    connect(finishAlreadyConnected, &QState::entered, this, &ConnectionState::finishSuccess);
    connect(ready, &QState::entered, this, &ConnectionState::finishSuccess);
    connect(finishWithError, &QState::entered, this, &ConnectionState::finishError);
}

ConnectionState::~ConnectionState() = default;

const QAbstractState* ConnectionState::waitingForMicroscope() const
{
    return m_connecting;
}

} // namespace zv::acquisition
