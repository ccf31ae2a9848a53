#pragma once

// The options of one export: which frames, which content of which location, which format, and
// where and under which names the files go. Plain polymorphic values; an export process works
// on its own clone. An object is used by one thread at a time; filenameFor keeps no state.

#include "export_core/ExportFormats.h"

#include <definitions/stage/Location.h>
#include <framestore/FrameKinds.h>
#include <rendering/RenderingParams.h>

#include <boost/filesystem/path.hpp>

#include <QString>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zv::export_core {

/// The location of a file with one location only: it gives no location text.
const Location& defaultLocation();

/// The frame range alone: what an export walks, and what a probe of an acquisition needs.
struct BaseOptions
{
    /// All 0.
    BaseOptions();
    /// Note the order: first frame, last frame, stride.
    BaseOptions(int firstFrame, int lastFrame, int frameStride);
    BaseOptions(const BaseOptions& other);
    virtual ~BaseOptions();

    /// A heap copy of the most derived class.
    virtual std::unique_ptr<BaseOptions> clone() const;

    /// Step between exported frames; valid from 1.
    int frameStride;
    /// 0-based index into the acquisition's frames ordered by time.
    int firstFrame;
    /// Inclusive; a negative value means up to the last frame (the export process replaces it).
    int lastFrame;
};

/// An image export of one content of one location.
struct ContentBasedOptions : public BaseOptions
{
    /// Converts choice to format; a choice outside the enumeration is logged and thrown as
    /// zv::LogicError "Format not converted", and no object results. The pattern comes before
    /// the prefix.
    ContentBasedOptions(const boost::filesystem::path& outputFolder, const QString& pattern, const QString& prefix,
                        const Location& location, int gridscan, int firstFrame, int lastFrame, int frameStride,
                        const ExportedContent& exportedContent, FormatOptions::Choice choice, bool stack3D,
                        int firstSlice, int lastSlice, double fps, bool postProcessed);
    ContentBasedOptions(const ContentBasedOptions& other);
    ContentBasedOptions(ContentBasedOptions&& other);
    ~ContentBasedOptions() override;

    std::unique_ptr<BaseOptions> clone() const override;

    /// Digits of frame numbers in file names: always 4.
    std::size_t frameDigits() const;

    /// The path of frame frameIndex (0-based), slice (centre-based) taken at frameTime: the
    /// pattern with its keywords replaced, below outputFolder, lexically normalised. Creates no
    /// folder, touches no file, never fails. Texts taken from the acquisition (the well name)
    /// cannot add or leave folder levels: their "/", "\", NUL and ".." become "_".
    boost::filesystem::path filenameFor(std::size_t frameIndex, int slice,
                                        std::chrono::duration<double> frameTime) const;

    ExportedContent exportedContent;
    Format format;
    /// Root of every file name.
    boost::filesystem::path outputFolder;
    /// Replaces "{Prefix}".
    QString prefix;
    /// File name with the keywords "{Prefix}", "{Content}", "{Location}", "{Gridscan}",
    /// "{FrameNumber}", "{FrameTime}", "{Slice}" and the extension; "/" makes folders.
    QString pattern;
    Location location;
    /// 0-based grid position within the location; -1 when the location is no grid position.
    int gridscan;
    /// Centre-based (0 the middle slice), inclusive.
    int firstSlice;
    int lastSlice;
    /// One stack file per frame instead of one file per slice.
    bool stack3D;
    /// Frames per second of a movie.
    double fps;
    bool postProcessed;

private:
    /// "RI", the channel's display name, "Stained", ...; empty for a type without text.
    std::string content() const;
};

/// A 3D-rendering export (contents Staining3DRendering and RI3DRendering).
struct _3DRenderingOptions : public ContentBasedOptions
{
    _3DRenderingOptions(const ContentBasedOptions& options, const Rendering::RenderingParams& renderingParams);
    /// The content form: renderingParams stays all zero for the caller to set.
    _3DRenderingOptions(const boost::filesystem::path& outputFolder, const QString& pattern, const QString& prefix,
                        const Location& location, int gridscan, int firstFrame, int lastFrame, int frameStride,
                        const ExportedContent& exportedContent, FormatOptions::Choice choice, bool stack3D,
                        int firstSlice, int lastSlice, double fps, bool postProcessed);
    _3DRenderingOptions(const _3DRenderingOptions& other);
    _3DRenderingOptions(_3DRenderingOptions&& other);
    ~_3DRenderingOptions() override;

    std::unique_ptr<BaseOptions> clone() const override;

    Rendering::RenderingParams renderingParams;
};

/// A copy of frames into a new .vol archive.
struct VolOptions : public BaseOptions
{
    /// Computes a refractive-index volume from a frame's first stored raw data item.
    using VolumeFromRawData = std::function<framedata::RIVol(const framedata::HoloStack&)>;

    /// Holograms included, volumes copied, not compressed, no volume computer.
    VolOptions(int firstFrame, int lastFrame, int frameStride);
    VolOptions(const VolOptions& other);
    VolOptions(VolOptions&& other);
    ~VolOptions() override;

    std::unique_ptr<BaseOptions> clone() const override;

    /// The .vol file to write.
    boost::filesystem::path outputFile;
    /// Copy each frame's stored raw data (the holograms) too.
    bool includeHolograms;
    /// Compute the volumes with volumeFromRawData instead of copying the stored ones.
    bool recomputeVolumes;
    /// Store the volumes with the archive's compressed code.
    bool compress;
    /// Used for frames without a volume, and for all when recomputeVolumes is set.
    VolumeFromRawData volumeFromRawData;
};

} // namespace zv::export_core
