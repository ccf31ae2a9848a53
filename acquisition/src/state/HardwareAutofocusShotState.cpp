#include "acquisition/state/HardwareAutofocusShotState.h"

#include "state/CheckReadyAfterStop.h"
#include "state/StateFrames.h"

#include "acquisition/state/ConnectionState.h"

#include <devices/Morvane.h>
#include <foundation/ConnectAcross.h>

#include <zvtools/TState.h>

#include <QTimer>

#include <fmt/format.h>

#include <algorithm>

namespace zv::acquisition {

struct HardwareAutofocusShotState::Private
{
    zv::devices::Morvane* microscope = nullptr;
    QMetaObject::Connection imageConnection;
    QMetaObject::Connection rawImageConnection;
    QTimer timer;
    QAbstractState* acquiring = nullptr;
    CheckReadyAfterStop* afterShot = nullptr;
    std::string failure;

    void dropConnections()
    {
        QObject::disconnect(imageConnection);
        QObject::disconnect(rawImageConnection);
        imageConnection = QMetaObject::Connection();
        rawImageConnection = QMetaObject::Connection();
    }
};

HardwareAutofocusShotState::HardwareAutofocusShotState(const zv::Callbacks& callbacks, zv::devices::Morvane& device,
                                                       QState& parent)
    : DeviceState(QStringLiteral("hardwareAutofocusShot"), device, &parent), d(std::make_unique<Private>())
{
    d->microscope = &device;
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
    d->afterShot = new CheckReadyAfterStop(device, this);

    connection->addTransition(connection, &ConnectionState::finishSuccess, acquiring);
    connection->addTransition(connection, &ConnectionState::finishError, errorFinish);

    connect(acquiring, &QState::entered, this, &HardwareAutofocusShotState::singleShot);
    // A limit left running by a shot that ended otherwise must not end a later one.
    connect(acquiring, &QState::exited, &d->timer, &QTimer::stop);
    acquiring->addTransition(&device, &zv::devices::Morvane::hardwareAutofocusShotStopped, finishing);
    connect(this, &QState::entered, this, [this] { d->failure.clear(); });
    // Told before the transition that the expiry makes is taken.
    connect(&d->timer, &QTimer::timeout, this, [this] {
        d->failure = fmt::format("The microscope did not answer the hardware autofocus shot within {:.1f} s",
                                 d->timer.interval() / 1000.0);
    });
    acquiring->addTransition(&d->timer, &QTimer::timeout, errorFinish);
    acquiring->addTransition(&device, &zv::devices::Morvane::connectionLost, errorFinish);

    // The machine is back in idle only once the microscope is: its check of readiness after the
    // shot has ended, or the idle machine would find it not ready and wait for a device.
    connect(finishing, &QState::entered, this, [this] {
        if (d->microscope->isReady())
            emit readyAgain();
        else
            d->afterShot->arm();
    });
    connect(finishing, &QState::exited, d->afterShot, &CheckReadyAfterStop::disarm);
    finishing->addTransition(d->afterShot, &CheckReadyAfterStop::passed, done);
    finishing->addTransition(this, &HardwareAutofocusShotState::readyAgain, done);

    connect(done, &QState::entered, this, [this] { d->dropConnections(); });
    connect(errorFinish, &QState::entered, this, [this] {
        d->dropConnections();
        emit shotFailed();
    });
}

HardwareAutofocusShotState::~HardwareAutofocusShotState()
{
    d->dropConnections();
}

const std::string& HardwareAutofocusShotState::failure() const
{
    return d->failure;
}

int HardwareAutofocusShotState::timeLimitMs(std::chrono::duration<double, std::micro> exposure, int laserShots)
{
    const double twiceMs = exposure.count() * 2.0 / 1000.0;
    return static_cast<int>(std::max(1000.0, twiceMs)) + 20 * laserShots + SHOT_PREPARATION_MS;
}

void HardwareAutofocusShotState::singleShot()
{
    zv::devices::Morvane& microscope = *d->microscope;
    d->dropConnections();
    d->imageConnection = zv::connectAcross(&microscope, &zv::devices::Morvane::newHardwareAutofocusImage, this,
                                           &HardwareAutofocusShotState::imageReceived);
    // Forwarded as they come; one already queued when the connection was dropped is not.
    d->rawImageConnection = zv::connectAcross(&microscope, &zv::devices::Morvane::newHardwareAutofocusRawImage, this,
                                              [this](const zv::PlaneData<unsigned char>& image) {
                                                  if (d->rawImageConnection)
                                                      emit hardwareAutofocusRawImage(image);
                                              });
    microscope.startHardwareAutofocusShot();
    d->timer.start(timeLimitMs(microscope.getHwafExposure(), microscope.hwafSettings().nbShots));
}

void HardwareAutofocusShotState::imageReceived(const zv::devices::AutofocusSensitivity& sensitivity, std::size_t index,
                                               const zv::PlaneData<unsigned char>& image)
{
    // Only the first processed image of a shot that is still running is taken.
    if (!d->imageConnection || !d->acquiring->active())
        return;
    d->dropConnections();
    d->timer.stop();
    const zv::annotations::HardwareAutofocus annotations(sensitivity.sensitivity, sensitivity.axisX, sensitivity.axisY,
                                                         index, zv::annotations::Annotations());
    emit hardwareAutofocusImage(frameOfPlane<zv::framedata::HardwareAutofocus>(image, annotations));
}

} // namespace zv::acquisition
