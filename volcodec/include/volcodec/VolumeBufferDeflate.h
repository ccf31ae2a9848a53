#pragma once

#include "volcodec/VolumeBufferVarFrame.h"

#include <cstdint>
#include <vector>

/// Frames quantised to 16 bits and compressed with zlib in independent chunks, compressed and
/// decompressed in parallel. Reached only through the type field of a versioned "VOL" header.
class VolumeBufferDeflate : public VolumeBufferVarFrame
{
public:
    /// Four chunks per frame; one below version 2, whose files have no chunk table.
    explicit VolumeBufferDeflate(int version = 4);

    int put(const float* data, int time, int frame) override;
    int get(int frame, float* out, const std::vector<int>& roi) override;
    VBTYPE fileType() const override { return VBTYPE_DEFLATE; }
    void appendToHeader() override;
    void readHeader() override;
    int frameHeaderSize() const override;

    using VolumeBufferVarFrame::appendToFrameHeader;
    using VolumeBufferVarFrame::readFrameHeader;
    virtual void appendToFrameHeader(int frame, std::int64_t end, const std::vector<std::int64_t>& offsets);
    virtual void readFrameHeader(int* time, float* min, float* max, std::int64_t* end,
                                 std::vector<std::int64_t>& offsets);

    int chunkCount() const { return m_chunkCount; }

protected:
    void readStoredHeader(StoredFrame& stored) override;

private:
    /// Largest chunk table that fits in a frame-header area.
    int maxChunkCount() const;

    std::uint16_t m_chunkCount;
};
