#include "volcodec/VolumeBufferFrameBased.h"

#include "volcodec/VolumeBufferDeflate.h"
#include "volcodec/VolumeBufferMPEG1.h"
#include "volcodec/VolumeBufferMPEG1X.h"
#include "volcodec/VolumeBufferMPEG4.h"
#include "volcodec/VolumeBufferRawFloat.h"
#include "volcodec/VolumeBufferRawU16.h"

#include "BinaryIo.h"
#include "FileStream.h"
#include "LogAndThrow.h"
#include "ParallelCopy.h"
#include "Quantize.h"
#include "VolCodecLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <limits>
#include <new>

using volcodec::logger;
namespace io = volcodec::io;

namespace {

constexpr std::array<char, 8> SIGNATURE{'S', 'A', 'R', 'N', 'I', 'K', '\0', '\x04'};
constexpr long long MAX_VOXELS = 1LL << 28;
constexpr std::int32_t MAX_FRAMES = 1000000000;
constexpr char KIND_VOLUME = 'V';
constexpr char KIND_HOLOGRAMS = 'H';

std::string upperExtension(const std::filesystem::path& path)
{
    std::string extension = path.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return extension;
}

std::unique_ptr<VolumeBufferFrameBased> makeCodec(VBTYPE type)
{
    switch (type) {
    case VBTYPE_RAW_FLOAT:
        return std::make_unique<VolumeBufferRawFloat>(4);
    case VBTYPE_RAW_U16:
        return std::make_unique<VolumeBufferRawU16>(4);
    case VBTYPE_MPEG1:
        return std::make_unique<VolumeBufferMPEG1>(4);
    case VBTYPE_MPEG1X:
        return std::make_unique<VolumeBufferMPEG1X>(4);
    case VBTYPE_MPEG4:
        return std::make_unique<VolumeBufferMPEG4>(4);
    case VBTYPE_DEFLATE:
        return std::make_unique<VolumeBufferDeflate>(4);
    default:
        return nullptr;
    }
}

template <class T>
void readArray(std::istream& stream, std::vector<T>& values)
{
    if (!values.empty())
        stream.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

template <class T>
void writeArray(std::ostream& stream, const std::vector<T>& values)
{
    if (!values.empty())
        stream.write(reinterpret_cast<const char*>(values.data()),
                     static_cast<std::streamsize>(values.size() * sizeof(T)));
}

} // namespace

// ---- recognition ------------------------------------------------------------------------------

std::unique_ptr<VolumeBufferFrameBased> VolumeBufferFrameBased::smartLoad(const std::filesystem::path& path)
{
    int version = 0;
    VBTYPE type = VBTYPE_UNKNOWN;
    try {
        version = fileFormatVersion(path);
        type = fileType(path);
    } catch (const VBException& e) {
        // A file that cannot be opened fails like any other load: null for the caller.
        logger()->error("{}:{} VolumeBuffer::smartLoader: could not open file \"{}\", error {}", ZV_HERE, path.string(),
                        e.code());
        return nullptr;
    }
    logger()->info("{}:{} VolumeBuffer::smartLoader: load file \"{}\", format version {}, type={}", ZV_HERE,
                   path.string(), version, static_cast<int>(type));
    auto buffer = makeCodec(type);
    if (!buffer) {
        logger()->error("{}:{} Volume buffer type could not be deduced", ZV_HERE);
        return nullptr;
    }
    try {
        buffer->loadFromFile(path);
    } catch (const VBException& e) {
        logger()->error("{}:{} VolumeBuffer::smartLoader: could not open file \"{}\", error {}", ZV_HERE, path.string(),
                        e.code());
        return nullptr;
    }
    return buffer;
}

int VolumeBufferFrameBased::fileFormatVersion(const std::filesystem::path& path)
{
    const auto file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Read);
    if (!file)
        VB_THROW(2);
    std::array<char, 8> head{};
    if (!file->stream().read(head.data(), head.size()) || head != SIGNATURE)
        return 0;
    std::int32_t version = 0;
    io::read(file->stream(), version);
    return version;
}

VBTYPE VolumeBufferFrameBased::fileType(const std::filesystem::path& path)
{
    const int version = fileFormatVersion(path);
    const std::string extension = upperExtension(path);
    if (extension == "VOF")
        return VBTYPE_RAW_FLOAT;
    if (extension == "VO1")
        return VBTYPE_MPEG1;
    if (extension == "VO1X")
        return VBTYPE_MPEG1X;
    if (extension == "VO4")
        return VBTYPE_MPEG4;
    if (extension != "VOL")
        return VBTYPE_UNKNOWN;
    if (version == 0)
        return VBTYPE_RAW_U16;
    if (version < 0)
        VB_THROW(3);
    const auto file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Read);
    std::int32_t type = VBTYPE_UNKNOWN;
    if (!file || !file->stream().seekg(12) || !io::read(file->stream(), type) || type < 0 || type > 6)
        return VBTYPE_UNKNOWN;
    return static_cast<VBTYPE>(type);
}

// ---- life cycle -------------------------------------------------------------------------------

VolumeBufferFrameBased::VolumeBufferFrameBased(int version)
    : VolumeBuffer(version), m_cachedFrame(-1), m_fileSize(0), m_trailerStart(-1)
{
}

VolumeBufferFrameBased::~VolumeBufferFrameBased()
{
    if (m_readOnly || !m_file)
        return;
    try {
        writeIndex();
    } catch (const std::exception& e) {
        logger()->error("{}:{} index of \"{}\" not written: {}", ZV_HERE, m_filename.string(), e.what());
    }
}

void VolumeBufferFrameBased::loadFromFile(const std::filesystem::path& path)
{
    m_file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Read);
    if (!m_file) {
        logger()->debug("{}:{} Couldn't open the file", ZV_HERE);
        VB_THROW(2);
    }
    m_fileSize = m_file->size();
    readVersion();
    readHeader();
    readIndex();

    std::string listing = "Annotations:";
    for (const auto& [key, value] : m_annotations.annotInt())
        listing += fmt::format("\n{} : {}", key, value);
    for (const auto& [key, value] : m_annotations.annotFloat())
        listing += fmt::format("\n{} : {}", key, value);
    for (const auto& [key, value] : m_annotations.annotString())
        listing += fmt::format("\n{} : {}", key, value);
    logger()->debug("{}:{} {}", ZV_HERE, listing);

    mirrorHeader();
    m_iorShift = static_cast<float>(m_annotations.annotFloat("Shifted RI Value"));
    m_filename = path;
    m_readOnly = true;
}

void VolumeBufferFrameBased::mirrorHeader()
{
    m_annotations.setFixedIntAnnot("X size", m_dimX);
    m_annotations.setFixedIntAnnot("Y size", m_dimY);
    m_annotations.setFixedIntAnnot("Z size", m_dimZ);
    m_annotations.setFixedFloatAnnot("X resolution", m_pX);
    m_annotations.setFixedFloatAnnot("Y resolution", m_pY);
    m_annotations.setFixedFloatAnnot("Z resolution", m_pZ);
    if (m_formatVersion < 3)
        return;
    m_annotations.setFixedIntAnnot("hologram width", m_holoDimX);
    m_annotations.setFixedIntAnnot("hologram height", m_holoDimY);
    m_annotations.setFixedIntAnnot("bandpass radius", m_holoBPR);
    m_annotations.setFixedFloatAnnot("bandpass center x", m_holoBPX);
    m_annotations.setFixedFloatAnnot("bandpass center y", m_holoBPY);
    m_annotations.setFixedFloatAnnot("camera pixel width", m_holoPX);
    m_annotations.setFixedFloatAnnot("camera pixel height", m_holoPY);
    m_annotations.setFixedFloatAnnot("magnification", m_holoMagn);
    m_annotations.setFixedFloatAnnot("mounting medium IOR", m_holoBkgNm);
    m_annotations.setFixedFloatAnnot("wavelength", m_holoWL);
}

void VolumeBufferFrameBased::reset(const std::filesystem::path& path)
{
    std::lock_guard lock(m_mutex);
    if (m_dimX < 1 || m_dimY < 1 || m_dimZ < 1) {
        const std::string text = "Volume buffer parameters not initialized!";
        volcodec::logAndThrow(zv::logger::located(ZV_HERE, text), text, spdlog::level::debug);
    }
    m_file = volcodec::FileStream::open(path, volcodec::FileStream::Mode::Create);
    if (!m_file) {
        logger()->debug("{}:{} Couldn't open the file", ZV_HERE);
        VB_THROW(2);
    }
    m_readOnly = false;
    m_filename = path;
    m_times.clear();
    m_offsets.clear();
    m_holoOffsets.clear();
    m_status.clear();
    m_cachedFrame = -1;
    m_trailerStart = -1;
    writeHeader();
}

// ---- header -----------------------------------------------------------------------------------

void VolumeBufferFrameBased::readVersion()
{
    auto& s = stream();
    s.clear();
    s.seekg(0);
    std::array<char, 8> head{};
    std::int32_t version = 0;
    if (s.read(head.data(), head.size()) && head == SIGNATURE)
        io::read(s, version);
    m_formatVersion = version;
    s.clear();
}

void VolumeBufferFrameBased::readHeader()
{
    auto& s = stream();
    if (m_formatVersion == 0) {
        s.seekg(0);
    } else {
        if (m_formatVersion < 1 || m_formatVersion > 4)
            VB_THROW(1);
        s.seekg(12);
        std::int32_t type = -1;
        io::read(s, type);
        if (type != fileType()) {
            logger()->debug("{}:{} File type does not corresponds with this filetype!", ZV_HERE);
            VB_THROW(3);
        }
        s.ignore(1);
    }
    std::int32_t dims[3] = {0, 0, 0};
    for (auto& dim : dims)
        io::read(s, dim);
    io::read(s, m_pX);
    io::read(s, m_pY);
    io::read(s, m_pZ);
    if (m_formatVersion >= 3) {
        io::read(s, m_holoDimX);
        io::read(s, m_holoDimY);
        io::read(s, m_holoBPX);
        io::read(s, m_holoBPY);
        io::read(s, m_holoBPR);
        io::read(s, m_holoPX);
        io::read(s, m_holoPY);
        io::read(s, m_holoMagn);
        io::read(s, m_holoBkgNm);
        io::read(s, m_holoWL);
        io::read(s, m_holoFFCX);
        io::read(s, m_holoFFCY);
        io::read(s, m_holoFFR);
        logger()->debug("{}:{} Hologram filter: ({},{},{}{}", ZV_HERE, m_holoFFCX, m_holoFFCY, m_holoFFR, ").");
    }
    if (!s) {
        logger()->debug("{}:{} header cut short", ZV_HERE);
        VB_THROW(7);
    }
    m_dimX = dims[0];
    m_dimY = dims[1];
    m_dimZ = dims[2];
    // Sizes come from outside: nothing is allocated from them before they are checked.
    if (m_dimX < 1 || m_dimY < 1 || m_dimZ < 1 || m_holoDimX < 0 || m_holoDimY < 0) {
        logger()->error("{}:{} Error loading volume file, volume dimensions are invalid: ({},{},{}{}", ZV_HERE, m_dimX,
                        m_dimY, m_dimZ, ").");
        VB_THROW(6);
    }
    if (voxelCount() > MAX_VOXELS) {
        logger()->error("{}:{} Error loading volume file, volume dimensions are too large: ({},{},{}{}", ZV_HERE,
                        m_dimX, m_dimY, m_dimZ, ").");
        VB_THROW(6);
    }
    allocateCache();
}

void VolumeBufferFrameBased::writeHeader()
{
    stream().seekp(0);
    appendToHeader();
    padHeader();
}

void VolumeBufferFrameBased::appendToHeader()
{
    auto& s = stream();
    if (m_formatVersion >= 1) {
        s.write(SIGNATURE.data(), SIGNATURE.size());
        io::write(s, static_cast<std::int32_t>(m_formatVersion));
        io::write(s, static_cast<std::int32_t>(fileType()));
        io::write(s, std::uint8_t{0});
    }
    io::write(s, static_cast<std::int32_t>(m_dimX));
    io::write(s, static_cast<std::int32_t>(m_dimY));
    io::write(s, static_cast<std::int32_t>(m_dimZ));
    io::write(s, m_pX);
    io::write(s, m_pY);
    io::write(s, m_pZ);
    if (m_formatVersion >= 3) {
        io::write(s, static_cast<std::int32_t>(m_holoDimX));
        io::write(s, static_cast<std::int32_t>(m_holoDimY));
        io::write(s, m_holoBPX);
        io::write(s, m_holoBPY);
        io::write(s, static_cast<std::int32_t>(m_holoBPR));
        io::write(s, m_holoPX);
        io::write(s, m_holoPY);
        io::write(s, m_holoMagn);
        io::write(s, m_holoBkgNm);
        io::write(s, m_holoWL);
        io::write(s, m_holoFFCX);
        io::write(s, m_holoFFCY);
        io::write(s, m_holoFFR);
    }
}

void VolumeBufferFrameBased::padHeader()
{
    auto& s = stream();
    const auto position = static_cast<long long>(s.tellp());
    io::zeros(s, HEADER_SIZE - position);
    if (!s)
        VB_THROW(2);
}

// ---- index ------------------------------------------------------------------------------------

void VolumeBufferFrameBased::readIndex()
{
    auto& s = stream();
    s.clear();
    if (m_formatVersion >= 1) {
        if (m_formatVersion > 4)
            VB_THROW(1);
        std::uint8_t flag = 0;
        s.seekg(16);
        if (!io::read(s, flag) || flag == 0) {
            rebuildIndex();
            return;
        }
    } else {
        std::array<char, 4> padding{1, 1, 1, 1};
        s.seekg(-4, std::ios::end);
        if (!s.read(padding.data(), padding.size()))
            logger()->debug("{}:{} VolumeBufferFrameBased:readIndex: padding bad stream!", ZV_HERE);
        if (!s || padding != std::array<char, 4>{0, 0, 0, 0}) {
            s.clear();
            rebuildIndex();
            return;
        }
    }

    std::int32_t n = -1;
    if (m_fileSize >= 8) {
        s.seekg(m_fileSize - 8);
        io::read(s, n);
    }
    const long long lists = m_formatVersion >= 3 ? 3 : 2;
    // The trailer and its lists must fit between the header and the end of the file.
    const long long trailerBytes = m_formatVersion >= 1 ? 16 + 8 * lists * n : 8 + 16LL * n;
    if (n < 0 || n > MAX_FRAMES || trailerBytes > m_fileSize - HEADER_SIZE) {
        logger()->debug("{}:{} read absurd number of frames: {}", ZV_HERE, n);
        VB_THROW(6);
    }
    const auto count = static_cast<std::size_t>(n);
    m_times.assign(count, -1);
    m_offsets.assign(count, -1);
    m_holoOffsets.assign(count, -1);
    m_status.assign(count, 'E');

    std::int64_t annotationsAt = -1;
    s.seekg(m_fileSize - trailerBytes);
    if (m_formatVersion >= 1)
        io::read(s, annotationsAt);
    readArray(s, m_times);
    if (m_formatVersion >= 3)
        readArray(s, m_holoOffsets);
    readArray(s, m_offsets);
    bool failed = !s;
    if (!failed && annotationsAt >= 0) {
        s.seekg(annotationsAt);
        try {
            m_annotations.load(s);
        } catch (AnnotErr_t error) {
            if (error != ANNOT_ERR_BAD_STREAM) {
                logger()->debug("{}:{} annotation table refused: {}", ZV_HERE, static_cast<int>(error));
                VB_THROW(7);
            }
        }
        failed = !s;
    }
    if (failed) {
        logger()->debug("{}:{} VolumeBufferFrameBased:readIndex: bad stream!", ZV_HERE);
        s.clear();
    }

    for (std::size_t i = 0; i < count; ++i) {
        for (const std::int64_t offset : {m_offsets[i], m_holoOffsets[i]}) {
            if (offset != -1 && (offset < HEADER_SIZE || offset > m_fileSize - FRAME_HEADER_AREA)) {
                logger()->debug("{}:{} block of frame {} outside the file: {}", ZV_HERE, i, offset);
                VB_THROW(7);
            }
        }
    }
    finishScan();
}

void VolumeBufferFrameBased::rebuildIndex()
{
    logger()->info("{}:{} Rebuilding index of corrupted file.", ZV_HERE);
    scanBlocks();
}

void VolumeBufferFrameBased::scanBlocks()
{
    m_times.clear();
    m_offsets.clear();
    m_holoOffsets.clear();
    m_status.clear();
    auto& s = stream();
    const std::int64_t trailerAt = claimedTrailerStart();
    s.clear();
    s.seekg(HEADER_SIZE);
    std::array<char, 4> lookAhead{'\xff', '\xff', '\xff', '\xff'};
    while (s.good() && lookAhead != std::array<char, 4>{0, 0, 0, 0}) {
        const std::int64_t e = s.tellg();
        if (e == trailerAt)
            break;
        char kind = KIND_VOLUME;
        if (m_formatVersion >= 3) {
            if (!s.get(kind))
                break;
            s.seekg(e);
        }
        std::int64_t next = -1;
        if (kind == KIND_VOLUME) {
            next = scanVolumeBlock(e);
        } else if (kind == KIND_HOLOGRAMS) {
            int time = 0;
            int count = 0;
            readHoloFrameHeader(&time, &count);
            const long long holoBytes = static_cast<long long>(m_holoDimX) * m_holoDimY;
            if (s.good() && count >= 0 && fits(e + FRAME_HEADER_AREA, count, holoBytes)) {
                appendScannedBlock(time, true, e);
                next = e + FRAME_HEADER_AREA + count * holoBytes;
            }
        }
        if (next < 0)
            break;
        s.seekg(next);
        if (s.read(lookAhead.data(), lookAhead.size()))
            s.seekg(-4, std::ios::cur);
    }
    s.clear();
    s.seekg(0);
    finishScan();
}

std::int64_t VolumeBufferFrameBased::claimedTrailerStart()
{
    // Before format 3 a block has no kind byte, so a scan cannot tell the annotation table of a
    // trailer from a block; a trailer that is consistent with the end of the file marks the end
    // of the blocks (a writer stopped between the trailer and the index flag leaves one).
    if (m_formatVersion < 1 || m_fileSize < HEADER_SIZE + 16)
        return -1;
    auto& s = stream();
    std::int32_t n = -1;
    std::array<char, 4> padding{1, 1, 1, 1};
    s.clear();
    s.seekg(m_fileSize - 8);
    io::read(s, n);
    s.read(padding.data(), padding.size());
    const long long lists = m_formatVersion >= 3 ? 3 : 2;
    if (!s || padding != std::array<char, 4>{0, 0, 0, 0} || n < 0 || n > MAX_FRAMES)
        return -1;
    const long long field = m_fileSize - 16 - 8 * lists * n;
    std::int32_t zero = -1;
    std::int64_t start = -1;
    if (field - 4 < HEADER_SIZE || !s.seekg(field - 4) || !io::read(s, zero) || !io::read(s, start))
        return -1;
    return zero == 0 && start >= HEADER_SIZE && start <= field - 4 ? start : -1;
}

std::int64_t VolumeBufferFrameBased::scanVolumeBlock(std::int64_t e)
{
    int time = 0;
    float min = 0;
    float max = 0;
    readFrameHeader(&time, &min, &max);
    logger()->debug("{}:{} Frame {}: min={}, max={}", ZV_HERE, m_offsets.size(), min, max);
    const long long frameBytes = static_cast<long long>(elementSize()) * voxelCount();
    // A block cut short by a writer that stopped is no frame.
    if (!stream().good() || !fits(e + FRAME_HEADER_AREA, 1, frameBytes))
        return -1;
    appendScannedBlock(time, false, e);
    return e + FRAME_HEADER_AREA + frameBytes;
}

void VolumeBufferFrameBased::appendScannedBlock(std::int64_t time, bool hologram, std::int64_t offset)
{
    auto& ofKind = hologram ? m_holoOffsets : m_offsets;
    // Holograms and volume of one time point are one frame, whichever block came first.
    if (!m_times.empty() && m_times.back() == time && ofKind.back() == -1) {
        ofKind.back() = offset;
        return;
    }
    m_times.push_back(time);
    m_offsets.push_back(-1);
    m_holoOffsets.push_back(-1);
    ofKind.back() = offset;
}

void VolumeBufferFrameBased::finishScan()
{
    m_status.resize(m_times.size());
    for (std::size_t i = 0; i < m_times.size(); ++i)
        m_status[i] = m_offsets[i] >= 0 ? 'R' : 'F';
}

void VolumeBufferFrameBased::writeIndex()
{
    std::lock_guard lock(m_mutex);
    if (!m_file || m_readOnly)
        VB_THROW(4);
    dropTrailer();
    auto& s = stream();
    s.seekp(0, std::ios::end);
    const std::int64_t start = s.tellp();
    if (m_formatVersion >= 1)
        m_annotations.serialize(s);
    io::zeros(s, 4);
    if (m_formatVersion >= 1)
        io::write(s, start);
    writeArray(s, m_times);
    if (m_formatVersion >= 3)
        writeArray(s, m_holoOffsets);
    writeArray(s, m_offsets);
    io::write(s, static_cast<std::int32_t>(m_times.size()));
    io::zeros(s, 4);
    if (m_formatVersion >= 1) {
        s.seekp(16);
        io::write(s, std::uint8_t{1});
    }
    s.flush();
    if (!s)
        VB_THROW(2);
    m_trailerStart = start;
}

void VolumeBufferFrameBased::dropTrailer()
{
    if (m_trailerStart < 0)
        return;
    auto& s = stream();
    if (m_formatVersion >= 1) {
        s.seekp(16);
        io::write(s, std::uint8_t{0});
    }
    if (!m_file->truncate(m_trailerStart))
        VB_THROW(2);
    m_trailerStart = -1;
}

// ---- parameters -------------------------------------------------------------------------------

void VolumeBufferFrameBased::setParameters(VolumeBuffer& other)
{
    std::lock_guard lock(m_mutex);
    VolumeBuffer::setParameters(other);
}

void VolumeBufferFrameBased::setParameters(int dimX, int dimY, int dimZ, double pX, double pY, double pZ, int holoDimX,
                                           int holoDimY, double holoBPX, double holoBPY, int holoBPR, double holoPX,
                                           double holoPY, double holoMagn, double holoBkgNm, double holoWL,
                                           double holoFFCX, double holoFFCY, double holoFFR, const std::string& acqTime,
                                           const std::string& microscopeSerial)
{
    std::lock_guard lock(m_mutex);
    if (dimX < 0 || dimY < 0 || dimZ < 0 || holoDimX < 0 || holoDimY < 0 || voxelCount(dimX, dimY, dimZ) > MAX_VOXELS) {
        logger()->error("{}:{} volume dimensions refused: ({},{},{}{}", ZV_HERE, dimX, dimY, dimZ, ").");
        VB_THROW(6);
    }
    VolumeBuffer::setParameters(dimX, dimY, dimZ, pX, pY, pZ, holoDimX, holoDimY, holoBPX, holoBPY, holoBPR, holoPX,
                                holoPY, holoMagn, holoBkgNm, holoWL, holoFFCX, holoFFCY, holoFFR, acqTime,
                                microscopeSerial);
    allocateCache();
}

void VolumeBufferFrameBased::allocateCache()
{
    const long long count = voxelCount();
    m_cache.reset(count > 0 ? new (std::nothrow) float[static_cast<std::size_t>(count)] : nullptr);
    m_cachedFrame = -1;
    if (count > 0 && !m_cache)
        VB_THROW(6);
}

void VolumeBufferFrameBased::setIORShift(float shift)
{
    std::lock_guard lock(m_mutex);
    VolumeBuffer::setIORShift(shift);
}

// ---- frames -----------------------------------------------------------------------------------

bool VolumeBufferFrameBased::hasFrame(unsigned long long frame)
{
    std::lock_guard lock(m_mutex);
    return frame < m_offsets.size() && m_offsets[frame] >= 0;
}

int VolumeBufferFrameBased::get(int frame, float* out, const std::vector<int>& roi)
{
    bool decode = false;
    return getCommon(frame, out, roi, decode);
}

int VolumeBufferFrameBased::getCommon(int frame, float* out, const std::vector<int>& roi, bool& decode)
{
    std::lock_guard lock(m_mutex);
    decode = false;
    if (frame < 0 || frame >= static_cast<int>(m_times.size()))
        return -1;
    const auto index = static_cast<std::size_t>(frame);
    if (out != nullptr) {
        const long long boxSize = roiSize(roi);
        if (frame == m_cachedFrame) {
            crop(out, m_cache.get(), roi);
            if (m_formatVersion >= 3 || m_requestedIORShift != 0)
                shiftIOR(out, boxSize, m_iorShift);
            return static_cast<int>(m_times[index]);
        }
        if (m_offsets[index] == -1)
            return -1;
        decode = true;
    }
    return static_cast<int>(m_times[index]);
}

float* VolumeBufferFrameBased::decodeTarget(float* out, const std::vector<int>& roi, std::unique_ptr<float[]>& scratch)
{
    if (roi.empty())
        return out;
    scratch.reset(new (std::nothrow) float[static_cast<std::size_t>(voxelCount())]);
    if (!scratch)
        VB_THROW(6);
    return scratch.get();
}

void VolumeBufferFrameBased::finishDecode(int frame, float* target, float* out, const std::vector<int>& roi,
                                          bool cached)
{
    const long long count = voxelCount();
    if (!cached)
        volcodec::parallelCopy(m_cache.get(), target, count * static_cast<long long>(sizeof(float)));
    if (m_formatVersion >= 3)
        shiftIOR(target, count, m_iorShift);
    else
        shiftIOR(target, count, m_requestedIORShift);
    crop(out, target, roi);
    m_cachedFrame = frame;
}

bool VolumeBufferFrameBased::startDecode(int frame, float* out, const std::vector<int>& roi, StoredFrame& stored,
                                         int& answer)
{
    bool decode = false;
    answer = getCommon(frame, out, roi, decode);
    if (!decode)
        return false;
    auto& s = stream();
    stored.block = volumeOffset(frame);
    s.seekg(stored.block);
    readStoredHeader(stored);
    if (!s) {
        s.clear();
        answer = -1;
        return false;
    }
    return true;
}

void VolumeBufferFrameBased::readStoredHeader(StoredFrame& stored)
{
    readFrameHeader(&stored.time, &stored.min, &stored.max);
}

template <class Code>
int VolumeBufferFrameBased::restoreFrame(int frame, const StoredFrame& stored, const Code* codes, float levels,
                                         float* out, const std::vector<int>& roi)
{
    std::unique_ptr<float[]> scratch;
    float* target = decodeTarget(out, roi, scratch);
    volcodec::quantize::restored(codes, voxelCount(), stored.min, stored.max, levels, target);
    finishDecode(frame, target, out, roi);
    return stored.time;
}

bool VolumeBufferFrameBased::startEncode(const float* data, int time, int frame, int& answer)
{
    answer = putCommon(data, time, frame);
    return answer == 0 && data != nullptr;
}

template <class Code>
std::pair<float, float> VolumeBufferFrameBased::quantizeCache(float levels, std::vector<Code>& codes)
{
    const long long count = voxelCount();
    const auto extremes = minMax3D(cache(), count);
    codes.resize(static_cast<std::size_t>(count));
    volcodec::quantize::truncated(cache(), count, extremes.first, extremes.second, levels, codes.data());
    return extremes;
}

template <class Code>
void VolumeBufferFrameBased::beginQuantizedBlock(int time, int frame, float levels, std::vector<Code>& codes)
{
    const auto [min, max] = quantizeCache(levels, codes);
    stream().seekp(volumeOffset(frame));
    writeFrameHeader(time, min, max);
}

// The codecs quantise to 8 and 16 bits.
template int VolumeBufferFrameBased::restoreFrame(int, const StoredFrame&, const std::uint8_t*, float, float*,
                                                  const std::vector<int>&);
template int VolumeBufferFrameBased::restoreFrame(int, const StoredFrame&, const std::uint16_t*, float, float*,
                                                  const std::vector<int>&);
template std::pair<float, float> VolumeBufferFrameBased::quantizeCache(float, std::vector<std::uint16_t>&);
template void VolumeBufferFrameBased::beginQuantizedBlock(int, int, float, std::vector<std::uint8_t>&);
template void VolumeBufferFrameBased::beginQuantizedBlock(int, int, float, std::vector<std::uint16_t>&);

int VolumeBufferFrameBased::put(const float* data, int time, int frame)
{
    return putCommon(data, time, frame);
}

int VolumeBufferFrameBased::putCommon(const float* data, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (m_file && stream().fail())
        VB_THROW(2);
    if (m_readOnly || !m_file)
        return -1;
    if (frame < 0)
        VB_THROW(6);
    growLists(frame);
    const auto index = static_cast<std::size_t>(frame);
    m_times[index] = time;
    if (data == nullptr) {
        m_status[index] = 'F';
        return 0;
    }
    dropTrailer();
    auto& s = stream();
    s.seekp(0, std::ios::end);
    m_offsets[index] = s.tellp();
    m_cachedFrame = frame;
    m_status[index] = 'R';
    const long long count = voxelCount();
    std::memcpy(m_cache.get(), data, static_cast<std::size_t>(count) * sizeof(float));
    shiftIOR(m_cache.get(), count, -m_iorShift);
    return 0;
}

void VolumeBufferFrameBased::growLists(int frame)
{
    const auto size = static_cast<std::size_t>(frame) + 1;
    if (m_times.size() >= size)
        return;
    m_times.resize(size, -1);
    m_offsets.resize(size, -1);
    m_holoOffsets.resize(size, -1);
    m_status.resize(size, 'E');
}

int VolumeBufferFrameBased::putHolo(const unsigned char* data, int count, int time, int frame)
{
    std::lock_guard lock(m_mutex);
    if (data == nullptr)
        VB_THROW(6);
    if (m_readOnly || !m_file)
        return -1;
    if (frame < 0 || count < 0 || m_formatVersion < 3)
        VB_THROW(6);
    const auto index = static_cast<std::size_t>(frame);
    if (index < m_holoOffsets.size() && m_holoOffsets[index] != -1)
        VB_THROW(6);
    growLists(frame);
    m_times[index] = time;
    dropTrailer();
    auto& s = stream();
    s.seekp(0, std::ios::end);
    m_holoOffsets[index] = s.tellp();
    if (m_status[index] == 'E')
        m_status[index] = 'S';
    writeHoloFrameHeader(time, count);
    writeHolograms(count, data);
    if (!s)
        VB_THROW(2);
    return 0;
}

int VolumeBufferFrameBased::getHolograms(int frame, unsigned char** out)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_holoOffsets.size()))
        VB_THROW(6);
    if (!streamGood())
        VB_THROW(2);
    const std::int64_t offset = m_holoOffsets[static_cast<std::size_t>(frame)];
    if (offset == -1)
        return -1;
    auto& s = stream();
    s.seekg(offset);
    int time = 0;
    int count = 0;
    readHoloFrameHeader(&time, &count);
    if (!s)
        VB_THROW(2);
    const long long holoBytes = static_cast<long long>(m_holoDimX) * m_holoDimY;
    if (count < 0)
        VB_THROW(7);
    requireFits(offset + FRAME_HEADER_AREA, count, holoBytes);
    if (out != nullptr) {
        s.seekg(offset + FRAME_HEADER_AREA);
        logger()->debug("{}:{} nHolos={}, holoDims=({},{}{}", ZV_HERE, count, m_holoDimX, m_holoDimY, ").");
        const auto bytes = static_cast<std::size_t>(count * holoBytes);
        auto* holograms = new (std::nothrow) unsigned char[bytes];
        if (holograms == nullptr)
            VB_THROW(6);
        if (!s.read(reinterpret_cast<char*>(holograms), static_cast<std::streamsize>(bytes))) {
            delete[] holograms;
            s.clear();
            VB_THROW(2);
        }
        *out = holograms;
    }
    return count;
}

std::pair<float, float> VolumeBufferFrameBased::minMax(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_offsets.size()) || m_offsets[static_cast<std::size_t>(frame)] < 0)
        return {0.0f, 0.0f};
    auto& s = stream();
    s.seekg(m_offsets[static_cast<std::size_t>(frame)]);
    int time = 0;
    float min = 0;
    float max = 0;
    readFrameHeader(&time, &min, &max);
    if (!s) {
        s.clear();
        return {0.0f, 0.0f};
    }
    min -= m_iorShift;
    max -= m_iorShift;
    logger()->debug("{}:{} min={}, max={}, iorShift={}", ZV_HERE, min, max, m_iorShift);
    if (max > min)
        return {min, max};
    return VolumeBuffer::minMax(frame);
}

std::pair<float, float> VolumeBufferFrameBased::minMax(int first, int last, int step)
{
    std::lock_guard lock(m_mutex);
    if (step <= 0) {
        const std::string text = "step must be positive";
        volcodec::logAndThrow(zv::logger::located(ZV_HERE, text), text, spdlog::level::err);
    }
    std::pair<float, float> range{1e10f, -1e10f};
    for (long long f = first; f <= last; f += step) {
        const auto [min, max] = minMax(static_cast<int>(f));
        range.first = std::min(range.first, min);
        range.second = std::max(range.second, max);
    }
    return range;
}

// ---- block headers ----------------------------------------------------------------------------

void VolumeBufferFrameBased::writeFrameHeader(int time, float min, float max)
{
    auto& s = stream();
    const std::int64_t start = s.tellp();
    if (m_formatVersion >= 3)
        s.put(KIND_VOLUME);
    io::write(s, static_cast<std::int32_t>(time));
    io::write(s, min);
    io::write(s, max);
    io::zeros(s, start + FRAME_HEADER_AREA - static_cast<std::int64_t>(s.tellp()));
}

void VolumeBufferFrameBased::writeHoloFrameHeader(int time, int count)
{
    if (m_formatVersion < 3)
        VB_THROW(6);
    auto& s = stream();
    const std::int64_t start = s.tellp();
    s.put(KIND_HOLOGRAMS);
    io::write(s, static_cast<std::int32_t>(time));
    io::write(s, static_cast<std::int32_t>(count));
    io::zeros(s, start + FRAME_HEADER_AREA - static_cast<std::int64_t>(s.tellp()));
}

void VolumeBufferFrameBased::readFrameHeader(int* time, float* min, float* max)
{
    auto& s = stream();
    if (m_formatVersion >= 3) {
        char kind = 0;
        if (s.get(kind) && kind != KIND_VOLUME)
            VB_THROW(6);
    }
    std::int32_t t = 0;
    io::read(s, t);
    io::read(s, *min);
    io::read(s, *max);
    *time = t;
    // Equal extremes are a constant frame; only a reversed pair means damage.
    if (*max < *min) {
        logger()->error("{}:{} Likely corrupted file. Try to return the unscaled data", ZV_HERE);
        *min = 0;
        *max = 1;
    }
}

void VolumeBufferFrameBased::readHoloFrameHeader(int* time, int* count)
{
    if (m_formatVersion < 3)
        VB_THROW(6);
    auto& s = stream();
    char kind = 0;
    if (s.get(kind) && kind != KIND_HOLOGRAMS)
        VB_THROW(6);
    std::int32_t t = 0;
    std::int32_t n = 0;
    io::read(s, t);
    io::read(s, n);
    *time = t;
    *count = n;
}

void VolumeBufferFrameBased::writeHolograms(int count, const unsigned char* data)
{
    const long long bytes = static_cast<long long>(count) * m_holoDimY * m_holoDimX;
    stream().write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(bytes));
}

int VolumeBufferFrameBased::frameHeaderSize() const
{
    return m_formatVersion >= 3 ? 13 : 12;
}

int VolumeBufferFrameBased::holoFramHeaderSize() const
{
    if (m_formatVersion < 3)
        VB_THROW(6);
    return 9;
}

std::int64_t VolumeBufferFrameBased::streamPos(int frame, int slice)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_offsets.size()) || m_offsets[static_cast<std::size_t>(frame)] < 0)
        return -1;
    const std::int64_t block = m_offsets[static_cast<std::size_t>(frame)];
    if (slice < 0)
        return block;
    return block + FRAME_HEADER_AREA + static_cast<std::int64_t>(elementSize()) * m_dimX * m_dimY * slice;
}

std::int64_t VolumeBufferFrameBased::streamHoloPos(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_holoOffsets.size())
        || m_holoOffsets[static_cast<std::size_t>(frame)] < 0)
        return -1;
    return m_holoOffsets[static_cast<std::size_t>(frame)] + FRAME_HEADER_AREA;
}

// ---- queries ----------------------------------------------------------------------------------

int VolumeBufferFrameBased::nFrames()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_times.size());
}

int VolumeBufferFrameBased::frameIndex()
{
    std::lock_guard lock(m_mutex);
    return m_cachedFrame;
}

bool VolumeBufferFrameBased::hasHolograms()
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_holoOffsets.begin(), m_holoOffsets.end(), [](std::int64_t offset) { return offset >= 0; });
}

char VolumeBufferFrameBased::frameStatus(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_status.size()))
        VB_THROW(6);
    return m_status[static_cast<std::size_t>(frame)];
}

std::vector<char> VolumeBufferFrameBased::framesStatus()
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

std::vector<std::uint8_t> VolumeBufferFrameBased::framesStored()
{
    std::lock_guard lock(m_mutex);
    std::vector<std::uint8_t> stored(m_offsets.size());
    std::transform(m_offsets.begin(), m_offsets.end(), stored.begin(),
                   [](std::int64_t offset) { return offset >= 0 ? 1 : 0; });
    return stored;
}

std::int64_t VolumeBufferFrameBased::frameTime(int frame)
{
    std::lock_guard lock(m_mutex);
    if (frame < 0 || frame >= static_cast<int>(m_times.size()))
        VB_THROW(6);
    return m_times[static_cast<std::size_t>(frame)];
}

std::vector<std::int64_t> VolumeBufferFrameBased::framesTime()
{
    std::lock_guard lock(m_mutex);
    return m_times;
}

// ---- file access ------------------------------------------------------------------------------

bool VolumeBufferFrameBased::readPayload(std::int64_t offset, void* destination, long long bytes)
{
    file().flush();
    return volcodec::parallelRead(file(), offset, destination, bytes);
}

bool VolumeBufferFrameBased::readFrameAndCache(std::int64_t offset, float* target)
{
    const long long bytes = voxelCount() * static_cast<long long>(sizeof(float));
    // The file as it is now: a file cut short since loading fails here, before the cache is touched.
    const long long size = file().size();
    if (offset < 0 || size < 0 || offset > size || bytes > size - offset)
        return false;
    if (volcodec::parallelReadCopy(file(), offset, target, m_cache.get(), bytes))
        return true;
    m_cachedFrame = -1;
    return false;
}

std::iostream& VolumeBufferFrameBased::stream()
{
    if (!m_file)
        VB_THROW(2);
    return m_file->stream();
}

volcodec::FileStream& VolumeBufferFrameBased::file()
{
    if (!m_file)
        VB_THROW(2);
    return *m_file;
}

bool VolumeBufferFrameBased::streamGood() const
{
    return m_file && !m_file->stream().fail();
}

long long VolumeBufferFrameBased::fileSize()
{
    return m_readOnly ? m_fileSize : file().size();
}

bool VolumeBufferFrameBased::fits(std::int64_t offset, std::int64_t count, std::int64_t size)
{
    const long long end = fileSize();
    if (offset < 0 || count < 0 || size < 0 || offset > end)
        return false;
    // count × size compared by division: both come from outside and may overflow together.
    return size == 0 || count <= (end - offset) / size;
}

void VolumeBufferFrameBased::requireFits(std::int64_t offset, std::int64_t count, std::int64_t size)
{
    if (!fits(offset, count, size)) {
        logger()->debug("{}:{} {} × {} bytes do not fit after offset {}", ZV_HERE, count, size, offset);
        VB_THROW(7);
    }
}
