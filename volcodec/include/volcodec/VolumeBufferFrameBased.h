#pragma once

#include "volcodec/VolumeBuffer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace volcodec {
class FileStream;
}

/// The legacy volume-buffer file: a 1024-byte header, then one block per stored volume frame
/// (and, from format version 3, per hologram stack), then an index trailer with the annotation
/// table. Codec classes derive from it and code the frame payloads.
///
/// For readers of these files (the storage accessor opens them only through smartLoad):
/// - frame times (frameTime, framesTime, the result of get) are in the unit the writer chose;
///   only their order and differences mean anything, they are not promised to be milliseconds;
/// - the vector given to get is a crop box {z0, y0, x0, nz, ny, nx} (empty: the whole volume),
///   not a list of channels; out receives the box, packed, x fastest;
/// - voxel sizes pX, pY, pZ and camera pixel sizes are in metres, as stored.
/// Hologram arrays returned by getHolograms are allocated with new[]; the caller delete[]s them.
///
/// Every frame operation holds the object's recursive mutex; one object may be shared between
/// threads once loaded. Loading takes no lock and happens before the object is shared.
class VolumeBufferFrameBased : public VolumeBuffer
{
public:
    /// Recognises the file, builds the codec object that fits it and loads it; null (logged at
    /// error level) when the type cannot be deduced or the file cannot be opened or loaded.
    static std::unique_ptr<VolumeBufferFrameBased> smartLoad(const std::filesystem::path& path);
    /// Version after the signature, 0 without signature; VBException 2 when it cannot be opened.
    static int fileFormatVersion(const std::filesystem::path& path);
    /// Codec deduced from the extension (and, for "VOL", the header).
    static VBTYPE fileType(const std::filesystem::path& path);

    explicit VolumeBufferFrameBased(int version = 4);
    ~VolumeBufferFrameBased() override;
    VolumeBufferFrameBased(const VolumeBufferFrameBased&) = delete;
    VolumeBufferFrameBased& operator=(const VolumeBufferFrameBased&) = delete;

    /// Opens an existing file read-only and reads its header and index (rebuilt by scanning when
    /// the trailer is missing). Malformed content gives VBException.
    void loadFromFile(const std::filesystem::path& path);
    /// Creates (or truncates) the file for writing; parameters must have been set.
    void reset(const std::filesystem::path& path);

    void setParameters(VolumeBuffer& other) override;
    void setParameters(int dimX, int dimY, int dimZ, double pX, double pY, double pZ, int holoDimX, int holoDimY,
                       double holoBPX, double holoBPY, int holoBPR, double holoPX, double holoPY, double holoMagn,
                       double holoBkgNm, double holoWL, double holoFFCX, double holoFFCY, double holoFFR,
                       const std::string& acqTime, const std::string& microscopeSerial) override;
    void setIORShift(float shift) override;
    bool hasFrame(unsigned long long frame) override;
    /// Common part; codecs write the block after it. 0, or -1 on a read-only object.
    int put(const float* data, int time, int frame) override;
    int putHolo(const unsigned char* data, int count, int time, int frame) override;
    /// Common part; codecs decode after it. The frame's time, or -1.
    int get(int frame, float* out, const std::vector<int>& roi) override;
    /// Number of holograms (out receives count × holoDimY × holoDimX bytes), -1 without any.
    int getHolograms(int frame, unsigned char** out) override;
    std::pair<float, float> minMax(int frame) override;
    virtual std::pair<float, float> minMax(int first, int last, int step);
    virtual VBTYPE fileType() const = 0;
    virtual int elementSize() const = 0;
    virtual void appendToHeader();
    virtual void readHeader();
    virtual void writeFrameHeader(int time, float min, float max);
    virtual void writeHoloFrameHeader(int time, int count);
    virtual void readFrameHeader(int* time, float* min, float* max);
    virtual void readHoloFrameHeader(int* time, int* count);
    virtual void writeHolograms(int count, const unsigned char* data);
    virtual int frameHeaderSize() const;
    virtual int holoFramHeaderSize() const;
    virtual std::int64_t streamPos(int frame, int slice);
    virtual std::int64_t streamHoloPos(int frame);
    virtual void rebuildIndex();

    void readVersion();
    void readIndex();
    void writeHeader();
    void padHeader();
    /// Writes the trailer behind the last block and sets the index flag; runs from the
    /// destructor of a writable object.
    void writeIndex();

    int nFrames();
    int frameIndex();
    bool hasHolograms();
    char frameStatus(int frame);
    std::vector<char> framesStatus();
    std::vector<std::uint8_t> framesStored();
    std::int64_t frameTime(int frame);
    std::vector<std::int64_t> framesTime();

protected:
    static constexpr int HEADER_SIZE = 1024;
    static constexpr int FRAME_HEADER_AREA = 64;

    std::iostream& stream();
    volcodec::FileStream& file();
    /// True when a file is open and its stream has not failed.
    bool streamGood() const;
    long long fileSize();
    /// Reads bytes at offset (pending writes first reach the file); false on a short read.
    bool readPayload(std::int64_t offset, void* destination, long long bytes);

    /// Common part of get: frame checks and the cached frame. Sets decode when the codec has to
    /// read the frame (out given, a stored frame that is not the cached one).
    int getCommon(int frame, float* out, const std::vector<int>& roi, bool& decode);
    /// Where a codec decodes a whole frame: out itself for an empty roi, else a scratch buffer.
    float* decodeTarget(float* out, const std::vector<int>& roi, std::unique_ptr<float[]>& scratch);
    /// After decoding into target: the frame as stored goes to the cache and becomes the cached
    /// one; out receives the box with the refractive-index shift taken off.
    /// cached: the codec already copied the frame into the cache.
    void finishDecode(int frame, float* target, float* out, const std::vector<int>& roi, bool cached = false);
    /// Reads a whole stored frame at offset into target and the cache at once. false, with the
    /// cache untouched, when the file is too short; false with no frame cached on an I/O error.
    bool readFrameAndCache(std::int64_t offset, float* target);
    /// Common part of put. -1 read-only; data (when given) is now in the cache with the shift.
    int putCommon(const float* data, int time, int frame);

    /// The header of a stored frame as a codec's get reads it; end and chunks are filled only by
    /// the codecs whose headers hold them.
    struct StoredFrame
    {
        std::int64_t block = 0;
        int time = 0;
        float min = 0;
        float max = 0;
        std::int64_t end = -1;
        std::vector<std::int64_t> chunks;
    };
    /// Shared start of a codec's get (the caller holds the lock): getCommon, then the header of the
    /// frame's block. True when the codec has to decode; false with answer set to what get returns:
    /// getCommon's result, or -1 (the stream cleared) when the header cannot be read.
    bool startDecode(int frame, float* out, const std::vector<int>& roi, StoredFrame& stored, int& answer);
    /// Reads the header of the block the stream is at; codecs with a longer header extend it.
    virtual void readStoredHeader(StoredFrame& stored);
    /// Shared end of a codec's get: codes (8 or 16 bits) quantised in levels steps over the stored
    /// extremes become the frame, in the cache and out's box. The frame's time.
    template <class Code>
    int restoreFrame(int frame, const StoredFrame& stored, const Code* codes, float levels, float* out,
                     const std::vector<int>& roi);
    /// Shared start of a codec's put (the caller holds the lock): putCommon. True when data holds a
    /// frame to encode, now in the cache; false with answer set to what put returns.
    bool startEncode(const float* data, int time, int frame, int& answer);
    /// The cached frame quantised (truncating, to 8 or 16 bits) in levels steps over its extremes;
    /// the extremes.
    template <class Code>
    std::pair<float, float> quantizeCache(float levels, std::vector<Code>& codes);
    /// quantizeCache, then the frame's block begun: its header holds the extremes and the stream
    /// stands where the payload goes.
    template <class Code>
    void beginQuantizedBlock(int time, int frame, float levels, std::vector<Code>& codes);
    std::int64_t volumeOffset(int frame) const { return m_offsets[static_cast<std::size_t>(frame)]; }
    /// The frame as stored (the last one read or written).
    float* cache() { return m_cache.get(); }
    /// Finds the frames by walking the blocks from the end of the header (no trailer needed).
    void scanBlocks();
    /// Reads the volume block header at e (the stream is there); the offset of the next block,
    /// or -1 to end the scan.
    virtual std::int64_t scanVolumeBlock(std::int64_t e);
    /// Adds a block found by the scan: holograms and volume of one time form one frame.
    void appendScannedBlock(std::int64_t time, bool hologram, std::int64_t offset);
    /// Throws VBException 7 unless count × size bytes fit between offset and the end of file.
    void requireFits(std::int64_t offset, std::int64_t count, std::int64_t size);
    bool fits(std::int64_t offset, std::int64_t count, std::int64_t size);

    mutable std::recursive_mutex m_mutex;

private:
    void allocateCache();
    /// Start of a trailer that the end of the file vouches for, or -1.
    std::int64_t claimedTrailerStart();
    void growLists(int frame);
    /// Before a block is appended to a file whose trailer was written: drop the trailer.
    void dropTrailer();
    /// Status of every frame from its offsets.
    void finishScan();
    /// Stores header values as fixed annotations after the table was read.
    void mirrorHeader();

    std::unique_ptr<volcodec::FileStream> m_file;
    std::vector<std::int64_t> m_times;
    std::vector<std::int64_t> m_offsets;
    std::vector<std::int64_t> m_holoOffsets;
    std::vector<char> m_status;
    std::unique_ptr<float[]> m_cache;
    int m_cachedFrame;
    long long m_fileSize;
    std::int64_t m_trailerStart;
};
