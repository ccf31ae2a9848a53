/*
 * Turns images, masks and annotations into the blobs of the record store and back. Apart from
 * float samples and PNG previews, a blob is what qCompress writes: a 4-byte length, then a zlib
 * stream. On decoding, announced lengths and extents are compared with two adjustable,
 * process-wide limits before buffers are sized by them, and damaged data ends in corrupt(), which
 * raises. Arguments that do not fit raise logic errors instead. An encoder and its decoder share
 * one layout, so a change to either needs the matching change in the other.
 */
#include "sqlite3/statement/Utils.h"

#include "record_store/detail/RaiseError.h"

#include <logging/Logger.h>
#include <memory/UnmanagedArray.h>
#include <memory/UnmanagedConstArray.h>
#include <storage/utils/FloatArrayCompression.h>
#include <storage/utils/ImageConversions.h>
#include <zvtools/JsonSerializer.h>

#include <QString>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace zv::storage::statement {

namespace {

// Atomic, so the limits can be changed while another thread decodes. They are stored and loaded
// one by one, so a reader may briefly see one new and one old value; relaxed order is enough
// because no check combines the two.
std::atomic<std::int64_t> g_maxExtent{BlobLimits{}.maxExtent};
std::atomic<std::int64_t> g_maxUncompressedBytes{BlobLimits{}.maxUncompressedBytes};

// Being noreturn, it lets the checks below go on without a return after the call.
[[noreturn]] void corrupt(std::string_view source, int line, const std::string& what)
{
    detail::raiseRuntimeError(source, line, "Corrupt blob: " + what);
}

// Little-endian on every platform, gathered from the highest byte down: 2C 01 00 00 gives 1 after
// the third round and 1 * 256 + 44 = 300 after the fourth. The cast to unsigned char keeps a byte
// of 0x80 or more from spreading its sign over the bits already gathered.
std::int32_t readInt32(const char* bytes)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return static_cast<std::int32_t>(value);
}

// The inverse of readInt32: 300 becomes 2C 01 00 00. The shifts work on an unsigned copy, so
// negative values keep their bit pattern.
void writeInt32(char* bytes, std::int32_t value)
{
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((bits >> (8 * i)) & 0xff);
}

/// Both extents within 1 ... maxExtent, and their product; what names the blob in messages.
std::int64_t checkedExtents(std::int64_t first, std::int64_t second, const char* what)
{
    // Loaded once, so that the check and its message speak of the same limit.
    const std::int64_t limit = g_maxExtent.load(std::memory_order_relaxed);
    if (first <= 0 || second <= 0 || first > limit || second > limit)
        corrupt(ZV_HERE, std::string(what) + " extents " + std::to_string(first) + " x " + std::to_string(second)
                             + " outside 1 to " + std::to_string(limit));
    // The limit is adjustable, so two accepted extents could still exceed 64 bits when multiplied.
    std::int64_t product = 0;
    if (__builtin_mul_overflow(first, second, &product))
        corrupt(ZV_HERE, std::string(what) + " extents overflow");
    return product;
}

/// The uncompressed length that compressed data announces, within the limit.
std::uint32_t announcedLength(const char* data, qsizetype size)
{
    if (size < 4)
        corrupt(ZV_HERE, "compressed data shorter than its 4-byte length");
    // qCompress writes the highest byte first, the opposite of the image header that readInt32
    // reads: 00 01 00 00 means 65,536 here.
    const auto* head = reinterpret_cast<const unsigned char*>(data);
    const std::uint32_t expected = (std::uint32_t(head[0]) << 24) | (std::uint32_t(head[1]) << 16)
                                   | (std::uint32_t(head[2]) << 8) | std::uint32_t(head[3]);
    if (static_cast<std::int64_t>(expected) > g_maxUncompressedBytes.load(std::memory_order_relaxed))
        corrupt(ZV_HERE, "uncompressed length " + std::to_string(expected) + " above the limit of "
                             + std::to_string(g_maxUncompressedBytes.load()) + " bytes");
    return expected;
}

/// Inflates compressed data (after its length) into destination, which holds expected bytes.
/// zlib writes at most that many: a stream that holds more, or less, is refused.
void inflateInto(const char* data, qsizetype size, char* destination, std::uint32_t expected)
{
    // Goes in as the room in destination and comes back as the bytes written. A stream that is too
    // long fails with Z_BUF_ERROR, while a complete but shorter one succeeds with a smaller count,
    // so both values are tested.
    uLongf written = expected;
    const int status = ::uncompress(reinterpret_cast<Bytef*>(destination), &written,
                                    reinterpret_cast<const Bytef*>(data) + 4, static_cast<uLong>(size - 4));
    if (status != Z_OK || written != expected)
        corrupt(ZV_HERE, "compressed data does not hold the announced " + std::to_string(expected) + " bytes");
}

// Undoes encodeAnnotations and builds the wanted record type from the property group in the JSON.
template <class Record>
Record decodeGroup(const QByteArray& annotations)
{
    // The text goes through UTF-8 both ways, as it was written.
    const QByteArray text = QString::fromUtf8(uncompress(annotations)).toUtf8();
    const JsonSerializer serializer(text);
    const auto group = std::dynamic_pointer_cast<GroupProperty>(serializer.deserialize());
    if (!group)
        corrupt(ZV_HERE, "annotations are not a property group");
    return Record(*group);
}

} // namespace

BlobLimits blobLimits()
{
    return {g_maxExtent.load(std::memory_order_relaxed), g_maxUncompressedBytes.load(std::memory_order_relaxed)};
}

// Takes effect for checks made from now on. Decoding consults the limits; the encoders do not.
void setBlobLimits(const BlobLimits& limits)
{
    g_maxExtent.store(limits.maxExtent, std::memory_order_relaxed);
    g_maxUncompressedBytes.store(limits.maxUncompressedBytes, std::memory_order_relaxed);
}

QByteArray compress(const QByteArray& bytes, int level)
{
    return qCompress(bytes, level);
}

QByteArray uncompress(const QByteArray& bytes)
{
    const std::uint32_t expected = announcedLength(bytes.constData(), bytes.size());
    // qCompress stores empty input as four zero bytes with no stream behind them, so there is
    // nothing to inflate.
    if (expected == 0)
        return {};
    // The output grows with what the stream really holds, up to the announced length: a short
    // blob that announces a large length costs no large allocation before it is refused.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        corrupt(ZV_HERE, "compressed data cannot be read");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData())) + 4;
    stream.avail_in = static_cast<uInt>(bytes.size() - 4);
    constexpr qsizetype FIRST_CAPACITY = 1 << 16;
    QByteArray result;
    // Starts at 64 KiB or four times the input, whichever is larger, but never above the announced
    // length. A blob of 1,000 bytes announcing 1,000,000 starts at 65,536 and, if the stream goes
    // on, doubles to 524,288 before the last round is capped at 1,000,000.
    qsizetype capacity = std::min<qsizetype>(expected, std::max<qsizetype>(FIRST_CAPACITY, 4 * bytes.size()));
    qsizetype produced = 0;
    int status = Z_OK;
    for (;;) {
        // Resizing keeps the bytes inflated so far but may move the buffer, so next_out is worked
        // out anew in each round.
        result.resize(capacity);
        stream.next_out = reinterpret_cast<Bytef*>(result.data()) + produced;
        stream.avail_out = static_cast<uInt>(capacity - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = capacity - static_cast<qsizetype>(stream.avail_out);
        // Z_BUF_ERROR only says that no progress was possible with the present room, so it does
        // not count as damage yet; the next test decides whether more room can help.
        if (status == Z_STREAM_END || (status != Z_OK && status != Z_BUF_ERROR))
            break;
        if (stream.avail_out > 0 || capacity == static_cast<qsizetype>(expected))
            break; // the input ended first, or the stream holds more than announced
        capacity = std::min<qsizetype>(expected, 2 * capacity);
    }
    // Released before the check, because corrupt() throws and would leave zlib's state allocated.
    inflateEnd(&stream);
    // Z_STREAM_END is required besides the length: it shows that the stream is complete and that
    // zlib's checksum matched.
    if (status != Z_STREAM_END || produced != static_cast<qsizetype>(expected))
        corrupt(ZV_HERE, "compressed data does not hold the announced " + std::to_string(expected) + " bytes");
    result.resize(produced);
    return result;
}

// The content is both extents as little-endian 32-bit numbers, followed by one byte per pixel: 300
// x 200 pixels give 60,008 bytes before compression. The product is formed in 64 bits so that
// large int extents do not overflow.
QByteArray encodeFluoImage(const FluoFrame& frame)
{
    const auto& dims = frame.dims();
    const std::int64_t pixels = std::int64_t(dims[0]) * std::int64_t(dims[1]);
    QByteArray buffer(static_cast<qsizetype>(pixels + 8), Qt::Uninitialized);
    writeInt32(buffer.data(), dims[0]);
    writeInt32(buffer.data() + 4, dims[1]);
    if (pixels > 0)
        std::memcpy(buffer.data() + 8, frame.data(), static_cast<std::size_t>(pixels));
    return compress(buffer);
}

// Writes the record as JSON and compresses it; decodeGroup reads it back.
QByteArray encodeAnnotations(const Property& annotations)
{
    JsonSerializer serializer;
    serializer.serialize(annotations);
    return compress(serializer.toByteArray());
}

std::pair<QByteArray, QByteArray> encodeMip(const MipFrame& frame)
{
    const auto& dims = frame.dims();
    // An empty frame is a mistake of the caller, not a damaged blob, hence a logic_error.
    if (dims[0] <= 0 || dims[1] <= 0 || !frame.data())
        throw std::logic_error("Empty arrays are not supported");
    const memory::UnmanagedConstArray<float, 2> samples({std::size_t(dims[0]), std::size_t(dims[1])}, frame.data());
    return {compressFloatArray(samples, 0), encodeAnnotations(frame.annotations())};
}

QByteArray compressFloatArray(const memory::ConstArray<float, 2>& array, int precision)
{
    // Samples that do not compress (noise, NaN patterns) come out longer than they went in:
    // fpzip spends up to a few bits of model per value above the value's own 32. Half as much
    // again and a margin hold any stream; the buffer is cut to the stream's length.
    QByteArray buffer(static_cast<qsizetype>(6 * array.count() + 1024), Qt::Uninitialized);
    memory::UnmanagedArray<unsigned char, 1> output({std::size_t(buffer.size())},
                                                    reinterpret_cast<unsigned char*>(buffer.data()));
    const auto& shape = array.shape();
    // The extents are handed over in reverse: an array of shape {2, 3} is written as {3, 2, 1, 1}.
    // decompressFloatArray turns them round again, so both places have to keep the same order.
    const std::size_t length = storage::compressArray(array.data(), {shape[1], shape[0], 1, 1}, output, precision);
    buffer.truncate(static_cast<qsizetype>(length));
    return buffer;
}

// fromRawData wraps the labels without copying them, which works because compress is done with
// them before this returns. The blob holds no extents, so decodeMask has to be given width and
// height.
QByteArray encodeMask(const memory::ConstArray<unsigned short, 2>& mask)
{
    return compress(QByteArray::fromRawData(reinterpret_cast<const char*>(mask.data()),
                                            static_cast<qsizetype>(mask.count() * sizeof(unsigned short))));
}

FluoFrame decodeFluoImage(const QByteArray& image, const QByteArray& annotations)
{
    const QByteArray bytes = uncompress(image);
    if (bytes.size() < 8)
        corrupt(ZV_HERE, "fluorescence image of " + std::to_string(bytes.size()) + " bytes, shorter than its header");
    const std::int32_t first = readInt32(bytes.constData());
    const std::int32_t second = readInt32(bytes.constData() + 4);
    const std::int64_t pixels = checkedExtents(first, second, "fluorescence image");
    // Only a shortage is refused, since the copy below would read past the end; surplus bytes
    // after the pixels are ignored.
    if (bytes.size() - 8 < pixels)
        corrupt(ZV_HERE, "fluorescence image of " + std::to_string(first) + " x " + std::to_string(second)
                             + " holds only " + std::to_string(bytes.size() - 8) + " pixel bytes");
    // Left uninitialised because the copy fills every byte.
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(static_cast<std::size_t>(pixels));
    std::memcpy(buffer.get(), bytes.constData() + 8, static_cast<std::size_t>(pixels));
    return FluoFrame({first, second}, std::move(buffer), decodeFluoAnnotations(annotations));
}

FluoAnnotations decodeFluoAnnotations(const QByteArray& annotations)
{
    return decodeGroup<FluoAnnotations>(annotations);
}

annotations::RIPlane decodeRIPlane(const QByteArray& annotations)
{
    return decodeGroup<annotations::RIPlane>(annotations);
}

std::pair<std::unique_ptr<float[]>, std::array<std::size_t, 2>> decompressFloatArray(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        corrupt(ZV_HERE, "float array without bytes");
    const memory::UnmanagedConstArray<unsigned char, 1> input(
        {std::size_t(bytes.size())}, reinterpret_cast<const unsigned char*>(bytes.constData()));
    // The dimensions come from the compressed data itself, so no sample memory is allocated until
    // they have passed the checks below.
    const storage::ArrayDimensions dims = storage::compressedDimensions(input);
    if (dims[2] != 1 || dims[3] != 1)
        corrupt(ZV_HERE, "float array of " + std::to_string(dims[0]) + " x " + std::to_string(dims[1]) + " x "
                             + std::to_string(dims[2]) + " x " + std::to_string(dims[3]) + " is not an image");
    const std::int64_t count =
        checkedExtents(static_cast<std::int64_t>(dims[1]), static_cast<std::int64_t>(dims[0]), "float array");
    // Extents that pass one by one can still ask for too much together: at 4 bytes a value, 20,000
    // x 20,000 needs 1.6 billion bytes.
    if (count * std::int64_t(sizeof(float)) > g_maxUncompressedBytes.load(std::memory_order_relaxed))
        corrupt(ZV_HERE, "float array of " + std::to_string(count) + " values above the limit of "
                             + std::to_string(g_maxUncompressedBytes.load()) + " bytes");
    // Turns the stored order back into that of the array: stored dimensions 3 and 2 give the shape
    // {2, 3}. The call below swaps them once more for the codec.
    const std::array<std::size_t, 2> shape{dims[1], dims[0]};
    auto samples = std::make_unique<float[]>(static_cast<std::size_t>(count));
    storage::decompressArray(input, samples.get(), {shape[1], shape[0], 1, 1});
    return {std::move(samples), shape};
}

MipFrame decodeMip(const QByteArray& image, const QByteArray& annotations)
{
    auto [samples, shape] = decompressFloatArray(image);
    return MipFrame({static_cast<int>(shape[0]), static_cast<int>(shape[1])}, std::move(samples),
                    decodeRIPlane(annotations));
}

std::pair<QImage, annotations::Annotations> decodeMipPreview(const QByteArray& preview, const QByteArray& annotations)
{
    // The preview is plain PNG data without the length prefix, so it does not pass through
    // uncompress; the annotations do.
    QImage picture = storage::toQImage(preview, storage::ExportImageFormat::PNG);
    if (picture.isNull())
        corrupt(ZV_HERE, "MIP preview of " + std::to_string(preview.size()) + " bytes is no PNG picture");
    const annotations::RIPlane plane = decodeRIPlane(annotations);
    // A copy under the base class keeps every child of the plane: the readers of the preview take
    // its refractive-index range and voxel size from it.
    annotations::Annotations record(plane);
    return {std::move(picture), std::move(record)};
}

// Takes a raw pointer and size, the form in which columnBlob hands out a blob, so the compressed
// bytes need no copy. They must stay valid until this returns.
std::shared_ptr<MaskArray> decodeMask(const void* data, int size, std::int64_t width, std::int64_t height)
{
    // A null pointer with size 0 passes here and is refused by announcedLength as too short.
    if (size < 0 || (size > 0 && !data))
        corrupt(ZV_HERE, "mask of " + std::to_string(size) + " bytes without data");
    const auto* bytes = static_cast<const char*>(data);
    const std::uint32_t expected = announcedLength(bytes, size);
    // Tested before checkedExtents, which would report a zero extent given by the caller as a
    // corrupt blob.
    if (width == 0 || height == 0)
        throw std::logic_error("Empty arrays are not supported");
    const std::int64_t count = checkedExtents(height, width, "mask");
    // A label takes two bytes, so 200 x 300 needs an announced length of 120,000. This equality
    // also protects the array: inflateInto may write up to expected bytes, and they have to fit
    // exactly.
    if (count * 2 != static_cast<std::int64_t>(expected))
        detail::raiseLogicError(ZV_HERE, "Incompatible size " + std::to_string(expected) + " for provided h x w = "
                                             + std::to_string(height) + "x" + std::to_string(width));
    // The labels are inflated straight into the array: no copy of a whole mask on the way.
    auto mask = std::make_shared<MaskArray>(
        MaskArray::Shape{static_cast<std::size_t>(height), static_cast<std::size_t>(width)});
    inflateInto(bytes, size, reinterpret_cast<char*>(mask->data()), expected);
    return mask;
}

// The columns hold neither a depth nor a name, so the z distance is 0.0, the well's text is empty
// and the two labels are fixed.
LocationInfo locationInfoFromColumns(std::int64_t locationId, int wellColumn, int wellRow, double offsetX,
                                     double offsetY, int numberWithinWell)
{
    const Location location(WellAddress(wellColumn, wellRow, ""),
                            Position(Distance(offsetX), Distance(offsetY), Distance(0.0)), numberWithinWell, "location",
                            "Location");
    return LocationInfo(LocationId(locationId), location);
}

} // namespace zv::storage::statement
