#pragma once

// The three transactions of the LED light source. Each works on the device's channel-state
// array: RetrieveChannels reads the status line into it, SelectChannel writes the requested
// states once the status line confirms them, LEDSOff waits for a channel-off report per channel
// selected when its command is written (not when it is queued: a selection ahead of it in the
// queue may be confirmed in between) and then for the unchanged status line. A reply that does
// not complete the transaction goes to the message handler; after 150 ms the command is resent,
// three times at most.
//
// Threads: built on the caller's thread, run on the serial device's worker.

#include <hardware/fluo/FluoChannelStates.h>
#include <hardware/serial/SerialTransaction.h>

#include <string>
#include <vector>

namespace zv::devices {

class FluoCoolLEDSerial;

class FluoStateTransaction : public SerialTransaction
{
public:
    explicit FluoStateTransaction(FluoChannelStates& states) : m_states(states) {}

    std::chrono::milliseconds timeout() override { return std::chrono::milliseconds(150); }
    std::int64_t maxResends() override { return 3; }
    TransactionResult onTimeout() override { return TransactionResult::Resend; }
    bool replyOptional() override { return false; }

protected:
    FluoChannelStates& m_states;
};

class RetrieveChannels : public FluoStateTransaction
{
public:
    RetrieveChannels(const FluoCoolLEDSerial& device, FluoChannelStates& states);
    std::string command() override { return "CSS?"; }
    TransactionResult onReply(const std::string& line) override;

private:
    const FluoCoolLEDSerial& m_device;
};

class SelectChannel : public FluoStateTransaction
{
public:
    SelectChannel(FluoChannelStates& states, const FluoChannelStateArray& requested);
    std::string command() override { return fluoSelectCommand(m_requested); }
    TransactionResult onReply(const std::string& line) override;

private:
    FluoChannelStateArray m_requested;
};

class LEDSOff : public FluoStateTransaction
{
public:
    explicit LEDSOff(FluoChannelStates& states);
    std::string command() override;
    TransactionResult onReply(const std::string& line) override;

private:
    FluoChannelStateArray m_expected{}; // read from the device's array when the command is written
    std::vector<char> m_letters;        // the channels still to report off, in order
    std::size_t m_reported = 0;
};

} // namespace zv::devices
