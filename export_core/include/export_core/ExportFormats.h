#pragma once

// What an export writes and in which file kind: the content pair, the file formats, the format
// choices of the wizard and the table of the (content type, format) pairs that exist.
// The table is filled when the library is loaded and only read afterwards, from any thread.

#include <definitions/ContentType.h>
#include <definitions/fluo/FluoChannel.h>

#include <cstdint>
#include <map>
#include <set>
#include <utility>

namespace zv::export_core {

/// What an export names: a content type and, for Fluo, its channel (FluoChannel::INVALID for
/// every other type). Sets of pairs are ordered by type, then by channel.
using ExportedContent = std::pair<ContentType, FluoChannel>;

enum class Format : std::int32_t
{
    Raw = 0, ///< the elements alone, without header
    // 1 and 2 are reserved: no content allows them and no writer handles them.
    TiffFloat = 3,
    TiffRGBA = 4,
    Tiff8 = 5,
    Tiff16 = 6,
    PNG = 7,
    AVI = 8, ///< one movie of all exported frames
};

/// The formats as the wizard and the options offer them, and the wizard's format choice of one
/// export (a record of the exporter). The 2D/3D distinction of TIFF and raw exports is a separate
/// flag of the options.
struct FormatOptions
{
    enum class Choice : std::int32_t
    {
        TiffFloat = 0,
        Tiff8 = 1,
        Tiff16 = 2,
        TiffRGBA = 3,
        Raw = 4,
        PNG = 5,
        AVI = 6,
    };

    /// What the chosen content offers in the chosen frame and slice ranges.
    std::set<Choice> availableChoices;
    Choice choice = Choice::AVI;
    /// More than one slice is selected.
    bool stack3DAvailable = false;
    /// One 3D stack per frame instead of one file per slice.
    bool stack3D = false;
    /// Frames per second of a movie.
    double fps = 0.0;
};

class Process_P;

/// The engine routine that serves a pair: it registers the per-frame action of its content.
using ExportFunction = void (Process_P::*)();

/// The 25 allowed (content type, format) pairs. The key holds the type only: every
/// fluorescence channel has the same formats. A pair is exportable exactly when it is a key.
extern const std::map<std::pair<ContentType, Format>, ExportFunction> EXPORT_FUNCTIONS;

/// The formats the table allows for type, ascending; empty for a type outside it. Needs no open
/// file and never fails.
std::set<Format> exportableFormats(const ContentType& type);

} // namespace zv::export_core
