#include "volcodec/VolumeBufferRawU16.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <vector>

namespace {
constexpr float LEVELS = 65535.0f;
}

VolumeBufferRawU16::VolumeBufferRawU16(int version)
    : VolumeBufferFrameBased(version)
{
}

void VolumeBufferRawU16::appendToHeader()
{
    VolumeBufferFrameBased::appendToHeader();
    volcodec::io::write(stream(), 0.0);
    volcodec::io::write(stream(), 0.0);
}

void VolumeBufferRawU16::readHeader()
{
    VolumeBufferFrameBased::readHeader();
    double unused = 0;
    volcodec::io::read(stream(), unused);
    volcodec::io::read(stream(), unused);
}

int VolumeBufferRawU16::put(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (putCommon(data, time, frame) != 0)
        return -1;
    if (data == nullptr)
        return 0;
    const long long count = voxelCount();
    const auto [min, max] = minMax3D(cache(), count);
    volcodec::logger()->debug("{}:{} min={}, max={}", ZV_HERE, min, max);
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(count));
    volcodec::quantize::truncated(cache(), count, min, max, LEVELS, codes.data());

    auto& s = stream();
    const std::int64_t block = volumeOffset(frame);
    s.seekp(block);
    writeFrameHeader(time, 0.0f, 0.0f);
    s.write(reinterpret_cast<const char*>(codes.data()), static_cast<std::streamsize>(codes.size() * 2));
    if (!s) {
        s.clear();
        return -1;
    }
    s.seekp(block);
    writeFrameHeader(time, min, max);
    return s ? 0 : -1;
}

int VolumeBufferRawU16::get(int frame, float* out, const std::vector<int>& roi)
{
    std::lock_guard lock(m_mutex);
    if (!streamGood()) {
        volcodec::logger()->debug("{}:{} bad stream!", ZV_HERE);
        stream().clear();
    }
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
    readFrameHeader(&time, &min, &max);
    if (!s) {
        s.clear();
        return -1;
    }
    const long long count = voxelCount();
    std::vector<std::uint16_t> codes(static_cast<std::size_t>(count));
    if (!readPayload(block + FRAME_HEADER_AREA, codes.data(), count * 2))
        return -1;
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    volcodec::quantize::restored(codes.data(), count, min, max, LEVELS, target);
    finishDecode(frame, target, out, roi);
    return time;
}
