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

VolumeBufferMPEG1::VolumeBufferMPEG1(int version)
    : VolumeBufferVarFrame(version)
{
}

int VolumeBufferMPEG1::encodeGray(std::int64_t position, const std::uint8_t* data, int count)
{
    auto& s = stream();
    s.seekp(position);
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG1VIDEO, m_dimX, m_dimY, 2, 3};
    return volcodec::encodeGrayVideo(s, settings, data, count) ? 0 : -1;
}

int VolumeBufferMPEG1::decodeGray(std::int64_t start, std::int64_t end, std::uint8_t* out, int count)
{
    if (!endInFile(start - FRAME_HEADER_AREA, end)) {
        volcodec::logger()->error("{}:{} Error while decoding frame {}", ZV_HERE, 0);
        return -1;
    }
    // FFmpeg reads up to 64 bytes past its input: they must be zero.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start) + 64, 0);
    if (!readPayload(start, bytes.data(), end - start)) {
        volcodec::logger()->error("{}:{} Error while decoding frame {}", ZV_HERE, 0);
        return -1;
    }
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG1VIDEO, m_dimX, m_dimY, 2, 3};
    return volcodec::decodeGrayVideo(settings, bytes.data(), static_cast<std::size_t>(end - start), out, count) ? 0
                                                                                                               : -1;
}

int VolumeBufferMPEG1::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (putCommon(data, time, frame) != 0)
        return -1;
    if (data == nullptr)
        return 0;
    const long long n = voxelCount();
    const auto [min, max] = minMax3D(cache(), n);
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(n));
    volcodec::quantize::truncated(cache(), n, min, max, LEVELS, grey.data());
    auto& s = stream();
    s.seekp(volumeOffset(frame));
    writeFrameHeader(time, min, max);
    if (encodeGray(s.tellp(), grey.data(), m_dimZ) != 0)
        return -1;
    appendToFrameHeader(frame, s.tellp());
    return s ? 0 : -1;
}

int VolumeBufferMPEG1::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
    bool decode = false;
    const int common = getCommon(frame, out, roi, decode);
    if (!decode)
        return common;
    auto& s = stream();
    const std::int64_t block = volumeOffset(frame);
    s.seekg(block);
    int time = 0;
    float min = 0;
    float max = 0;
    std::int64_t end = -1;
    readFrameHeader(&time, &min, &max, &end);
    if (!s) {
        s.clear();
        return -1;
    }
    const long long n = voxelCount();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(n), 0);
    if (decodeGray(block + FRAME_HEADER_AREA, end, grey.data(), m_dimZ) != 0)
        return -1;
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    volcodec::quantize::restored(grey.data(), n, min, max, LEVELS, target);
    finishDecode(frame, target, out, roi);
    return time;
}
