#include "definitions/fluo/FluoChannel.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace zv {

namespace {

// The one table of the channels: every conversion below reads it, so a name written by one
// conversion is read back by its counterpart. The record rows are those the segmentation files'
// fluo_channel table was created with (files in the field carry them).
struct ChannelNames
{
    FluoChannel channel;
    const char* stored;
    const char* display;
    const char* colour;
    std::int64_t recordRow;
};

constexpr ChannelNames CHANNELS[] = {{FluoChannel::DAPI, "DAPI", "DAPI", "#0000FF", 4},
                                     {FluoChannel::GFP, "GFP", "FITC", "#00FF00", 1},
                                     {FluoChannel::OFP, "OFP", "TRITC", "#FF6400", 2},
                                     {FluoChannel::RFP, "RFP", "Cy5", "#FF0000", 3}};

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

std::int64_t fluoChannelRecordRow(const FluoChannel& channel)
{
    return rowOf(channel).recordRow;
}

FluoChannel fluoChannelFromRecordRow(std::int64_t row)
{
    for (const ChannelNames& entry : CHANNELS)
        if (row == entry.recordRow)
            return entry.channel;
    return FluoChannel::INVALID;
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
