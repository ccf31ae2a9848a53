#pragma once

// One serial command and the judging of its replies. Transactions are single-use: a driver hands
// one to its serial device, which owns it and calls it on its worker thread only.

#include <chrono>
#include <cstdint>
#include <string>

namespace zv::devices {

enum class TransactionResult
{
    Done = 0,     // complete; destroyed (a synchronisation follows a resent command)
    Continue = 1, // the line was ours, more are expected; the wait restarts
    NotMine = 2,  // not our reply: to the message handler; the deadline runs on
    Resend = 3,   // write the command again (up to maxResends times)
    Fail = 4,     // the device counts as disconnected
};

class SerialTransaction
{
public:
    virtual ~SerialTransaction() = default;

    /// The line to write, without terminator; read again on every resend.
    virtual std::string command() = 0;
    /// How long to wait for a reply; below 1 ms the command is written and forgotten.
    virtual std::chrono::milliseconds timeout() = 0;
    virtual std::int64_t maxResends() = 0;
    virtual TransactionResult onReply(const std::string& line) = 0;
    virtual TransactionResult onTimeout() = 0;
    /// True when the device, skipping optional replies, may write it without waiting.
    virtual bool replyOptional() = 0;
};

} // namespace zv::devices
