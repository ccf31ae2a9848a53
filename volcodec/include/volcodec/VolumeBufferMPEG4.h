#pragma once

#include "volcodec/VolumeBufferVarFrame.h"

/// Frames stored as MPEG-4 part 2 video: one grey picture per slice, 8 bits per value ("VO4").
class VolumeBufferMPEG4 : public VolumeBufferVarFrame
{
public:
    explicit VolumeBufferMPEG4(int version = 4);

    int put(const float* data, int time, int frame) override;
    int get(int frame, float* out, const std::vector<int>& roi) override;
    VBTYPE fileType() const override { return VBTYPE_MPEG4; }
};
