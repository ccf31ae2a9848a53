/*
 * Stores a volume as an MPEG-4 video with one picture per z slice and 256 grey levels. put goes
 * from startEncode through quantizing and encoding to the end mark in the block header; get checks
 * that end, decodes up to it and rescales through restoreFrame.
 */
#include "volcodec/VolumeBufferMPEG4.h"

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

VolumeBufferMPEG4::VolumeBufferMPEG4(int version) : VolumeBufferVarFrame(version) {}

int VolumeBufferMPEG4::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    int answer = 0;
    if (!startEncode(data, time, frame, answer))
        return answer;
    std::vector<std::uint8_t> grey;
    beginQuantizedBlock(time, frame, LEVELS, grey);
    auto& s = stream();
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG4, m_dimX, m_dimY, 2, 2};
    if (!volcodec::encodeGrayVideo(s, settings, grey.data(), m_dimZ))
        return -1;
    // tellp is evaluated before appendToFrameHeader moves the write position back into the header,
    // so it still gives the end of the video.
    appendToFrameHeader(frame, s.tellp());
    return s ? 0 : -1;
}

int VolumeBufferMPEG4::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
    StoredFrame stored;
    int answer = 0;
    if (!startDecode(frame, out, roi, stored, answer))
        return answer;
    std::vector<std::uint8_t> bytes;
    if (!readVideoPayload(stored.block, stored.end, bytes))
        return -1;
    // The size leaves out the zero padding that readVideoPayload put behind the data. It is
    // positive, because that call has already refused an end at or before the payload start.
    const auto size = static_cast<std::size_t>(stored.end - stored.block - FRAME_HEADER_AREA);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(voxelCount()), 0);
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG4, m_dimX, m_dimY, 2, 2};
    if (!volcodec::decodeGrayVideo(settings, bytes.data(), size, grey.data(), m_dimZ))
        return -1;
    return restoreFrame(frame, stored, grey.data(), LEVELS, out, roi);
}
