#pragma once

// The blob encodings of the record database and the rebuilding of locations from their
// columns, shared by every statement group that stores an image, a mask, annotations or a
// location. They know nothing of SQL.
//
// Blobs come from .seg files, which are outside input: every size taken from a blob or a row is
// checked before anything is allocated or copied, and a refused blob raises zv::RuntimeError
// "Corrupt blob: <what was wrong>". The limits are process-wide settings (BlobLimits).
//
// Blob forms: compress/uncompress are Qt's qCompress form (zlib behind the uncompressed length
// as a 4-byte big-endian integer). A fluorescence image is the frame's two extents as
// little-endian 32-bit integers, then its pixel bytes; a mask is its 16-bit labels in memory
// order, without a header (its extents live in the row).

#include <record_store/Definitions.h>

#include <framestore/FrameKinds.h>
#include <memory/ManagedCPUArray.h>

#include <QByteArray>
#include <QImage>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace zv::storage::statement {

/// The largest extents and uncompressed sizes a decoder accepts.
struct BlobLimits
{
    std::int64_t maxExtent = 65536;
    std::int64_t maxUncompressedBytes = std::int64_t(1) << 30;
};

BlobLimits blobLimits();
/// For all threads, from the next decode on.
void setBlobLimits(const BlobLimits& limits);

using FluoFrame = framedata::FluoImage;
using MipFrame = framedata::RIPlane;
using MaskArray = memory::ManagedCPUArray<unsigned short, 2>;

QByteArray compress(const QByteArray& bytes, int level = -1);
/// The exact inverse of compress; "Corrupt blob: ..." for anything compress cannot have written
/// or an uncompressed length above the limit.
QByteArray uncompress(const QByteArray& bytes);

QByteArray encodeFluoImage(const FluoFrame& frame);
QByteArray encodeAnnotations(const Property& annotations);
/// The image blob (a lossless float-array stream) and the annotations blob. std::logic_error
/// "Empty arrays are not supported" for a frame without samples.
std::pair<QByteArray, QByteArray> encodeMip(const MipFrame& frame);
/// The array's stream: dimensions (columns, rows, 1, 1); precision 0 is lossless.
QByteArray compressFloatArray(const memory::ConstArray<float, 2>& array, int precision);
/// The labels of a mask array of shape (height, width).
QByteArray encodeMask(const memory::ConstArray<unsigned short, 2>& mask);

FluoFrame decodeFluoImage(const QByteArray& image, const QByteArray& annotations);
FluoAnnotations decodeFluoAnnotations(const QByteArray& annotations);
/// The samples and their shape (rows, columns).
std::pair<std::unique_ptr<float[]>, std::array<std::size_t, 2>> decompressFloatArray(const QByteArray& bytes);
MipFrame decodeMip(const QByteArray& image, const QByteArray& annotations);
/// The preview picture (PNG) and the MIP's annotations; "Corrupt blob: ..." when the picture
/// does not decode.
std::pair<QImage, annotations::Annotations> decodeMipPreview(const QByteArray& preview, const QByteArray& annotations);
annotations::RIPlane decodeRIPlane(const QByteArray& annotations);
/// A mask of shape (height, width). std::logic_error "Empty arrays are not supported" for a zero
/// extent; zv::LogicError "Incompatible size <n> for provided h x w = <h>x<w>" when the blob does
/// not hold height x width labels.
std::shared_ptr<MaskArray> decodeMask(const void* data, int size, std::int64_t width, std::int64_t height);

/// The location of a row: an unnamed well, the centre offset (x, y, 0) in metres and the number.
LocationInfo locationInfoFromColumns(std::int64_t locationId, int wellColumn, int wellRow, double offsetX,
                                     double offsetY, int numberWithinWell);

} // namespace zv::storage::statement
