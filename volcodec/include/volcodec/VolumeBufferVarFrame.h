#pragma once

#include "volcodec/VolumeBufferFrameBased.h"

#include <cstdint>
#include <vector>

/// Base of the codecs whose frames have no fixed size: each frame header also holds the file
/// offset where the frame ends, which the index rebuild follows.
class VolumeBufferVarFrame : public VolumeBufferFrameBased
{
public:
    explicit VolumeBufferVarFrame(int version = 4);

    using VolumeBufferFrameBased::readFrameHeader;
    virtual void readFrameHeader(int* time, float* min, float* max, std::int64_t* end);
    /// Writes the end offset into the header of the frame's block.
    virtual void appendToFrameHeader(int frame, std::int64_t end);
    int elementSize() const override { return 0; }
    int frameHeaderSize() const override;
    void rebuildIndex() override;

protected:
    std::int64_t scanVolumeBlock(std::int64_t e) override;
    /// True when end lies beyond the frame-header area of the block at block and inside the file.
    bool endInFile(std::int64_t block, std::int64_t end);
    void readStoredHeader(StoredFrame& stored) override;
    /// The coded video of a stored frame, followed by the zero bytes FFmpeg may read past its
    /// input; false (logged) when the frame does not lie in the file or cannot be read.
    bool readVideoPayload(std::int64_t block, std::int64_t end, std::vector<std::uint8_t>& bytes);
};
