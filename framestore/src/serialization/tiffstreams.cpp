// The TIFF handles on memory and on streams: the byte-array wrapper, the stream device under
// libtiff's client procedures, and the handle that owns one.

#include "framestore/serialization/tiffutils.h"

#include "tiffErrors.h"

#include "framestore/LogAndThrow.h"

#include <logging/Logger.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <ostream>
#include <utility>

namespace tiffutils {

using detail::clearLastError;
using detail::failRead;
using detail::failWrite;
using detail::recordError;
using detail::takeLastError;

namespace {

using zv::framedata::logAndThrow;

/// libtiff's file on a caller's stream, from the stream's position at the opening on. libtiff's
/// position is kept here and given to the stream's buffer only when bytes move; the buffer's put
/// position is trusted from one write to the next, never after a read, since a buffer may keep
/// its get position apart (std::stringbuf does). No exception leaves: libtiff is C, so a
/// failure of the stream, thrown or not, sets its badbit and fails the call.
class StreamDevice
{
public:
    // The stream's current position becomes byte 0 of the file, and the put position already
    // stands there. Without a buffer, or when tellp fails, m_base stays -1 and the device counts
    // as not seekable.
    explicit StreamDevice(std::ostream& stream) : m_stream(stream), m_buffer(stream.rdbuf())
    {
        const std::streamoff start = m_buffer ? std::streamoff(stream.tellp()) : -1;
        if (start >= 0) {
            m_base = start;
            m_placed = 0;
        }
    }

    bool seekable() const { return m_base >= 0; }

    // Reads from m_position, which advances by the bytes obtained. A stream that has already
    // failed gives 0 without being touched.
    std::streamsize read(char* s, std::streamsize n)
    {
        if (n <= 0 || !m_stream)
            return 0;
        try {
            // Forgetting the placed position forces a real seek, because the last write may have
            // moved only the put position.
            m_placed.reset();
            if (!place(m_position))
                return 0;
            const std::streamsize got = std::max<std::streamsize>(m_buffer->sgetn(s, n), 0);
            m_placed.reset();
            // With m_end at 100, a read of 20 from 90 that gets 10 is a normal end of file; one
            // that gets 4 stops at 94 and fails the stream.
            m_position += static_cast<std::uint64_t>(got);
            // Bytes written that do not come back are a failure of the stream.
            if (got < n && m_position < m_end)
                fail();
            return got;
        } catch (...) {
            fail();
            return 0;
        }
    }

    // Writes everything or reports 0. A position beyond m_end is first reached with zeros: with
    // m_end at 101 and the position at 104, three zeros go in before the data.
    std::streamsize write(const char* s, std::streamsize n)
    {
        if (n <= 0 || !m_stream)
            return 0;
        try {
            // libtiff aligns what it writes past the end on words; the gap holds zeros.
            static constexpr std::array<char, 64> zeros{};
            while (m_end < m_position) {
                const auto count =
                    static_cast<std::streamsize>(std::min<std::uint64_t>(zeros.size(), m_position - m_end));
                if (!place(m_end) || !put(zeros.data(), count))
                    return 0;
            }
            if (!place(m_position))
                return 0;
            const bool whole = put(s, n);
            // Taken from what the buffer accepted, so the position stays true after a short write
            // too.
            m_position = *m_placed;
            return whole ? n : 0;
        } catch (...) {
            fail();
            return 0;
        }
    }

    // Moves only the kept position, which may pass the end; the next write fills the gap. A
    // refused seek gives -1 and leaves the position as it was.
    boost::iostreams::stream_offset seek(boost::iostreams::stream_offset offset, std::ios_base::seekdir way)
    {
        std::int64_t base = 0;
        if (way == std::ios_base::cur)
            base = static_cast<std::int64_t>(m_position);
        else if (way == std::ios_base::end)
            base = static_cast<std::int64_t>(m_end);
        // base is never negative, so the subtraction cannot overflow, and the sum is formed only
        // once it is known to fit.
        if (offset > INT64_MAX - base || base + offset < 0)
            return -1;
        const std::int64_t target = base + offset;
        m_position = static_cast<std::uint64_t>(target);
        return target;
    }

    // Counts what was written through this device; bytes the stream already held after the start
    // are not included.
    std::uint64_t size() const { return m_end; }

private:
    /// The buffer's put (and get) position at the file's position.
    bool place(std::uint64_t position)
    {
        // Consecutive writes end here, without a seek for each piece.
        if (m_placed == position)
            return true;
        // Cleared before the seek, so that a seek that fails or throws leaves the position unknown
        // rather than wrong.
        m_placed.reset();
        const std::streampos target(static_cast<std::streamoff>(static_cast<std::uint64_t>(m_base) + position));
        if (m_buffer->pubseekpos(target, std::ios_base::in | std::ios_base::out) != target)
            return fail();
        m_placed = position;
        return true;
    }

    /// n bytes at the placed position, which moves past them.
    bool put(const char* s, std::streamsize n)
    {
        // Needs a successful place() first, as m_placed is read without a check.
        const std::streamsize written = std::max<std::streamsize>(m_buffer->sputn(s, n), 0);
        m_placed = *m_placed + static_cast<std::uint64_t>(written);
        // Rewriting earlier bytes must not shrink the file, hence the maximum.
        m_end = std::max(m_end, *m_placed);
        return written == n || fail();
    }

    // Gives false in every case, so callers can return its result directly.
    bool fail()
    {
        try {
            m_stream.setstate(std::ios_base::badbit);
        } catch (...) {
            // The stream throws on failures: the bit is set all the same.
        }
        return false;
    }

    std::ostream& m_stream;
    std::streambuf* m_buffer;
    // Stream position of the file's byte 0; the positions below are relative to it.
    std::int64_t m_base = -1;
    std::uint64_t m_position = 0;
    std::uint64_t m_end = 0;
    // Where the buffer's put position is known to stand; empty when a seek is needed.
    std::optional<std::uint64_t> m_placed;
};

// Client procedures of a handle on a wrapper or a stream; the client data is the handle's state.
struct ClientState
{
    QByteArrayStreamWrapper wrapper;
    // When set, the client procedures use it and leave the wrapper alone.
    std::optional<StreamDevice> stream;
    // Null until the opening succeeds and again after close().
    TIFF* tif = nullptr;
    bool writing = false;
    std::string error; // first error libtiff reported on this handle
};

tmsize_t readProc(thandle_t client, void* buffer, tmsize_t size)
{
    auto* state = static_cast<ClientState*>(client);
    if (state->stream)
        return state->stream->read(static_cast<char*>(buffer), size);
    return state->wrapper.read(static_cast<char*>(buffer), size);
}

// A handle opened for reading refuses to write, whatever lies under it.
tmsize_t writeProc(thandle_t client, void* buffer, tmsize_t size)
{
    auto* state = static_cast<ClientState*>(client);
    if (!state->writing)
        return 0;
    if (state->stream)
        return state->stream->write(static_cast<const char*>(buffer), size);
    return state->wrapper.write(static_cast<const char*>(buffer), size);
}

toff_t seekProc(thandle_t client, toff_t offset, int whence)
{
    auto* state = static_cast<ClientState*>(client);
    std::ios_base::seekdir way = std::ios_base::beg;
    if (whence == SEEK_CUR)
        way = std::ios_base::cur;
    else if (whence == SEEK_END)
        way = std::ios_base::end;
    else if (offset > static_cast<toff_t>(INT64_MAX))
        return static_cast<toff_t>(-1);
    // Relative offsets arrive unsigned: a step of -8 comes as 2^64 - 8 and turns back into -8
    // here. Absolute ones too large for the signed type have been refused above.
    const auto signedOffset = static_cast<std::int64_t>(offset);
    if (state->stream)
        return static_cast<toff_t>(state->stream->seek(signedOffset, way));
    return static_cast<toff_t>(state->wrapper.seek(signedOffset, way));
}

// There is nothing to release: the state owns the wrapper, and the caller's stream stays open.
int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t client)
{
    auto* state = static_cast<ClientState*>(client);
    if (state->stream)
        return static_cast<toff_t>(state->stream->size());
    return static_cast<toff_t>(state->wrapper.data().size());
}

// Answering 0 says that the file cannot be mapped, so libtiff reads through readProc.
int mapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

// Keeps the first message for the handle, while recordError keeps the latest for the thread. The
// result 1 tells libtiff that the error is handled, so the process-wide handler does not record it
// again.
int handleErrorHandler(TIFF*, void* userData, const char* module, const char* format, va_list args)
{
    std::string text = recordError(module, format, args);
    auto* state = static_cast<ClientState*>(userData);
    if (state->error.empty())
        state->error = std::move(text);
    return 1;
}

} // namespace

// ---------------------------------------------------------------------------------------------

QByteArrayStreamWrapper::QByteArrayStreamWrapper() : m_buffer(std::make_shared<QByteArray>()) {}

// QByteArray shares its storage until one side changes it, so writing here leaves the caller's
// array as it was.
QByteArrayStreamWrapper::QByteArrayStreamWrapper(const QByteArray& bytes)
    : m_buffer(std::make_shared<QByteArray>(bytes))
{
}

// At or past the end the result is 0, and near it only the remaining bytes are given.
std::streamsize QByteArrayStreamWrapper::read(char* s, std::streamsize n)
{
    const auto size = static_cast<std::uint64_t>(m_buffer->size());
    if (n <= 0 || m_position >= size)
        return 0;
    const auto count = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), size - m_position);
    std::memcpy(s, m_buffer->constData() + m_position, count);
    m_position += count;
    return static_cast<std::streamsize>(count);
}

std::streamsize QByteArrayStreamWrapper::write(const char* s, std::streamsize n)
{
    if (n <= 0)
        return 0;
    // Compared by subtraction so that the sum cannot wrap. A write that would pass MAX_SIZE is
    // refused whole.
    if (m_position > static_cast<std::uint64_t>(MAX_SIZE)
        || static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(MAX_SIZE) - m_position)
        return 0;
    const auto end = static_cast<qsizetype>(m_position + static_cast<std::uint64_t>(n));
    const qsizetype oldSize = m_buffer->size();
    if (end > oldSize) {
        // Doubling keeps a file written piece by piece from being copied at every piece.
        if (end > m_buffer->capacity())
            m_buffer->reserve(std::min<qsizetype>(MAX_SIZE, std::max(end, 2 * m_buffer->capacity())));
        // The bytes added by resize are not initialized. With 10 bytes held, 4 written at 16 grow
        // the array to 20: 10 to 15 become zeros and 16 to 19 the data.
        m_buffer->resize(end);
        if (static_cast<qsizetype>(m_position) > oldSize)
            std::memset(m_buffer->data() + oldSize, 0, static_cast<std::size_t>(m_position) - oldSize);
    }
    std::memcpy(m_buffer->data() + m_position, s, static_cast<std::size_t>(n));
    m_position += static_cast<std::uint64_t>(n);
    return n;
}

// A target past the end is accepted and the array grows only at the next write. A negative target
// gives -1 and moves nothing.
boost::iostreams::stream_offset QByteArrayStreamWrapper::seek(boost::iostreams::stream_offset offset,
                                                              std::ios_base::seekdir way)
{
    std::int64_t base = 0;
    if (way == std::ios_base::beg)
        base = 0;
    else if (way == std::ios_base::cur)
        base = static_cast<std::int64_t>(m_position);
    else if (way == std::ios_base::end)
        base = m_buffer->size();
    else {
        zv::logger::getLogger("FrameStore")
            ->error("{}:{} Unexpected seek direction {}", ZV_HERE, static_cast<int>(way));
        return static_cast<boost::iostreams::stream_offset>(m_position);
    }
    const std::int64_t target = base + offset;
    if (target < 0)
        return -1;
    m_position = static_cast<std::uint64_t>(target);
    return target;
}

QByteArray QByteArrayStreamWrapper::data() const
{
    return *m_buffer;
}

// ---------------------------------------------------------------------------------------------

struct TiffHandle::State : ClientState
{
};

TiffHandle::TiffHandle(std::unique_ptr<State> state) : m_state(std::move(state)) {}

TiffHandle::TiffHandle(TiffHandle&& other) noexcept = default;

// The TIFF held so far is closed before its state is replaced, because TIFFClose still calls the
// client procedures on that state.
TiffHandle& TiffHandle::operator=(TiffHandle&& other) noexcept
{
    if (this != &other) {
        if (m_state && m_state->tif)
            TIFFClose(m_state->tif);
        m_state = std::move(other.m_state);
    }
    return *this;
}

// TIFFClose returns no result, so a failure while the last bytes are written does not reach the
// caller from here; close() throws for it.
TiffHandle::~TiffHandle()
{
    if (m_state && m_state->tif)
        TIFFClose(m_state->tif);
}

namespace {

template <typename State>
TIFF* openOn(State& state)
{
    // libtiff needs the options only during the opening, so they are freed on leaving, whether it
    // succeeds or not.
    const std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                               TIFFOpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    // The procedures and the handler cast the void pointer back to ClientState, so exactly that
    // pointer type must go in. libtiff keeps the address, which is why the state lives on the heap
    // and survives a move of the handle.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), handleErrorHandler, static_cast<ClientState*>(&state));
    // Has to precede the opening, when libtiff calls the tag extender for the new handle.
    installTiffHandlers();
    clearLastError();
    // The "m" in the mode turns memory mapping off.
    return TIFFClientOpenExt("tiffstream", state.writing ? "wm" : "rm", static_cast<ClientState*>(&state), readProc,
                             writeProc, seekProc, closeProc, sizeProc, mapProc, unmapProc, options.get());
}

} // namespace

TiffHandle TiffHandle::openForWriting(const QByteArrayStreamWrapper& wrapper)
{
    auto state = std::make_unique<State>();
    state->wrapper = wrapper;
    // Set before openOn, which derives the mode from it; libtiff writes the file header while
    // opening, and writeProc would refuse that.
    state->writing = true;
    state->tif = openOn(*state);
    if (!state->tif)
        failWrite();
    return TiffHandle(std::move(state));
}

TiffHandle TiffHandle::openForWriting(std::ostream& stream)
{
    auto state = std::make_unique<State>();
    // Only a reference to the stream is kept, so the stream must outlive the handle.
    state->stream.emplace(stream);
    if (!state->stream->seekable())
        logAndThrow<zv::LogicError>(ZV_HERE, "A TIFF file cannot be written on a stream that does not seek");
    state->writing = true;
    state->tif = openOn(*state);
    if (!state->tif)
        failWrite();
    return TiffHandle(std::move(state));
}

TiffHandle TiffHandle::openForReading(const QByteArrayStreamWrapper& wrapper)
{
    auto state = std::make_unique<State>();
    state->wrapper = wrapper;
    state->writing = false;
    state->tif = openOn(*state);
    // Reports the first error of this opening, usually closer to the cause than a later one.
    if (!state->tif)
        failRead(state->error);
    return TiffHandle(std::move(state));
}

TIFF* TiffHandle::get() const
{
    return m_state ? m_state->tif : nullptr;
}

// Ends the file and throws if its last bytes could not be written. Calling it again does nothing.
void TiffHandle::close()
{
    if (!m_state || !m_state->tif)
        return;
    // Taken out of the state first, so that the destructor does not close it a second time when
    // failWrite throws.
    TIFF* tif = std::exchange(m_state->tif, nullptr);
    bool flushed = true;
    if (m_state->writing) {
        clearLastError();
        // TIFFFlush writes what is pending and reports failure, which TIFFClose cannot.
        flushed = TIFFFlush(tif) != 0;
    }
    // Closed even after a failed flush, so that libtiff's memory is released before the exception
    // leaves.
    TIFFClose(tif);
    if (!flushed)
        failWrite();
}

} // namespace tiffutils
