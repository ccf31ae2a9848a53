#pragma once

// The transactions that set up and watch the link to the control unit: the handshake, the
// synchronisation, the welcome block and the keep-alive ping. All are always waited for, also
// when optional replies are skipped.
//
// Threads: built on the sending thread, then judged on the serial device's worker, where the
// synchronisation's callback, the welcome block's writes and its initialised signal run.

#include <hardware/control/ControlTransactionBases.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zv::devices {

class GenericDevice;
class ZVControlLaser;
class ZVControlInfoStore;
struct ZVControlInfo;

/// Four letters "A" to "Z", each drawn uniformly.
std::string drawHandshakeToken();

/// "HS <token>", echoed by the unit; any other line writes the same line again (500 ms, 3 resends).
class Handshake : public ReplyTransaction
{
public:
    Handshake();
    TransactionResult onReply(const std::string& line) override;
};

/// "HS <token>": the echo means the unit worked through everything written before it; the
/// callback then runs on the worker. Other lines are not its own.
class ZVSynchronise : public ReplyTransaction
{
public:
    ZVSynchronise(std::int64_t timeoutMs, std::function<void()> callback);
    TransactionResult onReply(const std::string& line) override;

private:
    std::function<void()> m_callback;
};

/// "REQWM": the welcome block, "WBEG" to "WEND", one field a line. At "WEND" the fields fill the
/// identity and the laser's values, and the device emits initialised. A timeout fails at once, as
/// does a block that goes on past 64 lines or 8 KiB of field lines (lines over 256 characters are
/// ignored and count as lines only).
class DeviceInfo : public ReplyTransaction
{
public:
    DeviceInfo(GenericDevice& device, ZVControlInfoStore& info, ZVControlLaser& laser);
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override { return TransactionResult::Fail; }

private:
    void apply(const std::string& line, ZVControlInfo& identity);

    GenericDevice& m_device;
    ZVControlInfoStore& m_info;
    ZVControlLaser& m_laser;
    bool m_begun = false;
    std::vector<std::string> m_lines;
    std::size_t m_lineCount = 0;
    std::size_t m_bytes = 0;
};

/// "PINGHOST", answered by "ZV_PING". Every missed answer is counted and logged (louder as they
/// add up); the tenth fails the link.
class SendPing : public ReplyTransaction
{
public:
    explicit SendPing(std::int64_t timeoutMs);
    std::int64_t maxResends() override { return 10; }
    TransactionResult onReply(const std::string& line) override;
    TransactionResult onTimeout() override;

private:
    std::uint64_t m_missed = 0;
};

} // namespace zv::devices
