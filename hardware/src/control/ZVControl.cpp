#include "ZVControlPimpl.h"

#include "hardware/LogAndThrow.h"
#include "hardware/control/LinkTransactions.h"

#include <definitions/microscope/Configuration.h>
#include <definitions/sarnik/appsettings.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <condition_variable>
#include <mutex>

#include <QThread>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

constexpr std::int64_t HANDSHAKE_TIMEOUT_MS = 500;
constexpr std::int64_t CONFIGURE_SYNCHRONISE_MS = 100;

// The periods divide by the configuration's values: a non-positive one is a broken configuration.
void refuseNonPositive(std::int64_t value, const char* key)
{
    if (value <= 0)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, std::string("The acquisition configuration's \"") + key
                                                           + "\" must be above 0: " + std::to_string(value));
}

TriggerParams acquisitionPeriod(const appConfig::AcquisitionConfig& acquisition)
{
    refuseNonPositive(acquisition.armTurnTimeMsec, "armTurnTimeMsec");
    refuseNonPositive(acquisition.hologramsPerSet, "hologramsPerSet");
    return {static_cast<std::int64_t>(acquisition.armTurnTimeMsec) * 1000 / acquisition.hologramsPerSet, 0, 0};
}

TriggerParams calibrationPeriod(const appConfig::AcquisitionConfig& acquisition)
{
    refuseNonPositive(acquisition.calibFps, "calibFps");
    return {1000000 / static_cast<std::int64_t>(acquisition.calibFps), 0, 0};
}

std::unique_ptr<ZVControlSerial> makeSerialDevice(const ZVControl::SerialFactory& makeSerial, ZVControlInfoStore& info,
                                                  const TriggerParams& trigger)
{
    auto serial = makeSerial(info, trigger); // an empty factory throws std::bad_function_call
    if (!serial)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "The serial device factory gave no device");
    return serial;
}

// What the blocking synchronisation shares with its callbacks, which may outlive the wait.
struct ThreadSafeSyncHelper
{
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::condition_variable wake;
    bool done = false;

    void finish()
    {
        {
            const std::lock_guard lock(*mutex);
            done = true;
        }
        wake.notify_all();
    }
};

} // namespace

const std::set<ZvModel> acceptAllZvModels;

PingDisabler::PingDisabler(ZVControlSerial& serial) : m_switch(serial.pingSwitch())
{
    serial.setPingEnabled(false);
}

PingDisabler::~PingDisabler()
{
    if (const auto pingSwitch = m_switch.lock())
        pingSwitch->setEnabled(true);
}

ZVControl::Pimpl::Pimpl(const SerialFactory& makeSerial, const appConfig::AcquisitionConfig& acquisition,
                        const std::set<ZvModel>& acceptedModels)
    : currentTrigger(acquisitionPeriod(acquisition)), acquisitionTrigger(currentTrigger),
      calibrationTrigger(calibrationPeriod(acquisition)), serial(makeSerialDevice(makeSerial, info, currentTrigger)),
      acceptedModels(acceptedModels), arm(*serial, events), laser(*serial, info, events), mems(*serial, info),
      opd(*serial, mems, arm), fluo(*serial), extra(*serial, serial->configuration(), info, laser, arm)
{
    // The flags go on the serial device's thread, as the loss happens: the unit may be back and
    // say "READY" on its new connection before this object's thread (the one that built it) runs
    // its events, and a reset heard that late would wipe the new connection's "READY" and leave
    // the unit unready. The loss is told on this object's thread, as it always was.
    connect(
        serial.get(), &GenericDevice::disconnected, this,
        [this] {
            readyReceived = false;
            configureSynchronised = false;
        },
        Qt::DirectConnection);
    connect(serial.get(), &GenericDevice::disconnected, this, [this] { emit events.disconnected(); });
    connect(serial.get(), &GenericDevice::ready, &events, &DeviceEvents::ready);
    connect(serial.get(), &GenericDevice::initialised, this, &Pimpl::checkFirmware, Qt::QueuedConnection);
    serial->setLifecycleHandlers([this] { return identifyDevice(); }, [this] { return resetInternalState(); });
}

ZVControl::Pimpl::~Pimpl()
{
    // An upload still running ends here, before the members its outcome would reach are gone.
    for (auto* process : findChildren<QProcess*>(Qt::FindDirectChildrenOnly)) {
        process->disconnect();
        delete process;
    }
}

bool ZVControl::Pimpl::isModelSupported(ZvModel model) const
{
    return acceptedModels == acceptAllZvModels || acceptedModels.count(model) > 0;
}

void ZVControl::Pimpl::onReady()
{
    log()->info("{}:{} got ready", ZV_HERE);
    readyReceived = true;
    if (configureSynchronised)
        emit serial->configured();
}

SerialDevice::Action ZVControl::Pimpl::identifyDevice()
{
    serial->send(std::make_unique<Handshake>(), true);
    serial->send(std::make_unique<DeviceInfo>(*serial, info, laser), true);
    return SerialDevice::Action::Deferred;
}

SerialDevice::Action ZVControl::Pimpl::resetInternalState()
{
    log()->debug("{}:{} Reset internal device state", ZV_HERE);
    arm.reset();
    laser.reset();
    mems.reset();
    opd.reset();
    fluo.reset();
    const Configuration& configuration = serial->configuration();
    if (hasHardwareAutofocus(info.get().model)) {
        const auto mappings = memsAxisMappings(configuration);
        const auto& calibration = configuration.calibration;
        serial->send(std::make_unique<SetAuxMems>(mappings[4], 4, calibration.tm5[0], calibration.tm5[1]), true);
        serial->send(std::make_unique<SetAuxMems>(mappings[5], 5, calibration.tm6[0], calibration.tm6[1]), true);
    }
    serial->send(std::make_unique<SetParkPosition>(configuration.control.parkPos), true);
    serial->send(std::make_unique<SetTrigger>(currentTrigger), true);
    serial->send(std::make_unique<ZVSynchronise>(CONFIGURE_SYNCHRONISE_MS,
                                                 [this] {
                                                     configureSynchronised = true;
                                                     if (readyReceived)
                                                         emit serial->configured();
                                                 }),
                 true);
    // A held handle keeps the ping suspended across reconnections: the last holder resumes it.
    if (pingDisabler.expired())
        serial->setPingEnabled(true);
    return SerialDevice::Action::Deferred;
}

ZVControl::ZVControl(const SerialFactory& makeSerial, const appConfig::AcquisitionConfig& acquisition,
                     const std::set<ZvModel>& acceptedModels)
    : m_d(std::make_unique<Pimpl>(makeSerial, acquisition, acceptedModels))
{
    ZVControlSerial& serial = *m_d->serial;
    serial.addReplyHandler(std::make_unique<ArmParked>(m_d->arm));
    serial.addReplyHandler(std::make_unique<FullTurn>(m_d->arm));
    serial.addReplyHandler(std::make_unique<OPDStopped>(m_d->opd));
    serial.addReplyHandler(std::make_unique<MemsFailure>(m_d->mems));
    serial.addReplyHandler(std::make_unique<ReadyMessageReceived>([d = m_d.get()] { d->onReady(); }));
    QObject::connect(&m_d->events, &ZVControlDeviceEvents::firmwareLoadingError, &serial, &GenericDevice::requestStop);
}

ZVControl::~ZVControl()
{
    log()->debug("{}:{} Serial device {} stopping", ZV_HERE, m_d->serial->name());
    // The worker dispatches the unit's lines to handlers that call the sub-devices: it ends before
    // they go (stop also suspends the ping).
    m_d->serial->stop();
}

ZVControlSerial& ZVControl::serial()
{
    return *m_d->serial;
}

bool ZVControl::isReady() const
{
    return m_d->serial->isReady();
}

void ZVControl::moveToThread(QThread* thread)
{
    m_d->events.moveToThread(thread);
    m_d->serial->moveToThread(thread);
}

ZVControlDeviceEvents& ZVControl::events()
{
    return m_d->events;
}

void ZVControl::applyConfiguration(const Configuration& configuration)
{
    for (TriggerParams* trigger : {&m_d->currentTrigger, &m_d->acquisitionTrigger, &m_d->calibrationTrigger}) {
        trigger->pre = configuration.camera.trgPre;
        trigger->length = configuration.camera.trgLen;
    }
    m_d->arm.setConfiguration(configuration.control);
    m_d->opd.configure(configuration);
    m_d->mems.configure(configuration);
    m_d->serial->setConfiguration(configuration);
}

ZVControlInfo ZVControl::info() const
{
    return m_d->info.get();
}

IControlRotatingArm& ZVControl::arm()
{
    return m_d->arm;
}

IControlLaser& ZVControl::laser()
{
    return m_d->laser;
}

IControlMems& ZVControl::mems()
{
    return m_d->mems;
}

IControlOpd& ZVControl::opd()
{
    return m_d->opd;
}

IControlFluo& ZVControl::fluo()
{
    return m_d->fluo;
}

IControlExtra& ZVControl::extra()
{
    return m_d->extra;
}

void ZVControl::setTrigger(const TriggerParams& trigger)
{
    m_d->currentTrigger = trigger;
    m_d->serial->send(std::make_unique<SetTrigger>(m_d->currentTrigger), false);
}

TriggerParams ZVControl::trigger() const
{
    return m_d->currentTrigger;
}

void ZVControl::setWhiteLight(bool on)
{
    if (m_d->whiteLight.load() == on)
        return;
    m_d->serial->send(std::make_unique<SetWhiteLight>(on), false);
    m_d->whiteLight.exchange(on);
}

void ZVControl::setAcquisitionTrigger()
{
    setTrigger(m_d->acquisitionTrigger);
}

void ZVControl::setCalibrationTrigger()
{
    setTrigger(m_d->calibrationTrigger);
}

void ZVControl::synchronise(std::chrono::milliseconds timeout)
{
    const auto helper = std::make_shared<ThreadSafeSyncHelper>();
    m_d->serial->send(std::make_unique<ZVSynchronise>(timeout.count(), [helper] { helper->finish(); }), false);
    const auto connection = QObject::connect(
        m_d->serial.get(), &GenericDevice::disconnected, m_d->serial.get(), [helper] { helper->finish(); },
        Qt::DirectConnection);
    {
        std::unique_lock lock(*helper->mutex);
        if (!helper->wake.wait_until(lock, std::chrono::steady_clock::now() + timeout, [&] { return helper->done; }))
            log()->error("{}:{} ZVControl synchronisation timed out", ZV_HERE);
    }
    QObject::disconnect(connection);
}

const DelayProvider& ZVControl::settleDelays() const
{
    return m_d->serial->settleDelays();
}

std::chrono::milliseconds ZVControl::settlePause(std::chrono::milliseconds duration) const
{
    return m_d->serial->settlesAtOnce() ? std::chrono::milliseconds(0) : duration;
}

std::shared_ptr<IPingDisabler> ZVControl::pingDisabler()
{
    if (auto alive = m_d->pingDisabler.lock())
        return alive;
    auto disabler = std::make_shared<PingDisabler>(*m_d->serial);
    m_d->pingDisabler = disabler;
    return disabler;
}

} // namespace zv::devices
