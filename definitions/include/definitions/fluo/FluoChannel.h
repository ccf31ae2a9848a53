#pragma once

// The four channels of the fluorescence module with their stored names (written into records),
// display names (shown to users, used in display and export names), display colours and the row
// each has in a segmentation file's channel table. Every other list of the channels (the page's,
// the segmentation schema's) is read from or held against these.
// The tables are built when the library is loaded and only read afterwards, from any thread.

#include <QMetaType>

#include <cstdint>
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
/// The channel's row id in a segmentation file's fluo_channel table: DAPI 4, GFP (FITC) 1,
/// OFP (TRITC) 2, RFP (Cy5) 3; std::out_of_range for INVALID.
std::int64_t fluoChannelRecordRow(const FluoChannel& channel);
/// The channel of that row id, or INVALID; never throws.
FluoChannel fluoChannelFromRecordRow(std::int64_t row);
/// False for INVALID only.
bool fluoChannelValid(const FluoChannel& channel);
/// DAPI, GFP, OFP, RFP: one process-wide vector.
const std::vector<FluoChannel>& getAllFluoChannels();

} // namespace zv

Q_DECLARE_METATYPE(zv::FluoChannel)
