#pragma once

// The three kinds of control-unit command: written and forgotten, answered by a reply the
// subclass judges, or acknowledged by one fixed line. Each constructor writes its command into
// the stream (numbers in the C formatting, floats fixed with 5 decimals); subclasses only add
// members and override operations.
//
// Threads: built on the sending thread, then used only on the serial device's worker.

#include <hardware/serial/SerialTransaction.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <string>

namespace zv::devices {

/// A stream in the classic locale, fixed notation with 5 decimals.
std::ostringstream controlCommandStream();

class NoReplyTransaction : public SerialTransaction
{
public:
    NoReplyTransaction();

    std::string command() override { return m_stream.str(); }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(0); }
    std::int64_t maxResends() override { return 3; }
    /// Guards: a transaction with no timeout is never kept waiting.
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override;
    bool replyOptional() override { return true; }

protected:
    std::ostringstream m_stream;
    int m_flag = 0;
};

class ReplyTransaction : public SerialTransaction
{
public:
    explicit ReplyTransaction(bool replyRequired);

    std::string command() override { return m_stream.str(); }
    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(m_timeoutMs); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onTimeout() override { return TransactionResult::Resend; }
    bool replyOptional() override { return !m_replyRequired; }

protected:
    std::int64_t m_timeoutMs = 150;
    std::ostringstream m_stream;
    bool m_replyRequired;
};

class AckTransaction : public ReplyTransaction
{
public:
    explicit AckTransaction(std::string expected = "OK");

    /// The expected line completes it; a line starting with "ERROR" turns the command into
    /// "RESET" and resends it (the same acknowledgement is still expected); anything else is not
    /// ours.
    TransactionResult onReply(const std::string& line) override;

protected:
    std::string m_expected;
};

} // namespace zv::devices
