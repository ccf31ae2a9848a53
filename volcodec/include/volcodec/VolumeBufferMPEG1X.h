#pragma once

#include "volcodec/VolumeBufferMPEG1.h"

/// MPEG-1 frames at 16 bits: the high bytes, then the residual left by their coding ("VO1X").
class VolumeBufferMPEG1X : public VolumeBufferMPEG1
{
public:
    explicit VolumeBufferMPEG1X(int version = 4);

    int put(const float* data, int time, int frame) override;
    int get(int frame, float* out, const std::vector<int>& roi) override;
    VBTYPE fileType() const override { return VBTYPE_MPEG1X; }

private:
    const int m_residualFactor;
};
