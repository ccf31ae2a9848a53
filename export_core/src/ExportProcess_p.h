#pragma once

// The engine of one export process: for now the frame writers that turn one frame's data into
// files (raw, TIFF, PNG), the quantisation of refractive indices to 8 and 16 bits and the
// fluorescence mix. They read the engine's writer state and report failures by throwing.
//
// The writers run on the thread that delivers the frame data, one frame at a time; they only
// read the writer state, which does not change while frames are written.
//
// Every file is kept: its bytes go to a temporary file in the target folder that is renamed into
// place once complete, so a failed or killed writer leaves any earlier file under that name whole.
// A refused file is thrown as std::runtime_error "Could not open file: <path>".

#include "export_core/ExportOptions.h"

#include <definitions/fluo/FluoChannel.h>
#include <framestore/FrameKinds.h>
#include <properties/RIType.h>

#include <boost/filesystem/path.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace zv::export_core {

/// What the writers read of the engine.
struct WriterState
{
    /// The path of a file (frame index, centre-based slice number; 0 for an image and for a file
    /// of several slices), with its parent folder created. Announces the file as it goes.
    using OutputPathFor = std::function<boost::filesystem::path(const ContentBasedOptions&, std::size_t, int)>;
    /// A centre-based slice number as a 0-based slice index.
    using SliceIndex = std::function<int(int)>;

    /// The options the writers follow: the export's own, or those of a movie's frames.
    const ContentBasedOptions* effectiveOptions = nullptr;
    /// The refractive-index range that 8 and 16 bits span.
    RIType riMin;
    RIType riMax;
    OutputPathFor outputPathFor;
    SliceIndex sliceIndex;
};

class Process_P
{
public:
    explicit Process_P(WriterState writer);
    Process_P(const Process_P&) = delete;
    Process_P& operator=(const Process_P&) = delete;
    ~Process_P();

    const ContentBasedOptions& effectiveOptions() const;

    /// One file of the image (rows x columns): uint8_t grey, uint32_t colour (bytes red, green,
    /// blue, alpha). Ignores the slice range and the stack flag.
    template <typename T>
    void writeImage(const T* data, std::size_t frameIndex, int rows, int columns);
    /// The options' slice range of the volume (slices x rows x columns): float refractive index,
    /// uint32_t colour; one file per slice in ascending order, or one for the range. A range
    /// that leaves the volume is refused before anything is read; a reversed range writes
    /// nothing. A failure stops at its slice: the files of earlier slices stay.
    template <typename T>
    void writeVolume(const T* data, std::size_t frameIndex, int slices, int rows, int columns);

    /// The count elements as they lie in memory, without header.
    template <typename T>
    void writeRaw(const T* data, std::size_t frameIndex, std::size_t count, int slice);
    /// One page (N = 2: rows, columns) or a stack (N = 3: slices, rows, columns); the first row
    /// of a page is the last row of its slice.
    template <typename T, std::size_t N>
    void writeTiff(const T* data, std::size_t frameIndex, const std::array<int, N>& size, int slice);
    /// An 8-bit grey PNG (palette of 256 opaque greys).
    void writePng(const std::uint8_t* data, std::size_t frameIndex, int rows, int columns, int slice);
    /// An RGBA PNG.
    void writePng(const std::uint32_t* data, std::size_t frameIndex, int rows, int columns, int slice);
    /// The grey PNG of the slice quantised to 8 bits.
    void writePng(const float* data, std::size_t frameIndex, int rows, int columns, int slice);

    /// riMin gives 0 and riMax 255 (65535), linearly between them in single precision,
    /// truncated; values outside are clamped; NaN, and an empty or reversed range, give 0.
    void quantize8(const float* in, std::uint8_t* out, std::size_t count) const;
    void quantize16(const float* in, std::uint16_t* out, std::size_t count) const;

    /// Up to three channel images of equal extents become the red, green and blue bytes of one
    /// opaque colour image, in ascending channel order, written as a colour image.
    void composeFluoMix(const FluoImagesMap& images, std::size_t frameIndex);

    WriterState writer;

private:
    boost::filesystem::path outputPath(std::size_t frameIndex, int slice) const;
    /// The 8-bit (Tiff8) or 16-bit (Tiff16) TIFF of the refractive indices.
    template <std::size_t N>
    void writeQuantisedTiff(const float* data, std::size_t frameIndex, const std::array<int, N>& size, int slice);
};

} // namespace zv::export_core
