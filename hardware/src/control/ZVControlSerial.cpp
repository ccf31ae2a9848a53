#include "hardware/control/ZVControlSerial.h"

#include "hardware/Disconnection.h"
#include "hardware/control/ControlCommands.h"
#include "hardware/control/LinkTransactions.h"
#include "hardware/control/ReplyHandler.h"
#include "hardware/control/ZVControlInfoStore.h"

#include <definitions/microscope/Configuration.h>
#include <foundation/CallOn.h>
#include <logging/Logger.h>

#include <cwctype>
#include <map>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

const std::wstring BOARD_NAMES[] = {L"3D MORVANE", L"3DMORVANE", L"ARDUINO"};

// A ping is due once the link has been quiet for the period less this much.
constexpr std::chrono::milliseconds PING_SLACK{10};

} // namespace

bool isControlBoardDeviceName(const SerialPortInfo& port)
{
    std::wstring name = port.friendlyName;
    for (auto& character : name)
        character = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(character)));
    for (const auto& board : BOARD_NAMES) {
        if (name.compare(0, board.size(), board) == 0 && name.size() >= board.size())
            return true;
    }
    return false;
}

void ZVControlSerial::PingSwitch::setEnabled(bool on)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_state == Stopping)
            return;
        m_state = on ? Running : Paused;
    }
    // A pause is noticed when the current wait ends; only a resumption wakes the thread.
    if (on)
        m_wake.notify_all();
}

struct ZVControlSerial::Private
{
    Private(ZVControlInfoStore& info, const TriggerParams& trigger, std::chrono::milliseconds timeout,
            std::chrono::milliseconds period, SerialVerbosityArgument::Level level)
        : trigger(trigger), info(info), pingTimeout(timeout), pingPeriod(period), verbosity(level)
    {
    }

    const TriggerParams& trigger;
    ZVControlInfoStore& info;
    Configuration configuration;
    bool configurationGiven = false;
    // The life cycle waits in "configPending" for configurationFound: it is answered exactly once
    // a wait, whether the configuration was there on entry or comes later. Device thread only.
    bool configurationAwaited = false;
    std::shared_ptr<PingSwitch> ping = std::make_shared<PingSwitch>();
    std::thread pingThread;
    std::chrono::milliseconds pingTimeout;
    std::chrono::milliseconds pingPeriod;
    SerialVerbosityArgument::Level verbosity;
    std::multimap<char, std::pair<std::regex, std::unique_ptr<ReplyHandler>>> handlers;
};

ZVControlSerial::ZVControlSerial(ZVControlInfoStore& info, const TriggerParams& trigger,
                                 const std::chrono::milliseconds& pingTimeout,
                                 const std::chrono::milliseconds& pingPeriod, SerialVerbosityArgument::Level verbosity)
    : SerialDevice(
        lineSettings(), [this](const std::string& line) { dispatch(line); },
        [] { return std::make_unique<ZVSynchronise>(500, [] { log()->debug("{}:{} Sychronized", ZV_HERE); }); },
        verbosity),
      m_d(std::make_unique<Private>(info, trigger, pingTimeout, pingPeriod, verbosity))
{
    m_d->pingThread = std::thread([this] { runPing(); });
}

ZVControlSerial::~ZVControlSerial()
{
    {
        const std::lock_guard lock(m_d->ping->m_mutex);
        m_d->ping->m_state = PingSwitch::Stopping;
    }
    m_d->ping->m_wake.notify_all();
    if (m_d->pingThread.joinable())
        m_d->pingThread.join();
    // The worker dispatches into the handler table: it ends before the table goes.
    stop();
}

SerialPortOptions ZVControlSerial::lineSettings()
{
    return {19200, 0, 0, 2, 8, "\n", "\r\n", ModuleType::Control};
}

void ZVControlSerial::addReplyHandler(std::unique_ptr<ReplyHandler> handler)
{
    const std::string pattern = handler->pattern();
    if (pattern.empty())
        throw std::logic_error("Don't register empty regexes!");
    std::regex expression("^" + pattern + "$", std::regex::ECMAScript);
    // A multimap inserts after the entries of an equal key: one key keeps registration order.
    m_d->handlers.emplace(pattern.front(), std::make_pair(std::move(expression), std::move(handler)));
}

void ZVControlSerial::setPingEnabled(bool on)
{
    m_d->ping->setEnabled(on);
}

std::weak_ptr<ZVControlSerial::PingSwitch> ZVControlSerial::pingSwitch() const
{
    return m_d->ping;
}

Configuration& ZVControlSerial::configuration()
{
    return m_d->configuration;
}

void ZVControlSerial::setConfiguration(const Configuration& configuration)
{
    // Stored and answered on the device's thread, where the life cycle asks for it: a caller on
    // another thread neither writes it under a configure step's feet nor misses the wait.
    // Nothing to answer: the configuration's effect is the signal, or the warning, it brings.
    callOn(this, [this, configuration] {
        m_d->configuration = configuration;
        m_d->configurationGiven = true;
        answerConfiguration();
    });
}

void ZVControlSerial::checkConfiguration()
{
    m_d->configurationAwaited = true;
    answerConfiguration();
}

void ZVControlSerial::answerConfiguration()
{
    const std::string unitSerial = m_d->info.get().serialNumber;
    if (m_d->configuration.serial == unitSerial) {
        if (m_d->configurationAwaited) {
            m_d->configurationAwaited = false;
            emit configurationFound();
        }
        return;
    }
    // The life cycle waits in "configPending" until a matching configuration comes: say why, once
    // one was given.
    if (!m_d->configurationGiven)
        return;
    log()->warn("{}:{} The configuration is for serial number {}, the control unit reports {}", ZV_HERE,
                m_d->configuration.serial, unitSerial);
}

bool ZVControlSerial::acceptsPort(const SerialPortInfo& port) const
{
    return isControlBoardDeviceName(port);
}

void ZVControlSerial::prepareDisconnection()
{
    // A wait in "configPending" ends with the connection; the next one asks again.
    m_d->configurationAwaited = false;
    setPingEnabled(false);
}

void ZVControlSerial::dispatch(const std::string& line)
{
    if (line.empty())
        return;
    if (line.size() <= MAX_HANDLED_LINE) {
        const auto [first, last] = m_d->handlers.equal_range(line.front());
        for (auto entry = first; entry != last; ++entry) {
            std::smatch match;
            if (std::regex_match(line, match, entry->second.first)) {
                entry->second.second->handle(match);
                return;
            }
        }
    }
    if (m_d->verbosity >= SerialVerbosityArgument::Transmissions)
        log()->warn("{}:{} Unexpected ZV message {}", ZV_HERE, line);
}

void ZVControlSerial::runPing()
{
    using Clock = std::chrono::steady_clock;
    PingSwitch& ping = *m_d->ping;
    std::unique_lock lock(ping.m_mutex);
    while (ping.m_state != PingSwitch::Stopping) {
        try {
            // Due once the link has been quiet for a period; a command written meanwhile pushes it back.
            for (;;) {
                const auto left = m_d->pingPeriod - (Clock::now() - lastSendTime());
                if (left <= PING_SLACK || ping.m_state == PingSwitch::Stopping)
                    break;
                ping.m_wake.wait_until(lock, Clock::now() + std::chrono::duration_cast<Clock::duration>(left));
            }
            if (ping.m_state == PingSwitch::Running && isQueueEmpty())
                send(std::make_unique<SendPing>(m_d->pingTimeout.count()), true);
            if (m_d->pingPeriod >= std::chrono::milliseconds(1) && ping.m_state != PingSwitch::Stopping)
                ping.m_wake.wait_until(lock, Clock::now() + m_d->pingPeriod);
            ping.m_wake.wait(lock, [&] { return ping.m_state != PingSwitch::Paused; });
        } catch (const Disconnection&) {
            // The worker has ended: the ping waits for the next configuration.
            if (ping.m_state != PingSwitch::Stopping) {
                ping.m_state = PingSwitch::Paused;
                log()->debug("{}:{} Keep-alive ping paused: the link is lost", ZV_HERE);
            }
        }
    }
}

} // namespace zv::devices
