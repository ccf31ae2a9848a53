/*
 * Stores a volume as an MPEG-1 video in which the m_dimZ slices are the pictures. put quantizes
 * the cached frame to bytes, encodes them behind the block header and then records where the
 * stream ended; get uses that end to read the payload, decodes it and has restoreFrame scale it
 * back. encodeGray and decodeGray take a picture count, so VolumeBufferMPEG1X can pass twice as
 * many slices.
 */
#include "volcodec/VolumeBufferMPEG1.h"

#include "FileStream.h"
#include "GrayVideo.h"
#include "Quantize.h"
#include "VolCodecLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <vector>

namespace {
constexpr float LEVELS = 255.0f;
}

VolumeBufferMPEG1::VolumeBufferMPEG1(int version) : VolumeBufferVarFrame(version) {}

// Leaves the write position where the encoder stopped; callers read it with tellp to learn the end
// of the payload.
int VolumeBufferMPEG1::encodeGray(std::int64_t position, const std::uint8_t* data, int count)
{
    auto& s = stream();
    s.seekp(position);
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG1VIDEO, m_dimX, m_dimY, 2, 3};
    return volcodec::encodeGrayVideo(s, settings, data, count) ? 0 : -1;
}

int VolumeBufferMPEG1::decodeGray(std::int64_t start, std::int64_t end, std::uint8_t* out, int count)
{
    std::vector<std::uint8_t> bytes;
    // start is the first payload byte, but readVideoPayload expects the block start and adds
    // FRAME_HEADER_AREA itself, so it is subtracted here.
    if (!readVideoPayload(start - FRAME_HEADER_AREA, end, bytes))
        return -1;
    // Codec and picture size must agree with encodeGray.
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG1VIDEO, m_dimX, m_dimY, 2, 3};
    return volcodec::decodeGrayVideo(settings, bytes.data(), static_cast<std::size_t>(end - start), out, count) ? 0
                                                                                                                : -1;
}

int VolumeBufferMPEG1::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    int answer = 0;
    if (!startEncode(data, time, frame, answer))
        return answer;
    std::vector<std::uint8_t> grey;
    beginQuantizedBlock(time, frame, LEVELS, grey);
    auto& s = stream();
    if (encodeGray(s.tellp(), grey.data(), m_dimZ) != 0)
        return -1;
    // The encoded length is unknown until now, so the end is filled into the header afterwards.
    appendToFrameHeader(frame, s.tellp());
    return s ? 0 : -1;
}

int VolumeBufferMPEG1::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
    StoredFrame stored;
    int answer = 0;
    if (!startDecode(frame, out, roi, stored, answer))
        return answer;
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(voxelCount()), 0);
    if (decodeGray(stored.block + FRAME_HEADER_AREA, stored.end, grey.data(), m_dimZ) != 0)
        return -1;
    return restoreFrame(frame, stored, grey.data(), LEVELS, out, roi);
}
