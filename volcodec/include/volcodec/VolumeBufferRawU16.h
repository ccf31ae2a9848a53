#pragma once

#include "volcodec/VolumeBufferFrameBased.h"

/// Frames stored as 16-bit values between the frame's extremes (signature-less "VOL" files).
class VolumeBufferRawU16 : public VolumeBufferFrameBased
{
public:
    explicit VolumeBufferRawU16(int version = 4);

    int put(const float* data, int time, int frame) override;
    int get(int frame, float* out, const std::vector<int>& roi) override;
    VBTYPE fileType() const override { return VBTYPE_RAW_U16; }
    int elementSize() const override { return 2; }
    void appendToHeader() override;
    void readHeader() override;
};
