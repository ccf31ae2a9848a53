/*
 * Declares a codec that spends four bytes on each value and, unlike its 16-bit sibling, overrides
 * neither of the file header methods.
 */
#pragma once

#include "volcodec/VolumeBufferFrameBased.h"

/// Frames stored as 32-bit floats ("VOF").
class VolumeBufferRawFloat : public VolumeBufferFrameBased
{
public:
    explicit VolumeBufferRawFloat(int version = 4);

    int put(const float* data, int time, int frame) override;
    int get(int frame, float* out, const std::vector<int>& roi) override;
    VBTYPE fileType() const override { return VBTYPE_RAW_FLOAT; }
    int elementSize() const override { return 4; }
};
