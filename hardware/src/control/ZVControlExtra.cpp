#include "hardware/control/ZVControlExtra.h"

#include "hardware/Disconnection.h"
#include "hardware/LogAndThrow.h"
#include "hardware/control/ControlCommandTable.h"
#include "hardware/control/ControlCommands.h"
#include "hardware/control/LinkTransactions.h"
#include "hardware/control/ZVControlArm.h"
#include "hardware/control/ZVControlLaser.h"
#include "hardware/serial/SerialDevice.h"

#include <definitions/microscope/Configuration.h>
#include <foundation/WaitServingEvents.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <QFuture>
#include <QPromise>

#include <memory>
#include <mutex>

namespace zv::devices {

namespace {

// A line end inside the text would write a second command that nothing checks.
void refuseLineEnds(const std::string& text)
{
    if (text.find_first_of("\r\n") != std::string::npos)
        hardware::logAndThrow<zv::InvalidArgument>(ZV_HERE, "A raw command cannot hold a line end");
}

// The synchronisation's outcome, settled once by whichever of the worker-side callbacks comes
// first: the echo (true) or the transaction's end without one (false).
class SynchroniseWait
{
public:
    SynchroniseWait() { m_outcome.start(); }

    QFuture<bool> outcome() { return m_outcome.future(); }

    void finish(bool echo)
    {
        const std::lock_guard lock(m_mutex);
        if (m_settled)
            return;
        m_settled = true;
        m_outcome.addResult(echo);
        m_outcome.finish();
    }

private:
    std::mutex m_mutex;
    bool m_settled = false;
    QPromise<bool> m_outcome;
};

// Lives exactly as long as the transaction's callback: its end, echoed or not, ends the wait.
class TransactionEnd
{
public:
    explicit TransactionEnd(std::shared_ptr<SynchroniseWait> wait) : m_wait(std::move(wait)) {}
    ~TransactionEnd() { m_wait->finish(false); }
    TransactionEnd(const TransactionEnd&) = delete;
    TransactionEnd& operator=(const TransactionEnd&) = delete;

private:
    std::shared_ptr<SynchroniseWait> m_wait;
};

} // namespace

ZVControlExtra::ZVControlExtra(SerialDevice& device, Configuration& configuration, const ZVControlInfoStore& info,
                               ZVControlLaser& laser, ZVControlArm& arm)
    : m_device(device), m_configuration(configuration), m_info(info), m_laser(laser), m_arm(arm)
{
}

void ZVControlExtra::waitForSynchroniseInit()
{
    const auto wait = std::make_shared<SynchroniseWait>();
    const QFuture<bool> outcome = wait->outcome();
    // A callback that comes after the wait, or after a send that threw, settles what nobody reads.
    auto end = std::make_shared<TransactionEnd>(wait);
    m_device.send(std::make_unique<ZVSynchronise>(SYNCHRONISE_TIMEOUT.count(),
                                                  [wait, end = std::move(end)] { wait->finish(true); }),
                  true);
    const bool echoed = waitServingEvents(outcome, SYNCHRONISE_WAIT) && outcome.result();
    if (!echoed) {
        logger::getLogger("Hardware")->warn("{}:{} The control unit did not answer the synchronisation", ZV_HERE);
        throw Disconnection(ModuleType::Control, "no echo of the synchronisation");
    }
}

int ZVControlExtra::parkPosition()
{
    return m_configuration.control.parkPos;
}

void ZVControlExtra::setParkPosition(int position)
{
    if (position < 0 || position >= m_configuration.control.ticks)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Out of bounds");
    m_configuration.control.parkPos = position;
    m_device.send(std::make_unique<SetParkPosition>(static_cast<std::uint64_t>(position)), false);
}

void ZVControlExtra::setLaserResistance(std::uint64_t value)
{
    m_laser.setResistance(value);
}

std::uint64_t ZVControlExtra::laserModulation()
{
    return m_laser.modulation();
}

void ZVControlExtra::setLaserModulation(std::uint64_t value)
{
    m_laser.setModulation(value);
}

void ZVControlExtra::setAutofocusLaserResistance(std::uint64_t value)
{
    m_laser.setAutofocusResistance(value);
}

void ZVControlExtra::setArmRotationSpeed(int value)
{
    m_arm.setRotationSpeed(static_cast<std::uint32_t>(value));
}

void ZVControlExtra::whiteLightBurst()
{
    m_device.send(std::make_unique<SendRaw>(controlWords(ControlCommandId::WhiteLightBurst)), false);
}

void ZVControlExtra::setSerialNumber(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4,
                                     std::int32_t v5, std::int32_t v6, std::int32_t v7, std::int32_t v8, bool force)
{
    m_device.send(std::make_unique<SetSerial>(v1, v2, v3, v4, v5, v6, v7, v8), force);
}

void ZVControlExtra::setElectronicsRevision(std::int32_t a, std::int32_t b, std::int32_t c, bool force)
{
    m_device.send(std::make_unique<SetERev>(a, b, c), force);
}

void ZVControlExtra::setModel(const std::string& model)
{
    refuseLineEnds(model);
    m_device.send(std::make_unique<SendRaw>(controlWords(ControlCommandId::Model) + " " + model), false);
}

void ZVControlExtra::sendRaw(const std::string& text)
{
    refuseLineEnds(text);
    m_device.send(std::make_unique<SendRaw>(text), false);
}

bool ZVControlExtra::skipOptionalReplies()
{
    return m_device.skipOptionalReplies();
}

void ZVControlExtra::setSkipOptionalReplies(bool skip)
{
    m_device.setSkipOptionalReplies(skip);
}

} // namespace zv::devices
