#pragma once

#include "volcodec/VolumeBufferVarFrame.h"

#include <cstdint>

/// Frames stored as MPEG-1 video: one grey picture per slice, 8 bits per value ("VO1").
class VolumeBufferMPEG1 : public VolumeBufferVarFrame
{
public:
    explicit VolumeBufferMPEG1(int version = 4);

    int put(const float* data, int time, int frame) override;
    int get(int frame, float* out, const std::vector<int>& roi) override;
    VBTYPE fileType() const override { return VBTYPE_MPEG1; }

    /// Encodes count pictures of dimX × dimY bytes into the file from position on; 0 or -1.
    virtual int encodeGray(std::int64_t position, const std::uint8_t* data, int count);
    /// Decodes the stream between start and end into out, which holds exactly count pictures;
    /// another number of pictures or another picture size is a failure. 0 or -1.
    virtual int decodeGray(std::int64_t start, std::int64_t end, std::uint8_t* out, int count);
};
