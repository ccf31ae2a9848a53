#pragma once

// The control unit's command lines, written once: the driver builds its lines from an entry's
// words, the emulated unit accepts a line when it matches an entry (words, then arguments) and
// answers with the entry's reply, and the optical bench reads the line by the entry it names.
// A line is the entry's words followed by text matching its arguments (which bring their own
// leading blank); an entry without arguments is its words alone.
//
// Threads: the table is built once and only read; every function may be called from any thread.

#include <string>
#include <string_view>
#include <vector>

namespace zv::devices {

enum class ControlCommandId
{
    Handshake,
    ArmRotation,
    ArmHome,
    ObstructedPosition,
    Beam,
    WhiteLightBurst,
    ElectronicsRevision,
    SerialNumber,
    Model,
    ParkPosition,
    WhiteLight,
    FluoStart,
    FluoStop,
    FluoTrigger,
    FluoBurst,
    FullTurnPosition,
    Fourier,
    MainMirror,
    AuxMirror,
    OpdTrajectory,
    OpdTable,
    RiResistance,
    RiResistanceTemporary,
    RiModulation,
    Trigger,
    Reset,
    AfResistance,
    AfResistanceTemporary,
    Welcome,
    Ping,
    OpdHome,
    OpdMove,
    LaserOff,
    LaserRiOn,
    LaserAfOn,
};

/// What the unit answers to a command.
enum class ControlReply
{
    None,         // nothing
    Ok,           // "OK"
    OkArmParked,  // "OK", "PK"
    OkPathParked, // "OK", "PK2"
    LaserOff,     // "LSRoff"
    LaserOn,      // "LSRon"
    Echo,         // the line itself
    Welcome,      // the welcome block, "WBEG" to "WEND"
    Ping,         // "ZV_PING"
};

struct ControlCommandEntry
{
    ControlCommandId id;
    std::string_view words;
    /// A regular expression for the text after the words; empty when the words are the whole line.
    std::string_view arguments;
    ControlReply reply;
    /// Only the models with the hardware autofocus take the line.
    bool autofocusOnly = false;
};

/// Every entry, in the order a line is matched against them. An id may have several entries
/// (the auxiliary mirrors of the autofocus models have one of their own).
const std::vector<ControlCommandEntry>& controlCommandTable();

/// The words of the id's (first) entry.
const std::string& controlWords(ControlCommandId id);

/// The first entry whose words and arguments match the whole line, among the entries a unit with
/// (or without) the hardware autofocus takes; null when none does.
const ControlCommandEntry* matchControlCommand(const std::string& line, bool autofocus = true);

/// The entry whose words begin the line (followed by a blank or the line's end; the whole line for
/// an entry without arguments), the longest words first; null when none does. The arguments are
/// not checked: a reader takes what it can from them.
const ControlCommandEntry* controlCommandByWords(const std::string& line);

/// The fixed lines of a reply; empty for None and for the replies that depend on the line or the
/// unit (Echo, Welcome).
std::vector<std::string> controlReplyLines(ControlReply reply);

} // namespace zv::devices
