// Reply lines of the serial instruments, read by the drivers' reply parsers: the light source's
// status line and channel-off report, and the stage controller's position reply. A parsed status line describes three
// channels of intensity 0..199 and reads back the same from the set command made of it; a channel-off report names the
// letter it carries; a position reply is three integers and reads back from its own wire units.
// The control unit's lines: an acknowledgement completes only when exact, an "ERROR" line turns
// the command into "RESET", the handshake and the ping complete on their own line only; an
// unasked line reaches at most one handler, and a mirror failure records a mirror 0..5 or raises
// zv::RuntimeError, also through the unit's own handler registry; a welcome block (lines separated by LF) completes,
// with a serial number of 23 upper-case characters or none, unless it goes past 64 lines or 8 KiB of lines short
// enough for a field: it then fails at that line and leaves the identity as it was.
//
// Input: one byte choosing the parser, then the line (or the lines).

#include "FuzzSupport.h"

#include <hardware/DeviceEvents.h>
#include <hardware/control/ControlCommands.h>
#include <hardware/control/ControlReplyHandlers.h>
#include <hardware/control/LinkTransactions.h>
#include <hardware/control/ZVControlArm.h>
#include <hardware/control/ZVControlInfoStore.h>
#include <hardware/control/ZVControlLaser.h>
#include <hardware/control/ZVControlMEMS.h>
#include <hardware/control/ZVControlOPD.h>
#include <hardware/control/ZVControlSerial.h>
#include <hardware/fluo/FluoChannelStates.h>
#include <hardware/serial/SerialDevice.h>
#include <hardware/stage/PriorTransactions.h>
#include <zvtools/Exception.h>

#include <cctype>
#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using zv::devices::TransactionResult;

// A control unit's serial device that is never started: the sub-devices' handlers need one.
class IdleDevice : public zv::devices::SerialDevice
{
public:
    IdleDevice()
        : SerialDevice({19200, 0, 0, 2, 8, "\n", "\r\n", zv::devices::ModuleType::Control}, {}, {},
                       zv::devices::SerialVerbosityArgument::Default)
    {
    }
    std::string name() const override { return "fuzz"; }
    bool acceptsPort(const zv::devices::SerialPortInfo&) const override { return false; }
    void prepareDisconnection() override {}
    void checkConfiguration() override {}
};

struct ControlUnit
{
    IdleDevice device;
    zv::devices::ZVControlDeviceEvents events;
    zv::devices::ZVControlInfoStore info;
    zv::devices::ZVControlArm arm{device, events};
    zv::devices::ZVControlLaser laser{device, info, events};
    zv::devices::ZVControlMEMS mems{device, info};
    zv::devices::ZVControlOPD opd{device, mems, arm};
    std::vector<std::unique_ptr<zv::devices::ReplyHandler>> handlers;
    // The control unit's own registry, never started, with the same handlers.
    zv::devices::TriggerParams trigger;
    zv::devices::ZVControlSerial serial{info, trigger, std::chrono::milliseconds(100), std::chrono::milliseconds(100)};

    ControlUnit()
    {
        arm.reset();
        serial.addReplyHandler(std::make_unique<zv::devices::ArmParked>(arm));
        serial.addReplyHandler(std::make_unique<zv::devices::FullTurn>(arm));
        serial.addReplyHandler(std::make_unique<zv::devices::OPDStopped>(opd));
        serial.addReplyHandler(std::make_unique<zv::devices::MemsFailure>(mems));
        serial.addReplyHandler(std::make_unique<zv::devices::ReadyMessageReceived>(nullptr));
        handlers.push_back(std::make_unique<zv::devices::ReadyMessageReceived>(nullptr));
        handlers.push_back(std::make_unique<zv::devices::ArmParked>(arm));
        handlers.push_back(std::make_unique<zv::devices::FullTurn>(arm));
        handlers.push_back(std::make_unique<zv::devices::OPDStopped>(opd));
        handlers.push_back(std::make_unique<zv::devices::MemsFailure>(mems));
    }
};

ControlUnit& controlUnit()
{
    static ControlUnit unit;
    return unit;
}

void acknowledgement(const std::string& line)
{
    zv::devices::SetWhiteLight command(true);
    const auto verdict = command.onReply(line);
    if (line == "OK")
        zv::fuzz::check(verdict == TransactionResult::Done && command.command() == "WL 1", "OK acknowledges");
    else if (line.compare(0, 5, "ERROR") == 0)
        zv::fuzz::check(verdict == TransactionResult::Resend && command.command() == "RESET", "ERROR resets");
    else
        zv::fuzz::check(verdict == TransactionResult::NotMine && command.command() == "WL 1", "other lines pass");

    zv::devices::Handshake handshake;
    const auto echo = handshake.command();
    const auto answer = handshake.onReply(line);
    zv::fuzz::check(answer == (line == echo ? TransactionResult::Done : TransactionResult::Resend),
                    "a handshake completes on its echo only");
    zv::fuzz::check(handshake.command() == echo, "a handshake keeps its token");
    zv::devices::SendPing ping(100);
    zv::fuzz::check(ping.onReply(line) == (line == "ZV_PING" ? TransactionResult::Done : TransactionResult::NotMine),
                    "a ping completes on its answer only");
}

void unaskedLine(const std::string& line)
{
    auto& unit = controlUnit();
    const auto failures = unit.mems.failures().size();
    int matched = 0;
    for (const auto& handler : unit.handlers) {
        const std::regex pattern("^" + handler->pattern() + "$");
        std::smatch match;
        // The port cuts lines at 64 KiB, beyond what the expressions' recursion can take; the
        // lines the handlers know are short.
        if (line.size() > 256 || !std::regex_match(line, match, pattern))
            continue;
        ++matched;
        try {
            handler->handle(match);
        } catch (const zv::RuntimeError&) {
            zv::fuzz::check(line.rfind("MEMS err ", 0) == 0, "only a mirror failure raises");
            zv::fuzz::check(unit.mems.failures().size() == failures, "an unknown mirror is not recorded");
            continue;
        }
    }
    zv::fuzz::check(matched <= 1, "at most one handler takes a line");
    const auto after = unit.mems.failures();
    if (after.size() > failures)
        zv::fuzz::check(after.back() >= 0 && after.back() <= 5, "a recorded mirror is 0..5");

    // The same line through the unit's own registry, which skips long lines before matching.
    try {
        unit.serial.dispatch(line);
    } catch (const zv::RuntimeError&) {
        zv::fuzz::check(line.rfind("MEMS err ", 0) == 0, "only a mirror failure raises in the registry");
        zv::fuzz::check(unit.mems.failures().size() == after.size(), "the registry records no unknown mirror");
    }
}

void welcomeBlock(const std::string& text)
{
    auto& unit = controlUnit();
    unit.info.set({});
    zv::devices::DeviceInfo info(unit.device, unit.info, unit.laser);
    zv::fuzz::check(info.onReply("WBEG") == TransactionResult::Continue, "WBEG begins the block");
    std::istringstream lines(text);
    std::string line;
    std::size_t count = 0;
    std::size_t kept = 0;
    while (std::getline(lines, line, '\n')) {
        if (line == "WEND")
            continue;
        ++count;
        if (line.size() <= 256)
            kept += line.size();
        const bool past = count > 64 || kept > 8 * 1024;
        const auto verdict = info.onReply(line);
        if (past) {
            zv::fuzz::check(verdict == TransactionResult::Fail, "a block past its bounds fails");
            zv::fuzz::check(unit.info.get().serialNumber.empty(), "a failed block applies nothing");
            return;
        }
        zv::fuzz::check(verdict == TransactionResult::Continue, "every line within the bounds is collected");
    }
    zv::fuzz::check(info.onReply("WEND") == TransactionResult::Done, "WEND completes the block");
    const auto serial = unit.info.get().serialNumber;
    zv::fuzz::check(serial.empty() || serial.size() == 23, "a serial number has 23 characters");
    for (const char c : serial)
        zv::fuzz::check(!std::islower(static_cast<unsigned char>(c)), "a serial number is upper case");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string line = zv::fuzz::text(data + 1, size - 1);
    switch (data[0] % 6) {
    case 0: {
        const auto states = zv::devices::parseFluoStatusLine(line);
        if (!states)
            return 0;
        zv::fuzz::check(line.size() == 21, "a status line has 21 characters");
        for (const auto& state : *states)
            zv::fuzz::check(state.intensity >= 0 && state.intensity <= 199, "intensity within 0..199");
        const auto again = zv::devices::parseFluoStatusLine(zv::devices::fluoSelectCommand(*states));
        zv::fuzz::check(again && *again == *states, "the set command of the states reads back the same");
        break;
    }
    case 1: {
        const auto letter = zv::devices::parseFluoChannelOffReport(line);
        if (letter)
            zv::fuzz::check(line.size() == 6 && line[1] == *letter, "the report names its letter");
        break;
    }
    case 2: {
        const auto position = zv::devices::parsePriorPosition(line);
        if (!position)
            return 0;
        for (const auto axis : {zv::Axis::X, zv::Axis::Y, zv::Axis::Z})
            zv::fuzz::check(std::isfinite(position->coord(axis).count()), "finite coordinates");
        const auto wire = [&](zv::Axis axis) {
            return std::to_string(zv::devices::priorWireValue(axis, position->coord(axis).count()));
        };
        // Small numbers (those a controller sends) come back as they were written.
        if (line.size() <= 30 && std::fabs(position->coord(zv::Axis::Z).count()) < 1.0
            && std::fabs(position->coord(zv::Axis::X).count()) < 1.0
            && std::fabs(position->coord(zv::Axis::Y).count()) < 1.0) {
            const auto again =
                zv::devices::parsePriorPosition(wire(zv::Axis::Y) + "," + wire(zv::Axis::X) + "," + wire(zv::Axis::Z));
            zv::fuzz::check(again.has_value(), "the wire text of a position reads back");
        }
        break;
    }
    case 3:
        acknowledgement(line);
        break;
    case 4:
        unaskedLine(line);
        break;
    case 5:
        welcomeBlock(line);
        break;
    }
    return 0;
}
