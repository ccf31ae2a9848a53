#include "acquisition/state/FluoShotState.h"

#include "state/CheckReadyAfterStop.h"
#include "state/StateFrames.h"

#include "acquisition/state/ConnectionState.h"
#include "acquisition/state/EntryGuard.h"

#include <devices/Morvane.h>

#include <definitions/fluo/FluoParameters.h>
#include <logging/Logger.h>
#include <zvtools/TState.h>

#include <QTimer>

namespace zv::acquisition {

namespace {

std::shared_ptr<spdlog::logger> acquisitionLog()
{
    return logger::getLogger("Acquisition");
}

} // namespace

struct FluoShotState::Private
{
    /// Until the first entry: no channel, 10 ms.
    zv::FluoParameters parameters{zv::FluoChannel::INVALID,    0, zv::FluoParameters::Seconds(0.01), 0, 0,
                                  zv::DistanceMicrometres(0.0)};
    QMetaObject::Connection imageConnection;
    QTimer timer;
    QAbstractState* acquiring = nullptr;
    EntryGuard* guard = nullptr;
    CheckReadyAfterStop* afterShot = nullptr;

    void dropImageConnection()
    {
        QObject::disconnect(imageConnection);
        imageConnection = QMetaObject::Connection();
    }
};

FluoShotState::FluoShotState(const zv::Callbacks& callbacks, zv::devices::Morvane& device, QState& parent)
    : DeviceState(QStringLiteral("fluoShot"), device, &parent), d(std::make_unique<Private>())
{
    d->timer.setSingleShot(true);
    // The limit is a floor: a coarse timer may fire up to 5 % early.
    d->timer.setTimerType(Qt::PreciseTimer);
    auto* connection = new ConnectionState(callbacks, device, this);
    auto* acquiring = new zv::TraceableState(QStringLiteral("acquiring"), this);
    auto* finishing = new zv::TraceableState(QStringLiteral("finishing"), this);
    auto* done = new zv::TraceableFinalState(QStringLiteral("done"), this);
    auto* errorFinish = new zv::TraceableFinalState(QStringLiteral("errorFinish"), this);
    setInitialState(connection);
    d->acquiring = acquiring;
    d->guard = new EntryGuard(*this, *errorFinish);
    d->afterShot = new CheckReadyAfterStop(device, this);

    connection->addTransition(connection, &ConnectionState::finishSuccess, acquiring);
    connection->addTransition(connection, &ConnectionState::finishError, errorFinish);

    connect(acquiring, &QState::entered, this, &FluoShotState::singleShot);
    // A limit left running by a shot that ended otherwise must not end a later one.
    connect(acquiring, &QState::exited, &d->timer, &QTimer::stop);
    acquiring->addTransition(this, &FluoShotState::fluoImage, finishing);
    acquiring->addTransition(&d->timer, &QTimer::timeout, errorFinish);
    acquiring->addTransition(&device, &zv::devices::Morvane::connectionLost, errorFinish);

    // Not ready yet: the check of readiness that follows the shot, not one left by an earlier
    // activity.
    connect(finishing, &QState::entered, this, &FluoShotState::onFinishing);
    connect(finishing, &QState::exited, d->afterShot, &CheckReadyAfterStop::disarm);
    finishing->addTransition(d->afterShot, &CheckReadyAfterStop::passed, done);
    finishing->addTransition(this, &FluoShotState::exitState, done);

    connect(errorFinish, &QState::entered, this, [this] {
        d->dropImageConnection();
        emit shotFailed();
    });
}

FluoShotState::~FluoShotState()
{
    d->dropImageConnection();
}

int FluoShotState::timeLimitMs(double exposureSeconds)
{
    const int twice = 2 * static_cast<int>(exposureSeconds * 1000.0);
    return (twice > 200 ? twice : 200) + SHOT_PREPARATION_MS;
}

void FluoShotState::onEntry(QEvent* event)
{
    DeviceState::onEntry(event);
    d->guard->run([this, event] { d->parameters = enteringArgument<zv::FluoParameters>(event, "FluoParameters"); });
}

void FluoShotState::singleShot()
{
    if (!zv::fluoChannelValid(d->parameters.fluoChannel())) {
        acquisitionLog()->warn("{}:{} Invalid channel selected for FluoShot", ZV_HERE);
        d->timer.start(0);
        return;
    }
    d->dropImageConnection();
    d->imageConnection =
        connect(&device(), &zv::devices::Morvane::newFluoImage, this, &FluoShotState::fluoImageReceived);
    device().doFluoShot(d->parameters);
    d->timer.start(timeLimitMs(d->parameters.exposure().value().count()));
}

void FluoShotState::fluoImageReceived(const zv::FluoParameters& parameters, const zv::PlaneData<unsigned char>& image)
{
    // An image queued before the shot ended otherwise belongs to no shot.
    if (!d->imageConnection || !d->acquiring->active())
        return;
    d->timer.stop();
    acquisitionLog()->debug("{}:{} New fluo shot with parameters {}", ZV_HERE, parameters.str());
    d->dropImageConnection();
    const zv::FluoAnnotations annotations(parameters, zv::annotations::Annotations());
    emit fluoImage(frameOfPlane<zv::framedata::FluoImage>(image, annotations));
}

void FluoShotState::onFinishing()
{
    if (device().isReady())
        emit exitState();
    else
        d->afterShot->arm();
}

} // namespace zv::acquisition
