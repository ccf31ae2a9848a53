#pragma once

// What the TIFF serializers need of libtiff, also used by code that opens TIFF files on disk
// itself: a seekable byte device over a QByteArray and libtiff handles opened on it or on a
// caller's stream, the sample description of each element type, the page writer and reader, and
// the private tag 65000 that carries the value range {minimum, maximum} of a quantised image.
//
// libtiff is C: nothing is thrown through it. Its errors are logged and kept while the call
// runs; the caller throws after the call has returned. A failed write reports "An error
// occurred while writing to the disk. Make sure you have enough disk space.", a failed read
// libtiff's own text.
//
// A handle and a wrapper are used by one thread at a time.

#include <zvtools/Exception.h>

#include <foundation/DelayProvider.h>

#include <cuda/VectorTypes.h>

#include <QByteArray>

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/positioning.hpp>

#include <tiffio.h>

#include <array>
#include <chrono>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ios>
#include <iosfwd>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace zv::framedata {

/// Frame data that cannot be read.
class CorruptFile : public zv::Exception
{
public:
    explicit CorruptFile(const std::string& message) : zv::Exception(message) {}
    CorruptFile(const CorruptFile& other) = default;
    void raise() const override { throw *this; }
    CorruptFile* clone() const override { return new CorruptFile(*this); }
};

} // namespace zv::framedata

namespace tiffutils {

/// The message of every failed TIFF write.
inline constexpr const char* WRITE_ERROR_MESSAGE =
    "An error occurred while writing to the disk. Make sure you have enough disk space.";

/// Installs libtiff's process-wide error handler (every error logged as "Tiff error" on
/// "FrameStore") and, once per process, the extender that declares tag 65000. libtiff keeps one
/// such handler per process, so this library owns it: every other library that opens TIFF files
/// calls this before it opens one and never sets libtiff handlers of its own. A handler found
/// replaced (some libraries, such as OpenCV's image codecs, set their own) is put back and the
/// replacement logged as an error.
void installTiffHandlers();

/// Tag 65000: two floats {minimum, maximum}.
inline constexpr ttag_t MIN_MAX_TAG = 65000;

/// The largest frame get reads (all pages together, in bytes of T). No real frame comes near
/// it; a larger claim is a hostile or broken file and is refused before anything is allocated.
inline constexpr std::uint64_t MAX_FRAME_BYTES = std::uint64_t(4) << 30;

/// A seekable byte device (in the sense of boost.iostreams) over a QByteArray. Copies share the
/// buffer and each keeps its own position. The buffer never grows past 2^31 - 1 bytes.
class QByteArrayStreamWrapper
{
public:
    using char_type = char;
    using category = boost::iostreams::seekable_device_tag;

    static constexpr std::int64_t MAX_SIZE = 2147483647;

    QByteArrayStreamWrapper();
    explicit QByteArrayStreamWrapper(const QByteArray& bytes);

    /// Copies up to n bytes from the position; returns how many.
    std::streamsize read(char* s, std::streamsize n);
    /// Writes n bytes at the position, growing the buffer (a gap reads as zeros); returns n,
    /// or 0 without writing when the buffer would pass MAX_SIZE.
    std::streamsize write(const char* s, std::streamsize n);
    /// An unknown direction is logged and leaves the position as it is.
    boost::iostreams::stream_offset seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir way);

    std::uint64_t position() const { return m_position; }
    /// The bytes, sharing the buffer until either side changes.
    QByteArray data() const;
    void close() {}

private:
    std::uint64_t m_position = 0;
    std::shared_ptr<QByteArray> m_buffer;
};

/// A libtiff handle on a wrapper, closed when it goes out of scope. libtiff works on its own
/// copy of the wrapper, so the caller's copy sees every byte written.
class TiffHandle
{
public:
    /// Mode "wm". Throws zv::RuntimeError when libtiff refuses.
    static TiffHandle openForWriting(const QByteArrayStreamWrapper& wrapper);
    /// Mode "wm" on a stream, the file starting at the stream's position. libtiff goes back to
    /// complete what it has written and reads its own directories again to link the next one,
    /// so the stream must seek and its buffer read back what has been written (a
    /// std::stringstream, the stream of zv::replaceFile); the bytes are those a wrapper would
    /// get. A failed write, seek or read sets the stream's badbit and fails libtiff's call. The
    /// stream outlives the handle; the caller flushes it after close. Throws zv::LogicError for
    /// a stream that does not seek, zv::RuntimeError when libtiff refuses.
    static TiffHandle openForWriting(std::ostream& stream);
    /// Mode "rm". Throws zv::RuntimeError with libtiff's message when the bytes are not a TIFF.
    static TiffHandle openForReading(const QByteArrayStreamWrapper& wrapper);

    TiffHandle(TiffHandle&& other) noexcept;
    TiffHandle& operator=(TiffHandle&& other) noexcept;
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;
    ~TiffHandle();

    TIFF* get() const;
    /// Writes what is pending and closes; throws zv::RuntimeError when the file cannot be
    /// completed. The handle is closed in any case.
    void close();

private:
    struct State;
    explicit TiffHandle(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

enum class Compression : std::int32_t
{
    None = 0,
    Jpeg = 1 // JPEG quality 98
};

/// Sets SampleFormat, SamplesPerPixel, BitsPerSample and Photometric of T; double fails with
/// zv::LogicError "Unavailable".
template <typename T>
void setTiffSampleFormat(TIFF* tif);

/// Checks that the current directory holds samples of T (a missing tag counts as 1); throws
/// zv::RuntimeError on a mismatch. An 8-bit file whose SampleFormat is not unsigned is read as
/// unsigned char with a warning, once per process.
template <typename T>
void testTiffSampleFormat(TIFF* tif);

template <>
void setTiffSampleFormat<double>(TIFF* tif);
template <>
void testTiffSampleFormat<unsigned char>(TIFF* tif);
template <>
void testTiffSampleFormat<unsigned short>(TIFF* tif);
template <>
void testTiffSampleFormat<unsigned int>(TIFF* tif);
template <>
void testTiffSampleFormat<float>(TIFF* tif);
template <>
void testTiffSampleFormat<float2>(TIFF* tif);
template <>
void testTiffSampleFormat<std::complex<unsigned char>>(TIFF* tif);
template <>
void testTiffSampleFormat<std::complex<unsigned short>>(TIFF* tif);
template <>
void testTiffSampleFormat<double>(TIFF* tif);

/// Writes a 2D image as one new directory, or each plane of a 3D stack as one directory.
/// flip stores the last row first. A libtiff failure ends the write at once (the handle is then
/// unusable) with the write error.
template <typename T, std::size_t N>
struct put
{
    void operator()(TIFF* tif, const T* data, const std::array<int, N>& dims, Compression compression, bool flip) const;
};

/// Reads the current directory (N = 2) or it and every following one (N = 3, all of one size)
/// into a new array (delete[] by the caller). Before allocating, the size the directories claim
/// is checked against the file: a frame larger than MAX_FRAME_BYTES, or larger than the bytes of
/// its strips can hold at the compression's largest ratio, is refused with zv::RuntimeError.
template <typename T, std::size_t N>
struct get
{
    std::tuple<T*, std::array<int, N>> operator()(TIFF* tif, bool flip) const;
};

/// {minimum, maximum} of tag 65000 of the current directory; CorruptFile when it is absent.
std::vector<float> privateQuorbelMinMaxTag(TIFF* tif);
/// Sets tag 65000 of the directory being built to the first two values.
void setPrivateQuorbelMinMaxTag(TIFF* tif, const std::vector<float>& minMax);

/// Runs attempt up to attempts times; after a failure (any std::exception) logs, waits delay
/// and tries again; the last failure is rethrown. An attempt that writes through libtiff must
/// open its own handle: a handle on which libtiff has failed cannot be written again.
void writeWithRetry(const std::function<void()>& attempt, int attempts, std::chrono::milliseconds delay,
                    const zv::DelayProvider& delayProvider);

/// TIFFClose on a handle opened elsewhere (never on a TiffHandle's).
void close(TIFF* tif);
/// TIFFFlush; false when libtiff failed.
bool flush(TIFF* tif);

} // namespace tiffutils
