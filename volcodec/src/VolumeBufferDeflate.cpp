/*
 * Stores each frame as 16-bit codes between its own minimum and maximum, split into chunks that
 * are separate zlib streams, so that they can be packed and unpacked in parallel. put quantises
 * and compresses the chunks, writes them one after another and then completes the frame header
 * with their offsets and the end. get reads that table, checks it and inflates each chunk straight
 * into its part of the frame. Both use shareOf for the split, so it must give the same shares on
 * both sides. Format versions below 2 hold one chunk and no table.
 */
#include "volcodec/VolumeBufferDeflate.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The highest 16-bit code. Writing and reading must use the same value, or decoded voxels would be
// scaled wrongly.
constexpr float LEVELS = 65535.0f;
// zlib is fed and drained in slices of this size.
constexpr std::size_t SLICE = 262144;

// Samples of chunk i of count chunks over n samples: equal shares, the last one takes the rest.
struct Share
{
    // Both fields count samples, not bytes; a sample takes two bytes.
    long long first;
    long long count;
};

// For n = 10 and 4 chunks the shares start at 0, 2, 4 and 6, and the last holds 4 samples. The
// split is not stored in the file, so changing it would make existing frames unreadable.
Share shareOf(int i, int chunks, long long n)
{
    const long long each = n / chunks;
    return {i * each, i == chunks - 1 ? n - i * each : each};
}

// One complete zlib stream of the bytes; false on any deflate failure.
bool compressChunk(const unsigned char* input, std::size_t size, std::vector<unsigned char>& output)
{
    z_stream zs{};
    // Level 1 is zlib's fastest, trading size for speed.
    if (deflateInit(&zs, 1) != Z_OK)
        return false;
    // deflateBound gives the worst-case size of the whole stream, so the output need not grow
    // inside the loop.
    output.resize(deflateBound(&zs, static_cast<uLong>(size)));
    std::size_t consumed = 0;
    std::size_t produced = 0;
    int result = Z_OK;
    bool good = true;
    do {
        const std::size_t slice = std::min(SLICE, size - consumed);
        // Z_FINISH goes with the last slice only: 600000 bytes are fed as 262144, 262144 and
        // 75712. Empty input still makes one pass, with Z_FINISH, and gives a valid empty stream.
        const int flush = consumed + slice == size ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = const_cast<unsigned char*>(input + consumed);
        zs.avail_in = static_cast<uInt>(slice);
        do {
            const std::size_t space = std::min(SLICE, output.size() - produced);
            zs.next_out = output.data() + produced;
            zs.avail_out = static_cast<uInt>(space);
            result = deflate(&zs, flush);
            if (result == Z_STREAM_ERROR) {
                good = false;
                break;
            }
            // A completely filled slice means that zlib may hold more output, so the same input
            // slice is drained again before the next is fed.
            produced += space - zs.avail_out;
        } while (zs.avail_out == 0 && produced < output.size());
        // consumed advances by the whole slice, so input that zlib left over would be lost and
        // counts as failure.
        good = good && zs.avail_in == 0;
        consumed += slice;
    } while (good && consumed < size);
    // Only Z_STREAM_END proves that the stream was closed with its checksum.
    good = good && result == Z_STREAM_END;
    deflateEnd(&zs);
    output.resize(produced);
    return good;
}

enum class Inflated
{
    Good,
    ReadFailed,
    Corrupt
};

// Inflates the zlib stream stored at [offset, offset + size) of the file into one share of the
// frame, dequantising each slice as it comes out, so that the 16-bit samples never exist as a
// whole. More output than the share is corrupt; a share the stream leaves short reads as 0.
Inflated inflateShare(volcodec::FileStream& file, long long offset, long long size, float* share, long long count,
                      float min, float max)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return Inflated::Corrupt;
    // The size must be positive; get ensures this by requiring strictly rising offsets.
    std::vector<unsigned char> input(std::min<std::size_t>(SLICE, static_cast<std::size_t>(size)));
    std::vector<std::uint16_t> samples(SLICE / 2);
    auto* output = reinterpret_cast<unsigned char*>(samples.data());
    long long consumed = 0;
    long long written = 0;   // samples of the share already dequantised
    std::size_t carried = 0; // odd byte of a sample split between two slices
    int result = Z_OK;
    Inflated outcome = Inflated::Corrupt;
    while (true) {
        if (zs.avail_in == 0 && consumed < size) {
            const auto piece = static_cast<std::size_t>(std::min<long long>(SLICE, size - consumed));
            if (!file.readAt(offset + consumed, input.data(), static_cast<long long>(piece))) {
                outcome = Inflated::ReadFailed;
                break;
            }
            consumed += static_cast<long long>(piece);
            zs.next_in = input.data();
            zs.avail_in = static_cast<uInt>(piece);
        }
        // Room is counted in bytes and includes the carried one. With 3 samples left it is 6, so a
        // carried byte leaves 5 free, starting at output + 1.
        const std::size_t room = std::min<std::size_t>(SLICE, static_cast<std::size_t>(count - written) * 2);
        unsigned char nothing = 0;
        // When the share is full, inflate still needs a valid pointer and a call with no space, so
        // that it can read the end of the stream and report it.
        zs.next_out = room > carried ? output + carried : &nothing;
        zs.avail_out = static_cast<uInt>(room > carried ? room - carried : 0);
        const uInt space = zs.avail_out;
        result = inflate(&zs, Z_NO_FLUSH);
        // Seven bytes make three samples and one carried byte, which moves to the front to meet
        // its other half in the next round.
        const std::size_t bytes = carried + (space - zs.avail_out);
        const long long whole = static_cast<long long>(bytes / 2);
        volcodec::quantize::restored(samples.data(), whole, min, max, LEVELS, share + written);
        written += whole;
        carried = bytes % 2;
        if (carried != 0)
            output[0] = output[bytes - 1];
        if (result == Z_STREAM_END) {
            // A lone byte at the end is half a sample, so the stream cannot be a valid share.
            outcome = carried == 0 ? Inflated::Good : Inflated::Corrupt;
            break;
        }
        // Z_BUF_ERROR only says that no progress was possible; the next round may bring more input
        // or space.
        if (result != Z_OK && result != Z_BUF_ERROR)
            break; // need-dictionary, data or memory error
        if (space == 0 && written == count)
            break; // more output than the share holds
        if (result == Z_BUF_ERROR && zs.avail_in == 0 && consumed == size)
            break; // the stream ends early
    }
    inflateEnd(&zs);
    // min is what code 0 decodes to, so missing samples look as if they had been stored as 0.
    if (outcome == Inflated::Good)
        std::fill(share + written, share + count, min);
    return outcome;
}

} // namespace

VolumeBufferDeflate::VolumeBufferDeflate(int version) : VolumeBufferVarFrame(version), m_chunkCount(version < 2 ? 1 : 4)
{
}

int VolumeBufferDeflate::maxChunkCount() const
{
    // Each chunk takes one 8-byte offset in the fixed header area, after the base fields. The base
    // size is named explicitly because the override already includes the table.
    return (FRAME_HEADER_AREA - VolumeBufferVarFrame::frameHeaderSize()) / 8;
}

int VolumeBufferDeflate::frameHeaderSize() const
{
    return VolumeBufferVarFrame::frameHeaderSize() + 8 * m_chunkCount;
}

void VolumeBufferDeflate::appendToHeader()
{
    // The base fields come first; readHeader must read in this same order.
    VolumeBufferVarFrame::appendToHeader();
    volcodec::io::write(stream(), m_chunkCount);
}

void VolumeBufferDeflate::readHeader()
{
    VolumeBufferVarFrame::readHeader();
    if (m_formatVersion < 2) {
        m_chunkCount = 1;
        return;
    }
    std::uint16_t count = 0;
    volcodec::io::read(stream(), count);
    // The count comes from the file and sizes the offset table, so it is checked before it is
    // stored. Zero would leave no chunk to read, and too many would run past the header area.
    if (count < 1 || count > maxChunkCount()) {
        volcodec::logger()->debug("{}:{} chunk count refused: {}", ZV_HERE, count);
        VB_THROW(7);
    }
    m_chunkCount = count;
}

void VolumeBufferDeflate::appendToFrameHeader(int frame, std::int64_t end, const std::vector<std::int64_t>& offsets)
{
    VolumeBufferVarFrame::appendToFrameHeader(frame, end);
    for (const std::int64_t offset : offsets)
        volcodec::io::write(stream(), offset);
}

void VolumeBufferDeflate::readFrameHeader(int* time, float* min, float* max, std::int64_t* end,
                                          std::vector<std::int64_t>& offsets)
{
    // The block start must be taken before the base class reads on: in old versions the only chunk
    // begins right after the header area, at block + FRAME_HEADER_AREA.
    const std::int64_t block = stream().tellg();
    VolumeBufferVarFrame::readFrameHeader(time, min, max, end);
    if (m_formatVersion < 2) {
        offsets.assign(1, block + FRAME_HEADER_AREA);
        return;
    }
    offsets.assign(m_chunkCount, -1);
    for (auto& offset : offsets)
        volcodec::io::read(stream(), offset);
}

void VolumeBufferDeflate::readStoredHeader(StoredFrame& stored)
{
    readFrameHeader(&stored.time, &stored.min, &stored.max, &stored.end, stored.chunks);
    // Unlike the other codecs, an unreadable frame header is an error here, not a missing frame.
    if (!stream()) {
        // The failed state is cleared before the throw, since otherwise every later use of the
        // stream would fail too.
        stream().clear();
        VB_THROW(2);
    }
}

// Holds the lock for the whole call. When startEncode returns false, its answer is the result and
// nothing is compressed. The range and the codes are both taken from cache(), not from data.
int VolumeBufferDeflate::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    int answer = 0;
    if (!startEncode(data, time, frame, answer))
        return answer;
    const long long n = voxelCount();
    // Plain variables: structured bindings cannot be shared with the parallel region below.
    const std::pair<float, float> extremes = minMax3D(cache(), n);
    const float min = extremes.first;
    const float max = extremes.second;
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(n));

    auto& s = stream();
    const std::int64_t block = volumeOffset(frame);
    s.seekp(block);
    writeFrameHeader(time, min, max);

    const int chunks = m_chunkCount;
    std::vector<std::vector<unsigned char>> compressed(static_cast<std::size_t>(chunks));
    // One char per chunk, not vector<bool>: packed bits share bytes, and threads setting
    // neighbouring flags would race.
    std::vector<char> failed(static_cast<std::size_t>(chunks), 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
    const float* stored = cache();
#pragma omp parallel for schedule(static)
    // Each pass touches only its own share of samples and its own slots. A failure is just
    // flagged, because an exception must not leave an OpenMP region.
    for (int i = 0; i < chunks; ++i) {
        const Share share = shareOf(i, chunks, n);
        volcodec::quantize::rounded(stored + share.first, share.count, min, max, LEVELS, samples.data() + share.first);
        if (!compressChunk(bytes + share.first * 2, static_cast<std::size_t>(share.count * 2),
                           compressed[static_cast<std::size_t>(i)]))
            failed[static_cast<std::size_t>(i)] = 1;
    }
    if (std::find(failed.begin(), failed.end(), 1) != failed.end())
        VB_THROW(5);

    std::vector<std::int64_t> offsets;
    for (const auto& chunk : compressed) {
        // The offset is taken before each write. Chunks follow without gaps, so a chunk's size is
        // later found as the next offset minus its own.
        offsets.push_back(s.tellp());
        s.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    }
    appendToFrameHeader(frame, s.tellp(), offsets);
    // Stream errors stay set, so this one test covers the header, chunk and table writes above.
    if (!s)
        VB_THROW(2);
    return 0;
}

// Returns the frame's stored time, or the answer of startDecode when it ends the call early. The
// whole frame is inflated even when a box is asked for.
int VolumeBufferDeflate::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
    if (!streamGood())
        VB_THROW(2);
    StoredFrame stored;
    int answer = 0;
    if (!startDecode(frame, out, roi, stored, answer))
        return answer;
    const std::int64_t block = stored.block;
    const std::int64_t end = stored.end;
    const float min = stored.min;
    const float max = stored.max;
    const std::vector<std::int64_t>& offsets = stored.chunks;
    // The chunks lie one after another from the end of the frame header to the frame's end.
    const std::int64_t payload = block + FRAME_HEADER_AREA;
    bool ordered = endInFile(block, end) && offsets.front() == payload;
    // Offsets must rise strictly and stay below end, so every size is positive. With payload 1000
    // and end 1900, the table 1000, 1300, 1250, 1600 is refused because 1300 is not below 1250.
    for (std::size_t i = 0; ordered && i < offsets.size(); ++i)
        ordered = offsets[i] < (i + 1 < offsets.size() ? offsets[i + 1] : end);
    if (!ordered) {
        volcodec::logger()->debug("{}:{} chunk table of frame {} refused", ZV_HERE, frame);
        VB_THROW(7);
    }

    const long long n = voxelCount();
    const int chunks = static_cast<int>(offsets.size());
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    // Buffered writes must reach the file before the threads read from it by position.
    file().flush();
    auto& source = file();
    std::vector<Inflated> outcomes(static_cast<std::size_t>(chunks), Inflated::Corrupt);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < chunks; ++i) {
        const Share share = shareOf(i, chunks, n);
        const auto index = static_cast<std::size_t>(i);
        const std::int64_t next = index + 1 < offsets.size() ? offsets[index + 1] : end;
        outcomes[index] =
            inflateShare(source, offsets[index], next - offsets[index], target + share.first, share.count, min, max);
    }
    // A failed read is reported before corrupt data, so an input error is not mistaken for a bad
    // frame when both occur.
    if (std::find(outcomes.begin(), outcomes.end(), Inflated::ReadFailed) != outcomes.end())
        VB_THROW(2);
    if (std::find(outcomes.begin(), outcomes.end(), Inflated::Corrupt) != outcomes.end()) {
        volcodec::logger()->debug("{}:{} frame {} does not inflate", ZV_HERE, frame);
        VB_THROW(5);
    }
    // Reached only when every chunk is good, so a damaged frame never gets to this step.
    finishDecode(frame, target, out, roi);
    return stored.time;
}
