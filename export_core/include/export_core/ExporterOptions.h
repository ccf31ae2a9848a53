#pragma once

// The choices of one export as the export wizard writes them: which locations and grid positions,
// frames, content, slices, format and names. Plain records the exporter hands out by reference;
// the values given are those of a new exporter before it looks at the acquisition. The format
// record is FormatOptions (export_core/ExportFormats.h).
//
// Threads: the records live in the exporter, on the GUI thread.

#include "export_core/ExportFormats.h"

#include <definitions/ContentType.h>
#include <definitions/fluo/FluoChannel.h>
#include <definitions/stage/Location.h>
#include <definitions/stage/LocationList.h>

#include <boost/filesystem/path.hpp>

#include <QString>

#include <chrono>
#include <set>
#include <utility>
#include <vector>

namespace zv::export_core {

struct LocationOptions
{
    /// 0 every location of the acquisition, 1 the preselected ones.
    int mode = 1;
    /// The locations the exporter was made for; empty for the rendering form.
    LocationList preselection;
};

struct GridscanOptions
{
    /// 0 every grid position of a location, 1 its first grid position only.
    int mode = 0;
};

/// Inclusive at both ends.
struct IndexRange
{
    int first = 0;
    int last = 0;
    int stride = 1;
};

/// Frames (0-based frame indices) or slices (centre-based slice indices).
struct RangeOptions
{
    /// 0 the current item, 1 all items, 2 the user's range.
    int mode = 1;
    /// Every item that can be chosen.
    IndexRange all;
    IndexRange range;
    int current = 0;
};

struct ContentOptions
{
    ContentType contentType = ContentType::RI;
    FluoChannel fluoChannel = FluoChannel::INVALID;
    /// What the selected frames offer.
    std::set<ContentType> availableTypes;
    std::set<FluoChannel> availableChannels;
    /// The post-processing manager has processing chains.
    bool postProcessingAvailable = false;
    /// Export post-processed data.
    bool postProcessing = true;
};

struct NamingOptions
{
    using Seconds = std::chrono::duration<double>;

    /// The export folder.
    boost::filesystem::path root;
    QString prefix;
    /// More than one location is exported.
    bool locationsVary = false;
    /// Some location is exported at each of several grid positions.
    bool gridscansVary = false;
    /// The exported (location, grid position) pairs; -1 for a location without grid scan.
    std::vector<std::pair<Location, int>> locations;
    /// The exported (frame index, frame time) pairs.
    std::vector<std::pair<int, Seconds>> frames;
    /// The exported centre-based slice indices.
    std::vector<int> slices;
    /// 0 one folder per location, 1 the location in the file name.
    int locationNaming = 0;
    /// 0 one folder per grid position, 1 in the file name.
    int gridscanNaming = 0;
    /// 0 a folder per frame named by time, 1 by number, 2 the time in the file name, 3 the number.
    int frameNaming = 0;
    /// 0 one folder per slice, 1 in the file name.
    int slicingNaming = 0;
    /// The file-name pattern the wizard builds from the naming modes.
    QString pattern;
};

} // namespace zv::export_core
