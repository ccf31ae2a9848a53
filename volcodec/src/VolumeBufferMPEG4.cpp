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

VolumeBufferMPEG4::VolumeBufferMPEG4(int version)
    : VolumeBufferVarFrame(version)
{
}

int VolumeBufferMPEG4::put(const float* data, int time, int frame)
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
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG4, m_dimX, m_dimY, 2, 2};
    if (!volcodec::encodeGrayVideo(s, settings, grey.data(), m_dimZ))
        return -1;
    appendToFrameHeader(frame, s.tellp());
    return s ? 0 : -1;
}

int VolumeBufferMPEG4::get(int frame, float* out, const std::vector<int>& roi)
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
    const std::int64_t start = block + FRAME_HEADER_AREA;
    if (!endInFile(block, end)) {
        volcodec::logger()->error("{}:{} Error while decoding frame {}", ZV_HERE, 0);
        return -1;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end - start) + 64, 0);
    if (!readPayload(start, bytes.data(), end - start)) {
        volcodec::logger()->error("{}:{} Error while decoding frame {}", ZV_HERE, 0);
        return -1;
    }
    const long long n = voxelCount();
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(n), 0);
    const volcodec::GrayVideoSettings settings{AV_CODEC_ID_MPEG4, m_dimX, m_dimY, 2, 2};
    if (!volcodec::decodeGrayVideo(settings, bytes.data(), static_cast<std::size_t>(end - start), grey.data(), m_dimZ))
        return -1;
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    volcodec::quantize::restored(grey.data(), n, min, max, LEVELS, target);
    finishDecode(frame, target, out, roi);
    return time;
}
