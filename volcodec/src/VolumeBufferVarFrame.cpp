/*
 * Base for codecs whose frames differ in size. Each block header is extended by the file position
 * where the payload ends. Encoders fill it in through appendToFrameHeader, decoders check it in
 * readVideoPayload, and scanVolumeBlock follows it from block to block when the index is rebuilt.
 */
#include "volcodec/VolumeBufferVarFrame.h"

#include "BinaryIo.h"
#include "VolCodecLog.h"

VolumeBufferVarFrame::VolumeBufferVarFrame(int version) : VolumeBufferFrameBased(version) {}

void VolumeBufferVarFrame::readFrameHeader(int* time, float* min, float* max, std::int64_t* end)
{
    VolumeBufferFrameBased::readFrameHeader(time, min, max);
    *end = -1;
    // Relies on the base call having left the stream right behind the base header, where the end
    // is stored.
    volcodec::io::read(stream(), *end);
}

void VolumeBufferVarFrame::appendToFrameHeader(int frame, std::int64_t end)
{
    auto& s = stream();
    // Uses the base header size on purpose: the overridden one already includes the 8 bytes about
    // to be written.
    s.seekp(volumeOffset(frame) + VolumeBufferFrameBased::frameHeaderSize());
    volcodec::io::write(s, end);
}

int VolumeBufferVarFrame::frameHeaderSize() const
{
    return VolumeBufferFrameBased::frameHeaderSize() + 8;
}

// end is exclusive, so it may equal the file size, but an empty payload is refused.
bool VolumeBufferVarFrame::endInFile(std::int64_t block, std::int64_t end)
{
    return end > block + FRAME_HEADER_AREA && end <= fileSize();
}

void VolumeBufferVarFrame::readStoredHeader(StoredFrame& stored)
{
    readFrameHeader(&stored.time, &stored.min, &stored.max, &stored.end);
}

bool VolumeBufferVarFrame::readVideoPayload(std::int64_t block, std::int64_t end, std::vector<std::uint8_t>& bytes)
{
    const std::int64_t start = block + FRAME_HEADER_AREA;
    // Must precede the allocation, since a damaged end could otherwise give a negative or huge
    // size.
    if (!endInFile(block, end)) {
        volcodec::logger()->error("{}:{} Error while decoding frame {}", ZV_HERE, 0);
        return false;
    }
    // FFmpeg reads up to 64 bytes past its input: they must be zero.
    bytes.assign(static_cast<std::size_t>(end - start) + 64, 0);
    if (!readPayload(start, bytes.data(), end - start)) {
        volcodec::logger()->error("{}:{} Error while decoding frame {}", ZV_HERE, 0);
        return false;
    }
    return true;
}

void VolumeBufferVarFrame::rebuildIndex()
{
    scanBlocks();
}

// Returns the end of this block, where the scan can go on, or -1 if the header is unreadable or
// its end is implausible.
std::int64_t VolumeBufferVarFrame::scanVolumeBlock(std::int64_t e)
{
    int time = 0;
    float min = 0;
    float max = 0;
    std::int64_t end = -1;
    readFrameHeader(&time, &min, &max, &end);
    // An end inside the block's own header would never advance the scan.
    if (!stream().good() || !endInFile(e, end))
        return -1;
    appendScannedBlock(time, false, e);
    return end;
}
