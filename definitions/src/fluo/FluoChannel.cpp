#include "definitions/fluo/FluoChannel.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <stdexcept>
#include <string>

namespace zv {

namespace {

// The one table of the channels' names: every conversion below reads it, so a name written by one
// conversion is read back by its counterpart.
struct ChannelNames
{
    FluoChannel channel;
    const char* stored;
    const char* display;
    const char* colour;
};

constexpr ChannelNames CHANNELS[] = {{FluoChannel::DAPI, "DAPI", "DAPI", "#0000FF"},
                                     {FluoChannel::GFP, "GFP", "FITC", "#00FF00"},
                                     {FluoChannel::OFP, "OFP", "TRITC", "#FF6400"},
                                     {FluoChannel::RFP, "RFP", "Cy5", "#FF0000"}};

/// The row of a real channel; std::out_of_range for INVALID and values outside the enumeration.
const ChannelNames& rowOf(FluoChannel channel)
{
    for (const ChannelNames& row : CHANNELS)
        if (row.channel == channel)
            return row;
    throw std::out_of_range("no fluorescence channel " + std::to_string(static_cast<int>(channel)));
}

} // namespace

std::string fluoChannelToString(const FluoChannel& channel)
{
    if (channel == FluoChannel::INVALID)
        return std::string();
    return rowOf(channel).stored;
}

FluoChannel fluoChannelFromString(const std::string& text)
{
    if (text.empty())
        return FluoChannel::INVALID;
    for (const ChannelNames& row : CHANNELS)
        if (text == row.stored)
            return row.channel;
    const std::string message = text + " is not a defined channel";
    definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
}

std::string fluoChannelDisplayName(const FluoChannel& channel)
{
    return rowOf(channel).display;
}

FluoChannel fluoChannelFromDisplayName(const std::string& text)
{
    for (const ChannelNames& row : CHANNELS)
        if (text == row.display)
            return row.channel;
    return FluoChannel::INVALID;
}

std::string fluoChannelColor(const FluoChannel& channel)
{
    return rowOf(channel).colour;
}

bool fluoChannelValid(const FluoChannel& channel)
{
    return channel != FluoChannel::INVALID;
}

const std::vector<FluoChannel>& getAllFluoChannels()
{
    static const std::vector<FluoChannel> channels = {FluoChannel::DAPI, FluoChannel::GFP, FluoChannel::OFP,
                                                      FluoChannel::RFP};
    return channels;
}

} // namespace zv
