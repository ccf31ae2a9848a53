#include "hardware/control/ControlCommandTable.h"

#include <cctype>
#include <regex>

namespace zv::devices {

namespace {

using Id = ControlCommandId;
using Reply = ControlReply;

const std::vector<ControlCommandEntry> TABLE = {
    // The handshake and the arm come first: their lines take any text after the words.
    {Id::Handshake, "HS", " .*", Reply::Echo},
    {Id::ArmRotation, "MOT FREE 1", " .*", Reply::Ok},
    {Id::ArmHome, "MOT HOME 1", " .*", Reply::OkArmParked},
    // Lines the unit takes without a word.
    {Id::ObstructedPosition, "MEMS OBST", " -?\\d+ -?\\d+ -?\\d+", Reply::None},
    {Id::Beam, "MEMS BM", " (?:SET|CLE) (?:OBJ|REF)", Reply::None},
    {Id::WhiteLightBurst, "WL BURST", "", Reply::None},
    {Id::ElectronicsRevision, "EREV SET", " -?\\d+ -?\\d+ -?\\d+", Reply::None},
    {Id::SerialNumber, "SN SET", "(?: -?\\d+){8}BSN", Reply::None},
    {Id::Model, "ZVMODEL SET", " .+", Reply::None},
    // Acknowledged lines.
    {Id::ParkPosition, "PK SET", " \\d+", Reply::Ok},
    {Id::WhiteLight, "WL", " [01]", Reply::Ok},
    {Id::FluoStart, "FLUO START", "", Reply::Ok},
    {Id::FluoStop, "FLUO STOP", "", Reply::Ok},
    {Id::FluoTrigger, "FLUO TRG", " -?\\d+ -?\\d+", Reply::Ok},
    {Id::FluoBurst, "FLUO BURST", " \\d+", Reply::Ok},
    {Id::FullTurnPosition, "FT SET", " \\d+", Reply::Ok},
    {Id::Fourier, "MEMS FOU", " .+", Reply::Ok},
    {Id::MainMirror, "MEMS XY", " .+", Reply::Ok},
    {Id::AuxMirror, "MEMS AUX", " [0-3] -?\\d+ -?\\d+", Reply::Ok},
    {Id::OpdTrajectory, "OPD TRA", " .+", Reply::Ok},
    {Id::OpdTable, "OPD LUT", " .+", Reply::Ok},
    {Id::RiResistance, "LSR RI RES SET", " .+", Reply::Ok},
    {Id::RiResistanceTemporary, "LSR RI RES TMP SET", " .+", Reply::Ok},
    {Id::RiModulation, "LSR RI MOD SET", " \\d+", Reply::Ok},
    {Id::Trigger, "TRG", " -?\\d+ -?\\d+ -?\\d+", Reply::Ok},
    {Id::Reset, "RESET", "", Reply::Ok},
    {Id::AfResistance, "LSR AF RES SET", " .+", Reply::Ok, true},
    {Id::AfResistanceTemporary, "LSR AF RES TMP SET", " .+", Reply::Ok, true},
    {Id::AuxMirror, "MEMS AUX", " [4-5] -?\\d+ -?\\d+", Reply::Ok, true},
    // Lines with answers of their own.
    {Id::Welcome, "REQWM", "", Reply::Welcome},
    {Id::Ping, "PINGHOST", "", Reply::Ping},
    {Id::OpdHome, "MOT HOME 2", " -?\\d+", Reply::OkPathParked},
    {Id::OpdMove, "OPD MV", " .+", Reply::OkPathParked},
    {Id::LaserOff, "LSR 0", "", Reply::LaserOff},
    {Id::LaserRiOn, "LSR RI 1", "", Reply::LaserOn},
    {Id::LaserAfOn, "LSR AF 1", "", Reply::LaserOn, true},
};

std::string escaped(std::string_view words)
{
    std::string text;
    for (const char character : words) {
        if (std::isalnum(static_cast<unsigned char>(character)) == 0 && character != ' ')
            text += '\\';
        text += character;
    }
    return text;
}

const std::vector<std::regex>& expressions()
{
    static const std::vector<std::regex> compiled = [] {
        std::vector<std::regex> result;
        result.reserve(TABLE.size());
        for (const auto& entry : TABLE)
            result.emplace_back("^" + escaped(entry.words) + "(?:" + std::string(entry.arguments) + ")$");
        return result;
    }();
    return compiled;
}

const std::vector<std::string>& wordsById()
{
    static const std::vector<std::string> words = [] {
        std::vector<std::string> result;
        // The first entry of an id gives its words: later ones are written first and overwritten.
        for (auto entry = TABLE.rbegin(); entry != TABLE.rend(); ++entry) {
            const auto at = static_cast<std::size_t>(entry->id);
            if (result.size() <= at)
                result.resize(at + 1);
            result[at] = std::string(entry->words);
        }
        return result;
    }();
    return words;
}

} // namespace

const std::vector<ControlCommandEntry>& controlCommandTable()
{
    return TABLE;
}

const std::string& controlWords(ControlCommandId id)
{
    return wordsById().at(static_cast<std::size_t>(id));
}

const ControlCommandEntry* matchControlCommand(const std::string& line, bool autofocus)
{
    const auto& compiled = expressions();
    for (std::size_t at = 0; at < TABLE.size(); ++at) {
        if (TABLE[at].autofocusOnly && !autofocus)
            continue;
        if (std::regex_match(line, compiled[at]))
            return &TABLE[at];
    }
    return nullptr;
}

const ControlCommandEntry* controlCommandByWords(const std::string& line)
{
    const ControlCommandEntry* found = nullptr;
    for (const auto& entry : TABLE) {
        const auto& words = entry.words;
        if (line.compare(0, words.size(), words) != 0)
            continue;
        const bool whole = line.size() == words.size();
        if (!whole && (entry.arguments.empty() || line[words.size()] != ' '))
            continue;
        if (found == nullptr || words.size() > found->words.size())
            found = &entry;
    }
    return found;
}

std::vector<std::string> controlReplyLines(ControlReply reply)
{
    switch (reply) {
    case Reply::Ok:
        return {"OK"};
    case Reply::OkArmParked:
        return {"OK", "PK"};
    case Reply::OkPathParked:
        return {"OK", "PK2"};
    case Reply::LaserOff:
        return {"LSRoff"};
    case Reply::LaserOn:
        return {"LSRon"};
    case Reply::Ping:
        return {"ZV_PING"};
    case Reply::None:
    case Reply::Echo:
    case Reply::Welcome:
        break;
    }
    return {};
}

} // namespace zv::devices
