#pragma once

// The orders in which the data operations walk the images of an .xvol: single images location by
// location and time point by time point, grid tiles so that the tiles of one grid scan of one
// location, channel and cycle are consecutive and sorted by grid-scan index.

#include <definitions/ImageIdentifier.h>

#include <set>
#include <tuple>

namespace zv::data_ops {

/// Location quick identifier, content type, channel, grid-scan index, cycle.
struct CompareSingleImages
{
    bool operator()(const ImageIdentifier& a, const ImageIdentifier& b) const
    {
        return std::make_tuple(a.location.quickID(), a.content.first, a.content.second, a.index, a.cycle)
               < std::make_tuple(b.location.quickID(), b.content.first, b.content.second, b.index, b.cycle);
    }
};

/// Location quick identifier, content type, channel, cycle, grid-scan index.
struct CompareGridTiles
{
    bool operator()(const ImageIdentifier& a, const ImageIdentifier& b) const
    {
        return std::make_tuple(a.location.quickID(), a.content.first, a.content.second, a.cycle, a.index)
               < std::make_tuple(b.location.quickID(), b.content.first, b.content.second, b.cycle, b.index);
    }
};

using SingleImageSet = std::set<ImageIdentifier, CompareSingleImages>;
using GridTileSet = std::set<ImageIdentifier, CompareGridTiles>;

} // namespace zv::data_ops
