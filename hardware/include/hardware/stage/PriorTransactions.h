#pragma once

// The transactions of the stage controller and its wire conventions. The controller's X axis is
// the system's y and its Y axis the system's x: pairs and triples travel as y, x, z. x and y are
// whole micrometres on the wire, z tenths of a micrometre. Replies are judged by their first
// character ("0" or "R" acknowledge), except positions (three integers) and the start-up checks.
//
// Threads: transactions are built on the caller's thread and run on the serial device's worker.
// The position listener and the movement-poll flag are process-wide (one stage per process).

#include <hardware/DeviceEvents.h>
#include <hardware/serial/SerialTransaction.h>

#include <definitions/stage/Position.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace zv::devices {

class PriorStageSerial;

using PositionListener = std::function<void(const Position& position, bool final)>;

/// Installs the receiver of every position the controller reports (empty: none).
void setPositionListener(PositionListener listener);
/// True while a chain of movement polls runs.
bool movementPollRunning();
/// Forgets a poll chain left over from an earlier connection, so that new moves are polled.
void clearMovementPoll();
/// Tests only: no position listener and no poll chain, as at start.
void resetStageTransactionsForTesting();
/// Where the stage parks: x = -33 mm, y = 0, z = 0.
const Position& parkPosition();
/// Starts a chain of movement polls unless one runs.
void pollMovement(PriorStageSerial& serial);

/// "Y" for x, "X" for y, "Z" for z; zv::LogicError "What axis?" otherwise.
std::string priorAxisLetter(Axis axis);
/// A coordinate in wire units: micrometres for x and y, tenths of a micrometre for z.
std::int64_t priorWireValue(Axis axis, double metres);
/// A reply of three signed integers "y,x,z" (nothing else) as a position in metres.
std::optional<Position> parsePriorPosition(const std::string& line);

/// A command whose reply is acknowledged by its first character (48 "0", 82 "R"); anything else
/// is answered by resending.
template <char Acknowledgement>
class AckOrResendTransaction : public SerialTransaction
{
public:
    explicit AckOrResendTransaction(std::string command) : m_command(std::move(command)) {}
    std::string command() override { return m_command; }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(150); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onReply(const std::string& line) override
    {
        return !line.empty() && line[0] == Acknowledgement ? TransactionResult::Done : TransactionResult::Resend;
    }
    TransactionResult onTimeout() override { return TransactionResult::Resend; }
    bool replyOptional() override { return false; }

private:
    std::string m_command;
};

class SetAxisValue : public AckOrResendTransaction<48>
{
public:
    SetAxisValue(Axis axis, const Position& position);
};

class SetBacklash : public AckOrResendTransaction<48>
{
public:
    SetBacklash(bool zAxis, bool enabled, std::uint64_t distance);
};

class SetCurrent : public AckOrResendTransaction<48>
{
public:
    SetCurrent(int axis, std::int32_t i0, std::int32_t i1, std::int32_t i2);
};

class SetLimitCommand : public AckOrResendTransaction<48>
{
public:
    SetLimitCommand(Axis axis, bool high, bool clear);
};

class SetOperatingMode : public AckOrResendTransaction<48>
{
public:
    explicit SetOperatingMode(bool flag);
};

class StopMovement : public AckOrResendTransaction<82>
{
public:
    StopMovement() : AckOrResendTransaction<82>("I") {}
};

/// A move: kind 0 to the origin ("SIS"), 1 one axis, 2 x and y, 3 x, y and z, 4 relative.
class Movement : public SerialTransaction
{
public:
    Movement(int kind, const Position& target, PriorStageSerial& serial, MotorisedStageDeviceEvents& events);
    /// Kind 1 only (zv::LogicError "Unsupported request" otherwise).
    Movement(int kind, Axis axis, const Position& target, PriorStageSerial& serial, MotorisedStageDeviceEvents& events);

    std::string command() override { return m_command; }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(150); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onReply(const std::string& line) override;
    /// A relative move is never resent: its lost replies are counted up to the resend limit,
    /// then the stage counts as lost.
    TransactionResult onTimeout() override;
    bool replyOptional() override { return false; }

private:
    int m_kind;
    std::string m_command;
    PriorStageSerial& m_serial;
    MotorisedStageDeviceEvents& m_events;
    std::int64_t m_timeouts = 0;
};

class IsMoving : public SerialTransaction
{
public:
    explicit IsMoving(PriorStageSerial& serial);
    /// A poll dropped unanswered (the link was lost) ends the chain, so that the next move is
    /// polled again.
    ~IsMoving() override;
    std::string command() override { return "$"; }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(150); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override { return TransactionResult::Resend; }
    bool replyOptional() override { return false; }

private:
    PriorStageSerial& m_serial;
    bool m_answered = false;
};

class GetPosition : public SerialTransaction
{
public:
    explicit GetPosition(bool final) : m_final(final) {}
    std::string command() override { return "P"; }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(150); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override { return TransactionResult::Resend; }
    bool replyOptional() override { return false; }

private:
    bool m_final;
};

/// Stores whatever line answers "SERIAL" into serialNumber, which must outlive the transaction.
class SerialNumber : public SerialTransaction
{
public:
    explicit SerialNumber(std::string& serialNumber) : m_serialNumber(serialNumber) {}
    std::string command() override { return "SERIAL"; }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(150); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override;
    bool replyOptional() override { return false; }

private:
    std::string& m_serialNumber;
};

/// "?": both the XY and the Z stage must be reported before "END".
class StageInfo : public SerialTransaction
{
public:
    explicit StageInfo(PriorStageSerial& serial) : m_serial(serial) {}
    std::string command() override { return "?"; }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(500); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override;
    bool replyOptional() override { return false; }

private:
    PriorStageSerial& m_serial;
    bool m_xyPresent = false;
    bool m_zPresent = false;
};

/// "VERSION": lines go to the message handler until a three-character number answers.
class SynchroniseStage : public SerialTransaction
{
public:
    explicit SynchroniseStage(std::chrono::milliseconds timeout);
    std::string command() override { return "VERSION"; }
    std::chrono::milliseconds timeout() override { return m_timeout; }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override { return TransactionResult::Resend; }
    bool replyOptional() override { return false; }

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace zv::devices
