#pragma once

// The four channels of the fluorescence module with their stored names (written into records),
// display names (shown to users, used in display and export names) and display colours.
// The tables are built when the library is loaded and only read afterwards, from any thread.

#include <QMetaType>

#include <string>
#include <vector>

namespace zv {

enum class FluoChannel : int
{
    DAPI = 0,
    GFP = 1,
    OFP = 2,
    RFP = 3,
    INVALID = 4, // no channel
};

/// "DAPI", "GFP", "OFP", "RFP"; "" for INVALID; std::out_of_range for values outside the enumeration.
std::string fluoChannelToString(const FluoChannel& channel);
/// Exact, case-sensitive; "" gives INVALID. Anything else is logged and thrown as zv::LogicError
/// "<text> is not a defined channel".
FluoChannel fluoChannelFromString(const std::string& text);
/// "DAPI", "FITC", "TRITC", "Cy5"; std::out_of_range for INVALID.
std::string fluoChannelDisplayName(const FluoChannel& channel);
/// The channel of that display name, or INVALID; never throws.
FluoChannel fluoChannelFromDisplayName(const std::string& text);
/// "#RRGGBB"; std::out_of_range for INVALID.
std::string fluoChannelColor(const FluoChannel& channel);
/// False for INVALID only.
bool fluoChannelValid(const FluoChannel& channel);
/// DAPI, GFP, OFP, RFP: one process-wide vector.
const std::vector<FluoChannel>& getAllFluoChannels();

} // namespace zv

Q_DECLARE_METATYPE(zv::FluoChannel)
