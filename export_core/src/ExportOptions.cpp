/*
 * Carries the settings of an export, from the bare frame range up to content, format, slices and
 * file naming, and turns a name pattern into the output path of one frame or slice. The export
 * process keeps its own clone of the options and picks the routine by their dynamic type, so clone
 * must preserve the most derived class. Values are stored as given; the engine does the checks on
 * stride and first frame when it is constructed.
 */
#include "export_core/ExportOptions.h"

#include "export_core/LogAndThrow.h"

#include <foundation/PathUtils.h>
#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace zv::export_core {

namespace {

// Runs in the member initialiser list of ContentBasedOptions, so a value outside the enumerators
// throws and no options object comes into being.
Format formatOf(FormatOptions::Choice choice)
{
    switch (choice) {
    case FormatOptions::Choice::TiffFloat:
        return Format::TiffFloat;
    case FormatOptions::Choice::Tiff8:
        return Format::Tiff8;
    case FormatOptions::Choice::Tiff16:
        return Format::Tiff16;
    case FormatOptions::Choice::TiffRGBA:
        return Format::TiffRGBA;
    case FormatOptions::Choice::Raw:
        return Format::Raw;
    case FormatOptions::Choice::PNG:
        return Format::PNG;
    case FormatOptions::Choice::AVI:
        return Format::AVI;
    }
    logAndThrow<LogicError>(ZV_HERE, "Format not converted");
}

/// The decimal digits of value, right-aligned in width with "0".
std::string padded(long long value, std::size_t width)
{
    std::string digits = std::to_string(value);
    // The width is a minimum: 7 in width 2 gives "07", while 12345 in width 4 stays whole.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

/// Toward zero; a time that is no number, or beyond the 64-bit range, gives its nearest end (0
/// for NaN), so that any frame time names a file.
long long truncated(double value)
{
    if (std::isnan(value))
        return 0;
    // Just below 2^63 (about 9.22e18), because converting a double outside the range of long long
    // is undefined behaviour.
    constexpr double LIMIT = 9.2e18;
    if (value >= LIMIT)
        return static_cast<long long>(LIMIT);
    if (value <= -LIMIT)
        return -static_cast<long long>(LIMIT);
    return static_cast<long long>(value);
}

/// A text read from the acquisition, made unable to add or leave folder levels of the name.
std::string folderSafe(std::string text)
{
    for (char& c : text)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    // Runs after the separators are replaced. The search resumes behind the inserted "_", so
    // "...." becomes "__" and "..." becomes "_."; a single dot stays.
    for (std::size_t at = text.find(".."); at != std::string::npos; at = text.find("..", at + 1))
        text.replace(at, 2, "_");
    return text;
}

std::string frameTimeText(std::chrono::duration<double> frameTime)
{
    const double seconds = frameTime.count();
    // Each unit is truncated from the full time and the larger units are then subtracted. 3725.9 s
    // gives 1 hour, 62 - 60 = 2 minutes and 3725 - 62 * 60 = 5 seconds, hence "time01h2m5s"; only
    // the hours are padded.
    const long long hours = truncated(seconds / 3600.0);
    const long long minutes = truncated(seconds / 60.0) - 60 * hours;
    const long long rest = truncated(seconds) - (60 * hours + minutes) * 60;
    return "time" + padded(hours, 2) + "h" + std::to_string(minutes) + "m" + std::to_string(rest) + "s";
}

std::string sliceText(int slice)
{
    // Widened before the sign is flipped, since negating the smallest int would overflow. Slice -3
    // gives "slice-03" and slice 0 gives "slice+00".
    const long long value = slice;
    return std::string("slice") + (value < 0 ? "-" : "+") + padded(value < 0 ? -value : value, 2);
}

} // namespace

// Stands for "no location": filenameFor compares against it by value and then leaves the location
// out of the name. The object is created on the first call and shared by all callers.
const Location& defaultLocation()
{
    static const Location location(WellAddress(WellAddress::INVALID_COORD, WellAddress::INVALID_COORD, std::string()),
                                   Position(), 0, "location", "Location");
    return location;
}

// ---- BaseOptions ----

BaseOptions::BaseOptions() : frameStride(0), firstFrame(0), lastFrame(0) {}

// Nothing is checked here. A negative lastFrame is replaced by the last frame of an open source
// when a Process is built, and a stride below 1 is refused by the engine.
BaseOptions::BaseOptions(int firstFrame, int lastFrame, int frameStride)
    : frameStride(frameStride), firstFrame(firstFrame), lastFrame(lastFrame)
{
}

BaseOptions::BaseOptions(const BaseOptions& other) = default;

BaseOptions::~BaseOptions() = default;

// A derived class needs its own override: this one would copy only the base part, and the dynamic
// casts that steer the export would no longer find the derived type.
std::unique_ptr<BaseOptions> BaseOptions::clone() const
{
    return std::make_unique<BaseOptions>(*this);
}

// ---- ContentBasedOptions ----

ContentBasedOptions::ContentBasedOptions(const boost::filesystem::path& outputFolder, const QString& pattern,
                                         const QString& prefix, const Location& location, int gridscan, int firstFrame,
                                         int lastFrame, int frameStride, const ExportedContent& exportedContent,
                                         FormatOptions::Choice choice, bool stack3D, int firstSlice, int lastSlice,
                                         double fps, bool postProcessed)
    : BaseOptions(firstFrame, lastFrame, frameStride), exportedContent(exportedContent), format(formatOf(choice)),
      outputFolder(outputFolder), prefix(prefix), pattern(pattern), location(location), gridscan(gridscan),
      firstSlice(firstSlice), lastSlice(lastSlice), stack3D(stack3D), fps(fps), postProcessed(postProcessed)
{
}

ContentBasedOptions::ContentBasedOptions(const ContentBasedOptions& other) = default;

ContentBasedOptions::ContentBasedOptions(ContentBasedOptions&& other) = default;

ContentBasedOptions::~ContentBasedOptions() = default;

std::unique_ptr<BaseOptions> ContentBasedOptions::clone() const
{
    return std::make_unique<ContentBasedOptions>(*this);
}

// Pads frame numbers so that names sort in frame order up to 9999; larger numbers simply grow
// longer.
std::size_t ContentBasedOptions::frameDigits() const
{
    return 4;
}

// An empty result is not an error: filenameFor then replaces {Content} with nothing.
std::string ContentBasedOptions::content() const
{
    switch (exportedContent.first) {
    case ContentType::RI:
        return "RI";
    case ContentType::Fluo: {
        // The display names exist for the four channels only; anything else names nothing.
        const auto channel = static_cast<std::int32_t>(exportedContent.second);
        if (channel < 0 || channel > 3)
            return std::string();
        return fluoChannelDisplayName(exportedContent.second);
    }
    case ContentType::Stained:
        return "Stained";
    case ContentType::Overlayed:
        return "Overlayed";
    case ContentType::FluoMix:
        return "FluoMix";
    case ContentType::Staining3DRendering:
        return "Staining3DRendering";
    case ContentType::RI3DRendering:
        return "RI3DRendering";
    default:
        return std::string();
    }
}

boost::filesystem::path ContentBasedOptions::filenameFor(std::size_t frameIndex, int slice,
                                                         std::chrono::duration<double> frameTime) const
{
    std::string locationText;
    // Numbers within a well count from 0 but are shown from 1, so 0 gives "_loc01". Only the well
    // name passes through folderSafe.
    if (!(location == defaultLocation()))
        locationText = "well" + folderSafe(location.well().wellName()) + "_loc"
                       + padded(static_cast<long long>(location.numberWithinWell().value()) + 1, 2);
    // A negative gridscan means none and leaves the text empty. Widening before the + 1 keeps the
    // largest int from overflowing.
    const std::string gridscanText =
        gridscan < 0 ? std::string() : "gridscan_" + std::to_string(static_cast<long long>(gridscan) + 1);
    const std::string frameText = "frame" + padded(static_cast<long long>(frameIndex) + 1, frameDigits());

    QString name = pattern;
    // Every occurrence is replaced, and the order matters: a placeholder contained in the prefix
    // is itself filled in by the steps below. An empty text removes the placeholder but not the
    // separators the pattern puts around it.
    name.replace(QStringLiteral("{Prefix}"), prefix);
    name.replace(QStringLiteral("{Content}"), QString::fromStdString(content()));
    name.replace(QStringLiteral("{Location}"), QString::fromStdString(locationText));
    name.replace(QStringLiteral("{Gridscan}"), QString::fromStdString(gridscanText));
    name.replace(QStringLiteral("{FrameNumber}"), QString::fromStdString(frameText));
    name.replace(QStringLiteral("{FrameTime}"), QString::fromStdString(frameTimeText(frameTime)));
    name.replace(QStringLiteral("{Slice}"), QString::fromStdString(sliceText(slice)));
    // Normalising works on the text alone, so the path need not exist; outputPathFor creates
    // missing parent folders afterwards. No extension is added here.
    return (outputFolder / pathFromQString(name)).lexically_normal();
}

// ---- _3DRenderingOptions ----

_3DRenderingOptions::_3DRenderingOptions(const ContentBasedOptions& options,
                                         const Rendering::RenderingParams& renderingParams)
    : ContentBasedOptions(options), renderingParams(renderingParams)
{
}

// Leaves renderingParams value-initialised; the overload above takes existing options together
// with chosen parameters.
_3DRenderingOptions::_3DRenderingOptions(const boost::filesystem::path& outputFolder, const QString& pattern,
                                         const QString& prefix, const Location& location, int gridscan, int firstFrame,
                                         int lastFrame, int frameStride, const ExportedContent& exportedContent,
                                         FormatOptions::Choice choice, bool stack3D, int firstSlice, int lastSlice,
                                         double fps, bool postProcessed)
    : ContentBasedOptions(outputFolder, pattern, prefix, location, gridscan, firstFrame, lastFrame, frameStride,
                          exportedContent, choice, stack3D, firstSlice, lastSlice, fps, postProcessed),
      renderingParams()
{
}

_3DRenderingOptions::_3DRenderingOptions(const _3DRenderingOptions& other) = default;

_3DRenderingOptions::_3DRenderingOptions(_3DRenderingOptions&& other) = default;

_3DRenderingOptions::~_3DRenderingOptions() = default;

// Without this override the copy would be a plain ContentBasedOptions: renderingParams would be
// lost and the engine would not set up its renderer.
std::unique_ptr<BaseOptions> _3DRenderingOptions::clone() const
{
    return std::make_unique<_3DRenderingOptions>(*this);
}

// ---- VolOptions ----

VolOptions::VolOptions(int firstFrame, int lastFrame, int frameStride)
    : BaseOptions(firstFrame, lastFrame, frameStride), includeHolograms(true), recomputeVolumes(false), compress(false)
{
}

VolOptions::VolOptions(const VolOptions& other) = default;

VolOptions::VolOptions(VolOptions&& other) = default;

VolOptions::~VolOptions() = default;

// Keeps the type that makes runExport choose exportVolFrame; a copy reduced to BaseOptions would
// be refused there as neither kind of options.
std::unique_ptr<BaseOptions> VolOptions::clone() const
{
    return std::make_unique<VolOptions>(*this);
}

} // namespace zv::export_core
