/*
 * Builds the text commands for the motorised stage and judges from each reply line or timeout
 * whether a transaction is done, failed, to be resent or still waiting. An accepted move starts a
 * chain: Movement queues IsMoving, which queues a successor until a reply begins with '0', then
 * queues GetPosition, whose parsed result goes to the registered listener. Two process-wide items
 * link these steps: an atomic flag that marks a polling chain as running, and the listener,
 * guarded by a mutex. Positions are in metres here, while the wire uses scaled integers with X and
 * Y swapped.
 */
#include "hardware/stage/PriorTransactions.h"

#include "hardware/LogAndThrow.h"
#include "hardware/stage/PriorStageSerial.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <mutex>
#include <regex>

namespace zv::devices {

namespace {

std::shared_ptr<spdlog::logger> log()
{
    return logger::getLogger("Hardware");
}

std::mutex& listenerMutex()
{
    static std::mutex mutex;
    return mutex;
}

PositionListener& listener()
{
    static PositionListener listener;
    return listener;
}

// True from the construction of an IsMoving until a reply begins with '0' or an unanswered one is
// destroyed.
std::atomic<bool> g_movementPoll{false};

const std::regex POSITION_REPLY("(-?\\d+),(-?\\d+),(-?\\d+)");
// A position reply is three short numbers; anything longer is not one (and stays off the regex).
constexpr std::size_t LONGEST_POSITION = 64;

constexpr double MICROMETRES = 1e6;
constexpr double TENTHS_OF_MICROMETRES = 1e7;

std::string wire(Axis axis, const Position& position)
{
    return std::to_string(priorWireValue(axis, position.coord(axis).count()));
}

// Y is written before X because the controller's axes are swapped. For kind 3, a target of x = 1
// mm, y = 2 mm, z = 0.05 mm gives "G 2000,1000,500". Only kind 1 reads axis, and kind 0 ignores
// the target too.
std::string movementCommand(int kind, Axis axis, const Position& target)
{
    switch (kind) {
    case 0:
        return "SIS";
    case 1:
        return "G" + priorAxisLetter(axis) + " " + wire(axis, target);
    case 2:
        return "G " + wire(Axis::Y, target) + "," + wire(Axis::X, target);
    case 3:
        return "G " + wire(Axis::Y, target) + "," + wire(Axis::X, target) + "," + wire(Axis::Z, target);
    case 4:
        return "GR " + wire(Axis::Y, target) + "," + wire(Axis::X, target) + "," + wire(Axis::Z, target);
    default:
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Unexpected movement " + std::to_string(kind));
    }
}

} // namespace

void setPositionListener(PositionListener newListener)
{
    const std::lock_guard lock(listenerMutex());
    listener() = std::move(newListener);
}

bool movementPollRunning()
{
    return g_movementPoll.load();
}

void clearMovementPoll()
{
    g_movementPoll = false;
}

void resetStageTransactionsForTesting()
{
    setPositionListener({});
    clearMovementPoll();
}

const Position& parkPosition()
{
    static const Position park(Distance(-0.033), Distance(0.0), Distance(0.0));
    return park;
}

// A running chain goes on until the stage stands still, so it also covers a move accepted
// meanwhile and no second chain is needed.
void pollMovement(PriorStageSerial& serial)
{
    if (!g_movementPoll.load())
        serial.send(std::make_unique<IsMoving>(serial), true);
}

std::string priorAxisLetter(Axis axis)
{
    switch (axis) {
    case Axis::X:
        return "Y";
    case Axis::Y:
        return "X";
    case Axis::Z:
        return "Z";
    }
    hardware::logAndThrow<zv::LogicError>(ZV_HERE, "What axis?");
}

// Rounds to the nearest step, so that a product just below a whole number does not lose one:
// -0.033 m on X becomes -33000, and 0.00005 m on Z becomes 500.
std::int64_t priorWireValue(Axis axis, double metres)
{
    return std::llround(metres * (axis == Axis::Z ? TENTHS_OF_MICROMETRES : MICROMETRES));
}

// Reverses the wire's order and scale: "2000,1000,500" is y = 2 mm, x = 1 mm, z = 0.05 mm. The
// whole line has to match, so trailing text gives nullopt.
std::optional<Position> parsePriorPosition(const std::string& line)
{
    std::smatch match;
    if (line.size() > LONGEST_POSITION || !std::regex_match(line, match, POSITION_REPLY))
        return std::nullopt;
    try {
        const double y = std::stod(match[1].str()) / MICROMETRES;
        const double x = std::stod(match[2].str()) / MICROMETRES;
        const double z = std::stod(match[3].str()) / TENTHS_OF_MICROMETRES;
        return Position(Distance(x), Distance(y), Distance(z));
    } catch (const std::out_of_range&) {
        return std::nullopt;
    }
}

SetAxisValue::SetAxisValue(Axis axis, const Position& position)
    : AckOrResendTransaction<48>("P" + priorAxisLetter(axis) + " " + wire(axis, position))
{
}

// The distance is sent only when enabled: "BLSH 1,20" against plain "BLSH 0".
SetBacklash::SetBacklash(bool zAxis, bool enabled, std::uint64_t distance)
    : AckOrResendTransaction<48>(std::string(zAxis ? "BLZH" : "BLSH") + " "
                                 + (enabled ? "1," + std::to_string(distance) : std::string("0")))
{
}

// The axis counts from 0 here and from 1 on the wire.
SetCurrent::SetCurrent(int axis, std::int32_t i0, std::int32_t i1, std::int32_t i2)
    : AckOrResendTransaction<48>("CURRENT " + std::to_string(axis + 1) + " " + std::to_string(i0) + " "
                                 + std::to_string(i1) + " " + std::to_string(i2))
{
}

// clear takes precedence, and high is then ignored.
SetLimitCommand::SetLimitCommand(Axis axis, bool high, bool clear)
    : AckOrResendTransaction<48>(std::string(clear  ? "SWLC "
                                             : high ? "SWLH "
                                                    : "SWLL ")
                                 + priorAxisLetter(axis))
{
}

SetOperatingMode::SetOperatingMode(bool flag) : AckOrResendTransaction<48>(flag ? "COMP 1" : "COMP 0") {}

Movement::Movement(int kind, const Position& target, PriorStageSerial& serial, MotorisedStageDeviceEvents& events)
    : m_kind(kind), m_command(movementCommand(kind, Axis::X, target)), m_serial(serial), m_events(events)
{
}

Movement::Movement(int kind, Axis axis, const Position& target, PriorStageSerial& serial,
                   MotorisedStageDeviceEvents& events)
    : m_kind(kind), m_serial(serial), m_events(events)
{
    // The other kinds address fixed axes or none, so a chosen axis would be silently dropped.
    if (kind != 1)
        hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Unsupported request");
    m_command = movementCommand(kind, axis, target);
}

TransactionResult Movement::onReply(const std::string& line)
{
    if (!line.empty() && line[0] == 'R') {
        emit m_events.translationStarted();
        pollMovement(m_serial);
        return TransactionResult::Done;
    }
    // A relative move adds to the current position, so sending it twice could move the stage
    // twice. Kind 4 therefore leaves a foreign line alone and keeps waiting, while the other kinds
    // can be repeated.
    return m_kind == 4 ? TransactionResult::NotMine : TransactionResult::Resend;
}

TransactionResult Movement::onTimeout()
{
    if (m_kind != 4)
        return TransactionResult::Resend;
    ++m_timeouts;
    // With maxResends() at 3, the fourth timeout fails the move.
    if (m_timeouts > maxResends()) {
        log()->error("{}:{} Relative move '{}' left without answer {} times", ZV_HERE, m_command, m_timeouts);
        return TransactionResult::Fail;
    }
    return TransactionResult::Continue;
}

IsMoving::IsMoving(PriorStageSerial& serial) : m_serial(serial)
{
    if (!g_movementPoll.exchange(true))
        log()->trace("{}:{} Check stage movement", ZV_HERE);
}

IsMoving::~IsMoving()
{
    // Once answered, the flag is either cleared already or belongs to the successor, and clearing
    // it here would let a second chain start beside that one. Unanswered, nobody else would reset
    // it and polling would stay blocked.
    if (!m_answered)
        g_movementPoll = false;
}

TransactionResult IsMoving::onReply(const std::string& line)
{
    m_answered = true;
    if (!line.empty() && line[0] == '0') {
        // Cleared before the final position is requested, so that a move accepted from now on
        // starts its own chain.
        g_movementPoll = false;
        m_serial.send(std::make_unique<GetPosition>(true), true);
    } else {
        m_serial.send(std::make_unique<IsMoving>(m_serial), true);
    }
    return TransactionResult::Done;
}

TransactionResult GetPosition::onReply(const std::string& line)
{
    const auto position = parsePriorPosition(line);
    if (!position) {
        log()->error("{}:{} Did not receive a parseable position: {}", ZV_HERE, line);
        return TransactionResult::Resend;
    }
    PositionListener receiver;
    {
        // The listener is copied under the lock and called outside it, so it may itself call
        // setPositionListener without deadlock. A listener just replaced can still receive one
        // last position.
        const std::lock_guard lock(listenerMutex());
        receiver = listener();
    }
    if (receiver)
        receiver(*position, m_final);
    return TransactionResult::Done;
}

TransactionResult SerialNumber::onReply(const std::string& line)
{
    m_serialNumber = line;
    return TransactionResult::Done;
}

TransactionResult SerialNumber::onTimeout()
{
    log()->error("{}:{} Motorised stage did not respond with serial number. Is it turned ON?", ZV_HERE);
    return TransactionResult::Fail;
}

TransactionResult StageInfo::onReply(const std::string& line)
{
    static const std::string STAGE = "STAGE = ";
    static const std::string FOCUS = "FOCUS = ";
    if (line.rfind(STAGE, 0) == 0) {
        m_xyPresent = line.substr(STAGE.size()) != "NONE";
        return TransactionResult::Continue;
    }
    if (line.rfind(FOCUS, 0) == 0) {
        m_zPresent = line.substr(FOCUS.size()) != "NONE";
        return TransactionResult::Continue;
    }
    // The answer spans several lines, so unknown ones are skipped and the verdict waits for "END".
    if (line != "END")
        return TransactionResult::Continue;
    if (m_xyPresent && m_zPresent) {
        m_serial.reportInitialised();
        return TransactionResult::Done;
    }
    log()->error("{}:{} Motorised stage does not have all stages properly connected (XY={}, Z={})", ZV_HERE,
                 m_xyPresent, m_zPresent);
    return TransactionResult::Fail;
}

TransactionResult StageInfo::onTimeout()
{
    log()->error("{}:{} Motorised stage did not respond with expected information", ZV_HERE);
    return TransactionResult::Fail;
}

SynchroniseStage::SynchroniseStage(std::chrono::milliseconds timeout) : m_timeout(timeout)
{
    log()->trace("{}:{} Request synchronisation {} in the next {}ms", ZV_HERE, command(), timeout.count());
}

TransactionResult SynchroniseStage::onReply(const std::string& line)
{
    // The length is tested first, which makes the indexing valid. "-12" and "105" match, "R" does
    // not and is left as not ours. The casts matter because isdigit is undefined for negative char
    // values.
    const bool inStep =
        line.size() == 3
        && (std::isdigit(static_cast<unsigned char>(line[0]))
            || ((line[0] == '-' || line[0] == '+') && std::isdigit(static_cast<unsigned char>(line[1]))));
    return inStep ? TransactionResult::Done : TransactionResult::NotMine;
}

} // namespace zv::devices
