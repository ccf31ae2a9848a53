#include "definitions/fluo/FluoChannel.h"

#include "RecordUtils.h"
#include "definitions/LogAndThrow.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <boost/bimap.hpp>

#include <map>
#include <stdexcept>

namespace zv {

namespace {

using NameTable = boost::bimap<FluoChannel, std::string>;

NameTable makeStoredNames()
{
    const std::pair<FluoChannel, std::string> pairs[] = {{FluoChannel::DAPI, "DAPI"},
                                                         {FluoChannel::GFP, "GFP"},
                                                         {FluoChannel::OFP, "OFP"},
                                                         {FluoChannel::RFP, "RFP"},
                                                         {FluoChannel::INVALID, ""}};
    NameTable table;
    for (const auto& [channel, name] : pairs)
        table.insert(NameTable::value_type(channel, name));
    return table;
}

const NameTable STORED_NAMES = makeStoredNames();

const std::map<FluoChannel, std::string> DISPLAY_NAMES = {
    {FluoChannel::DAPI, "DAPI"}, {FluoChannel::GFP, "FITC"}, {FluoChannel::OFP, "TRITC"}, {FluoChannel::RFP, "Cy5"}};

const std::map<FluoChannel, std::string> COLOURS = {{FluoChannel::DAPI, "#0000FF"},
                                                    {FluoChannel::GFP, "#00FF00"},
                                                    {FluoChannel::OFP, "#FF6400"},
                                                    {FluoChannel::RFP, "#FF0000"}};

} // namespace

std::string fluoChannelToString(const FluoChannel& channel)
{
    return STORED_NAMES.left.at(channel);
}

FluoChannel fluoChannelFromString(const std::string& text)
{
    const auto found = STORED_NAMES.right.find(text);
    if (found == STORED_NAMES.right.end()) {
        const std::string message = text + " is not a defined channel";
        definitions::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
    }
    return found->second;
}

std::string fluoChannelDisplayName(const FluoChannel& channel)
{
    return DISPLAY_NAMES.at(channel);
}

FluoChannel fluoChannelFromDisplayName(const std::string& text)
{
    for (const auto& [channel, name] : DISPLAY_NAMES) {
        if (name == text)
            return channel;
    }
    return FluoChannel::INVALID;
}

std::string fluoChannelColor(const FluoChannel& channel)
{
    return COLOURS.at(channel);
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
